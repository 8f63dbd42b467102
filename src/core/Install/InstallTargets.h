// Where one product generation lives for the signed-in user: the install
// folder, the Start menu folder and the registry keys under
// HKEY_CURRENT_USER, for a real install, a sandbox run or the previous
// generation beside either. Plain value with pure factories; no system
// access; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Install/InstallBrand.h"

namespace Veltrane::Core::Install {

struct InstallTargets {
    std::wstring InstallDir;
    std::wstring StartMenuDir;
    std::wstring RunKey;
    std::wstring ApprovedKey;
    std::wstring UninstallKey;
    bool Sandbox = false;
    // One of the two brand instances; never null.
    const InstallBrand* Brand = &InstallBrand::Current();

    // The per-user targets of a real install below the user's local and
    // roaming application-data folders.
    static InstallTargets RealFor(std::wstring_view localAppData, std::wstring_view roamingAppData,
                                  const InstallBrand& brand = InstallBrand::Current());
    // The targets of a sandbox run below its root folder, with a registry
    // root named after the root's last element.
    static InstallTargets SandboxedFor(std::wstring_view root, const InstallBrand& brand = InstallBrand::Current());
    // The previous generation's targets beside the given ones.
    static InstallTargets LegacyOf(const InstallTargets& current);

    // The Start menu shortcut of the brand's shell.
    std::wstring ShortcutPath() const;
    // The uninstall shortcut named in English (true) or Turkish (false),
    // whatever the UI language; the brand plays no part.
    std::wstring UninstallShortcutIn(bool english) const;
    // The uninstall shortcut in the current UI language.
    std::wstring UninstallShortcutPath() const;
    // Both uninstall shortcuts, the Turkish one first.
    std::vector<std::wstring> UninstallShortcutPaths() const;

    std::wstring ToString() const;
    bool operator==(const InstallTargets&) const = default;
};

}  // namespace Veltrane::Core::Install
