// Finds the per-user data folder, where the journal, the settings file, the
// voice rooms pack and the logs live.
//
// QVRN_DATA_DIR (not empty or blank) wins, taken unchanged. Otherwise
// "Kestrin" in the local application-data folder, or the previous
// generation's "veltrane" there while only that one exists. DataDir caches
// its answer for the process until Refresh; the cache has no lock (two
// threads resolving at once store the same value).
#pragma once

#include <windows.h>

#include <string>

namespace Veltrane::Core::Diagnostics {

class AppPaths {
public:
    static constexpr const wchar_t* DataDirVariable = L"QVRN_DATA_DIR";

    // Resolved and created on first use (a creation failure of the
    // input/output or access kind is ignored), then cached.
    static std::wstring DataDir();
    // The same rule without creating the folder or touching the cache.
    static std::wstring PeekDataDir();
    // Forgets the cached folder.
    static void Refresh() noexcept;
    // The rule followed by the creation, uncached.
    static std::wstring Resolve();
    // The platform's local application-data folder (not created).
    static std::wstring LocalAppData();
    // The platform's roaming application-data folder (not created).
    static std::wstring RoamingAppData();
    // The path of a known folder (a FOLDERID_ value); what names it in the
    // error. The platform checks that the folder exists only when asked to.
    static std::wstring KnownFolder(const GUID& id, const wchar_t* what, bool verify = false);
};

}  // namespace Veltrane::Core::Diagnostics
