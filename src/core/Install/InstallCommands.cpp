/*
 * Quotes the program path, so that a folder with spaces stays one argument, and appends the
 * switches outside the quotes. Uninstall takes its switches from HubArguments, which keeps the
 * token's form the same in both.
 */
#include "core/Install/InstallCommands.h"

#include "core/Common/Paths.h"

namespace Veltrane::Core::Install {

std::wstring InstallCommands::Autostart(std::wstring_view installDir, const InstallBrand& brand) {
    return L"\"" + Paths::Combine(installDir, brand.ShellExe) + L"\" --autostart";
}

std::wstring InstallCommands::Uninstall(std::wstring_view installDir, const Guid& token) {
    return L"\"" + Paths::Combine(installDir, L"KestrinRestore.exe") + L"\" " + UninstallArgs::HubArguments(token);
}

std::wstring UninstallArgs::HubArguments(const Guid& token) { return L"--uninstall --token " + token.ToCompact(); }

}  // namespace Veltrane::Core::Install
