/*
 * Turns an UninstallInfo into registry data and writes it to a key, and reads single strings back.
 * Values builds the whole list in memory before Write sets the first one, while StringOf goes
 * through UserRegistry and adds the expansion of environment references.
 */
#include "native/Install/UninstallRegistry.h"

#include <cstdint>

#include "core/Common/Environment.h"

namespace Veltrane::Native::Install {

std::vector<UninstallRegistry::Value> UninstallRegistry::Values(const Core::Install::UninstallInfo& info) {
    return {
        {L"DisplayName", RegistryData::String(info.DisplayName)},
        {L"DisplayVersion", RegistryData::String(info.DisplayVersion)},
        {L"Publisher", RegistryData::String(info.Publisher)},
        {L"InstallLocation", RegistryData::String(info.InstallLocation)},
        {L"DisplayIcon", RegistryData::String(info.DisplayIcon)},
        {L"UninstallString", RegistryData::String(info.UninstallString)},
        {L"QuietUninstallString", RegistryData::String(info.QuietUninstallString)},
        {L"InstallDate", RegistryData::String(info.InstallDate)},
        {L"EstimatedSize", RegistryData::Dword(static_cast<std::uint32_t>(info.EstimatedSizeKb))},
        {L"NoModify", RegistryData::Dword(1)},
        {L"NoRepair", RegistryData::Dword(1)},
    };
}

void UninstallRegistry::Write(std::wstring_view keyPath, const Core::Install::UninstallInfo& info) {
    UserKeyWriter key(keyPath);
    // Values are set one by one, so a failure leaves the earlier ones written.
    for (const auto& [name, data] : Values(info)) key.Set(name, data);
}

std::optional<std::wstring> UninstallRegistry::StringOf(std::wstring_view keyPath, std::wstring_view valueName) {
    const std::optional<RegistryData> data = UserRegistry::Read(keyPath, valueName);
    std::optional<std::wstring> text = UserRegistry::TextOf(data);
    // TextOf gives no text for missing data, so testing text first keeps data from being
    // dereferenced while empty.
    if (!text || data->Type != REG_EXPAND_SZ) return text;
    try {
        return Core::Environment::Expand(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace Veltrane::Native::Install
