// The command lines the product is registered with: the sign-in autostart
// value, and the uninstall command of the Apps entry and its shortcut.
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/Common/Guid.h"
#include "core/Install/InstallBrand.h"

namespace Veltrane::Core::Install {

struct InstallCommands {
    // "\"<folder>\Kestrin.exe\" --autostart"
    static std::wstring Autostart(std::wstring_view installDir, const InstallBrand& brand = InstallBrand::Current());
    // "\"<folder>\KestrinRestore.exe\" --uninstall --token <32 lower-case hex digits>"; the restore
    // tool is always the current product's, whatever generation is being removed.
    static std::wstring Uninstall(std::wstring_view installDir, const Guid& token);
};

struct UninstallArgs {
    // The uninstall shortcut's arguments: "--uninstall --token <32 lower-case hex digits>".
    static std::wstring HubArguments(const Guid& token);
};

}  // namespace Veltrane::Core::Install
