/*
 * Writes one saved number back into a registry key that must already exist. Undo first checks the
 * subkey name, then opens the key without creating it, then sets the value. A rejected name ends
 * with a log line and a missing key ends silently, while other registry failures throw.
 */
#include "native/Shell/TrayIconPromotion.h"

#include <windows.h>

#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Diagnostics/AppLog.h"

namespace Veltrane::Native::Shell {

bool TrayIconPromotion::IsSingleSubKey(const std::optional<std::wstring>& subKey) noexcept {
    return subKey && !Core::Strings::IsBlank(*subKey) && subKey->find(L'\\') == std::wstring::npos;
}

void TrayIconPromotion::Undo(const std::optional<std::wstring>& subKey, std::int32_t previous,
                             std::wstring_view logFile, std::wstring_view root) {
    if (!IsSingleSubKey(subKey)) {
        Core::Diagnostics::AppLog::Append(logFile, L"tray: journal record names no single NotifyIconSettings subkey (\"" +
                                                       subKey.value_or(L"") + L"\"); nothing restored");
        return;
    }
    // The check above guarantees that the name is present and has no backslash, so the path ends
    // exactly one level below the root.
    const std::wstring path = std::wstring(root) + L"\\" + *subKey;
    Core::UniqueRegKey key;
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, key.put());
    // The icon is gone, and its setting with it.
    if (opened == ERROR_FILE_NOT_FOUND) return;
    if (opened != ERROR_SUCCESS) Core::ThrowWin32(static_cast<std::uint32_t>(opened), L"open HKCU\\" + path);
    const auto data = static_cast<DWORD>(previous);
    // ValueName views a whole literal, so its data is null-terminated as this call requires.
    const LSTATUS written = ::RegSetValueExW(key.get(), ValueName.data(), 0, REG_DWORD,
                                             reinterpret_cast<const BYTE*>(&data), sizeof(data));
    if (written != ERROR_SUCCESS)
        Core::ThrowWin32(static_cast<std::uint32_t>(written), L"set HKCU\\" + path + L" : IsPromoted");
}

}  // namespace Veltrane::Native::Shell
