#include "core/Install/InstallOptions.h"

namespace Veltrane::Core::Install {

std::wstring InstallOptions::ToString(std::wstring_view cultureName) const {
    auto flag = [](bool v) { return std::wstring(v ? L"True" : L"False"); };
    return L"InstallOptions { Version = " + Version + L", PayloadBytes = " + std::to_wstring(PayloadBytes) +
           L", Today = " + Today.ToShortDate(cultureName) + L", Identity = " + flag(Identity) + L", StartShell = " +
           flag(StartShell) + L", FastSearch = " + flag(FastSearch) + L" }";
}

}  // namespace Veltrane::Core::Install
