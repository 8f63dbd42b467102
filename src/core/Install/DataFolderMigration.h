// Carries the previous generation's data folder ("veltrane") over to the
// current one ("Kestrin") in the local application-data folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Install {

class DataFolderMigration {
public:
    static constexpr std::wstring_view CurrentFolderName = L"Kestrin";
    static constexpr std::wstring_view LegacyFolderName = L"veltrane";

    using DirectoryExistsTest = std::function<bool(const std::wstring&)>;

    // "Kestrin" in the root, unless that folder does not exist while
    // "veltrane" there does; then "veltrane". An empty test is an
    // ArgumentNullError naming "directoryExists".
    static std::wstring Resolve(std::wstring_view root, const DirectoryExistsTest& directoryExists);
};

}  // namespace Veltrane::Core::Install
