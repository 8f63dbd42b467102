/*
 * Builds the values Windows uses to list an installed program and to start its removal, taking
 * folder, version, size, date and token from the caller.
 */
#include "core/Install/UninstallInfo.h"

#include "core/Common/Paths.h"
#include "core/Install/InstallCommands.h"

namespace Veltrane::Core::Install {

UninstallInfo UninstallInfo::For(std::wstring_view installDir, std::wstring_view version, std::int64_t payloadBytes,
                                 const CalendarDate& date, const Guid& token) {
    UninstallInfo info;
    info.DisplayName = L"Kestrin";
    info.DisplayVersion = std::wstring(version);
    info.Publisher = L"Morvik";
    info.InstallLocation = std::wstring(installDir);
    // The quotes keep a folder with spaces in one piece, and ",0" picks the program's first icon.
    info.DisplayIcon = L"\"" + Paths::Combine(installDir, L"Kestrin.exe") + L"\",0";
    info.UninstallString = InstallCommands::Uninstall(installDir, token);
    // Extends the finished command, so it must come after the line above; both commands then carry
    // the same folder and token.
    info.QuietUninstallString = info.UninstallString + L" --quiet";
    info.EstimatedSizeKb = SizeInKb(payloadBytes);
    info.InstallDate = date.ToCompact();
    return info;
}

std::int32_t UninstallInfo::SizeInKb(std::int64_t bytes) noexcept {
    // Signed 64-bit arithmetic, then narrowed; wraps only near 9.2 EB.
    const std::uint64_t sum = static_cast<std::uint64_t>(bytes) + 1023u;
    // Adding 1023 first rounds up to whole kilobytes: 1 byte gives 1024 / 1024 = 1, 1025 bytes
    // give 2048 / 1024 = 2, and 0 stays 0. The sum is made unsigned because overflow in signed
    // addition would be undefined.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(sum) / 1024);
}

std::wstring UninstallInfo::ToString() const {
    return L"UninstallInfo { DisplayName = " + DisplayName + L", DisplayVersion = " + DisplayVersion +
           L", Publisher = " + Publisher + L", InstallLocation = " + InstallLocation + L", DisplayIcon = " +
           DisplayIcon + L", UninstallString = " + UninstallString + L", QuietUninstallString = " +
           QuietUninstallString + L", EstimatedSizeKb = " + std::to_wstring(EstimatedSizeKb) + L", InstallDate = " +
           InstallDate + L" }";
}

}  // namespace Veltrane::Core::Install
