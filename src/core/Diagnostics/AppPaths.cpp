/*
 * Picks the data folder from the environment or the platform's known folders, tries to create it,
 * and remembers the answer. DataDir calls Resolve only while the cache is empty, and Resolve
 * builds on PeekDataDir, so the three share one rule. Once a folder is cached, DataDir sees a
 * change of the environment variable only after Refresh.
 */
#include "core/Diagnostics/AppPaths.h"

#include <windows.h>
#include <shlobj.h>

#include <optional>

#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Install/DataFolderMigration.h"

namespace Veltrane::Core::Diagnostics {
namespace {

std::optional<std::wstring>& Cache() {
    static std::optional<std::wstring> cached;
    return cached;
}

}  // namespace

std::wstring AppPaths::KnownFolder(const GUID& id, const wchar_t* what, bool verify) {
    PWSTR raw = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, verify ? 0u : static_cast<DWORD>(KF_FLAG_DONT_VERIFY), nullptr, &raw);
    // Takes ownership before the failure check, so the buffer is released on a throw too; the
    // return copies the text before that release.
    UniqueCoTaskMem owner(raw);
    ThrowIfFailed(hr, what);
    return raw;
}

std::wstring AppPaths::LocalAppData() { return KnownFolder(FOLDERID_LocalAppData, L"local application-data folder"); }

std::wstring AppPaths::RoamingAppData() {
    return KnownFolder(FOLDERID_RoamingAppData, L"roaming application-data folder");
}

std::wstring AppPaths::PeekDataDir() {
    if (auto value = Environment::Get(DataDirVariable); value && !Strings::IsBlank(*value)) return *value;
    return Install::DataFolderMigration::Resolve(LocalAppData(),
                                                 [](const std::wstring& p) { return Files::DirectoryExists(p); });
}

std::wstring AppPaths::Resolve() {
    std::wstring dir = PeekDataDir();
    try {
        Files::CreateDirectories(dir);
    } catch (const std::exception& e) {
        // The path is returned, and cached by DataDir, even if the folder could not be made.
        if (!IsIoOrAccess(e)) throw;
    }
    return dir;
}

std::wstring AppPaths::DataDir() {
    auto& cached = Cache();
    if (!cached) cached = Resolve();
    return *cached;
}

void AppPaths::Refresh() noexcept { Cache().reset(); }

}  // namespace Veltrane::Core::Diagnostics
