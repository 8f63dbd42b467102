/*
 * Renders the options as text, with the date in the culture current at the call. The same options
 * can read differently under another culture, so compare them with operator==, not by this text.
 */
#include "core/Install/InstallOptions.h"

#include "core/Text/Tx.h"

namespace Veltrane::Core::Install {

std::wstring InstallOptions::ToString() const {
    const auto culture = Text::Tx::CurrentCulture();
    auto flag = [](bool v) { return std::wstring(v ? L"True" : L"False"); };
    return L"InstallOptions { Version = " + Version + L", PayloadBytes = " + std::to_wstring(PayloadBytes) +
           L", Today = " + Today.Format(culture->DateTime.ShortDatePattern, culture->Name) + L", Identity = " + flag(Identity) + L", StartShell = " +
           flag(StartShell) + L", FastSearch = " + flag(FastSearch) + L" }";
}

}  // namespace Veltrane::Core::Install
