// The undo of a demoted tray icon: the icon's "IsPromoted" value (REG_DWORD)
// in its own subkey of the tray settings key under HKEY_CURRENT_USER is set
// back to the value it had before.
//
// A journal record that names no single subkey is logged and restores
// nothing; an icon whose subkey is gone is left alone. Registry errors
// (access denied) are raised. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Native::Shell {

class TrayIconPromotion {
public:
    static constexpr std::wstring_view ValueName = L"IsPromoted";

    // Sets "IsPromoted" of <root>\<subKey> back to the previous value; log
    // lines go to the named log file.
    static void Undo(const std::optional<std::wstring>& subKey, std::int32_t previous, std::wstring_view logFile,
                     std::wstring_view root);
    // A name of exactly one subkey: not blank and without a backslash.
    static bool IsSingleSubKey(const std::optional<std::wstring>& subKey) noexcept;
};

}  // namespace Veltrane::Native::Shell
