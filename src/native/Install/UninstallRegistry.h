// The product's entry in the Apps list: the eleven values written under the
// install targets' Apps key, and single string values read back.
//
// The installer writes the entry after it has journalled it; the install
// probe reads the install folder and version from it. Keys are paths under
// HKEY_CURRENT_USER. Each call opens and closes its key; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Install/UninstallInfo.h"
#include "native/Install/UserRegistry.h"

namespace Veltrane::Native::Install {

class UninstallRegistry {
public:
    using Value = std::pair<std::wstring, RegistryData>;

    // The entry's values in the order they are written: "DisplayName",
    // "DisplayVersion", "Publisher", "InstallLocation", "DisplayIcon",
    // "UninstallString", "QuietUninstallString", "InstallDate" (REG_SZ),
    // "EstimatedSize", "NoModify" = 1 and "NoRepair" = 1 (REG_DWORD).
    static std::vector<Value> Values(const Core::Install::UninstallInfo& info);
    // Creates or opens the key and sets the values, in order. Failures are
    // raised (IoError, AccessDeniedError).
    static void Write(std::wstring_view keyPath, const Core::Install::UninstallInfo& info);
    // The value's text when the key and a string value of that name exist,
    // environment references expanded; none otherwise, also when it cannot
    // be read.
    static std::optional<std::wstring> StringOf(std::wstring_view keyPath, std::wstring_view valueName);
};

}  // namespace Veltrane::Native::Install
