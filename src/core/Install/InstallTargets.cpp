/*
 * Works out the folders and per-user registry keys of an install by joining a brand's names to
 * given roots. Separate factories cover a real install, a sandbox run and the previous generation
 * beside either. The last one takes finished targets apart again, so it relies on the layout the
 * other two produce, and a change to that layout has to be made in both places. The shortcut
 * methods build their paths from the Start menu folder of the finished targets.
 */
#include "core/Install/InstallTargets.h"

#include "core/Common/Paths.h"
#include "core/Text/Tx.h"

namespace Veltrane::Core::Install {
namespace {

constexpr std::wstring_view CurrentVersionKey = L"Software\\Microsoft\\Windows\\CurrentVersion";

std::wstring Join(std::wstring_view a, std::wstring_view b, std::wstring_view c) {
    return Paths::Combine(Paths::Combine(a, b), c);
}

}  // namespace

InstallTargets InstallTargets::RealFor(std::wstring_view localAppData, std::wstring_view roamingAppData,
                                       const InstallBrand& brand) {
    InstallTargets t;
    t.InstallDir = Join(localAppData, L"Programs", brand.AppName);
    t.StartMenuDir = Paths::Combine(Join(roamingAppData, L"Microsoft", L"Windows"), L"Start Menu\\Programs");
    t.RunKey = std::wstring(CurrentVersionKey) + L"\\Run";
    t.ApprovedKey = std::wstring(CurrentVersionKey) + L"\\Explorer\\StartupApproved\\Run";
    t.UninstallKey = std::wstring(CurrentVersionKey) + L"\\Uninstall\\" + brand.AppName;
    t.Sandbox = false;
    // Keeps the address and no copy, so the brand must outlive the targets; member-wise equality
    // compares this address too.
    t.Brand = &brand;
    return t;
}

InstallTargets InstallTargets::SandboxedFor(std::wstring_view root, const InstallBrand& brand) {
    const std::wstring leaf(Paths::FileName(Paths::TrimTrailingSeparators(root)));
    const std::wstring registryRoot = brand.SandboxRegistryRoot + L"\\" + leaf;
    InstallTargets t;
    t.InstallDir = Join(root, L"Programs", brand.AppName);
    t.StartMenuDir = Paths::Combine(root, L"StartMenu");
    t.RunKey = registryRoot + L"\\Run";
    t.ApprovedKey = registryRoot + L"\\StartupApproved\\Run";
    t.UninstallKey = registryRoot + L"\\Uninstall\\" + brand.AppName;
    t.Sandbox = true;
    t.Brand = &brand;
    return t;
}

InstallTargets InstallTargets::LegacyOf(const InstallTargets& current) {
    const std::wstring_view installDir = Paths::TrimTrailingSeparators(current.InstallDir);
    std::wstring programs = Paths::Parent(installDir);
    // An install folder without a parent serves as the programs folder itself.
    if (programs.empty()) programs = current.InstallDir;
    const InstallBrand& legacy = InstallBrand::Legacy();
    if (current.Sandbox) {
        // Climbs a second level to undo what SandboxedFor joined: D:\box\Programs\App gives
        // D:\box\Programs, then D:\box. The registry keys are derived afresh from that root and
        // the legacy brand, not from the current keys.
        std::wstring root = Paths::Parent(programs);
        if (root.empty()) root = programs;
        return SandboxedFor(root, legacy);
    }
    InstallTargets t;
    t.InstallDir = Paths::Combine(programs, legacy.AppName);
    // In a real install both generations share the Start menu folder and the Run keys, so entries
    // there can be told apart just by their own names.
    t.StartMenuDir = current.StartMenuDir;
    t.RunKey = current.RunKey;
    t.ApprovedKey = current.ApprovedKey;
    // Replaces the last element of the key: A\Uninstall\New keeps "A\Uninstall\" and gets the
    // legacy name. A key without a backslash becomes the legacy name alone.
    const std::size_t lastSeparator = current.UninstallKey.rfind(L'\\');
    t.UninstallKey = (lastSeparator == std::wstring::npos ? std::wstring() : current.UninstallKey.substr(0, lastSeparator + 1)) +
                     legacy.AppName;
    t.Sandbox = false;
    t.Brand = &legacy;
    return t;
}

std::wstring InstallTargets::ShortcutPath() const { return Paths::Combine(StartMenuDir, Brand->ShortcutFile); }

std::wstring InstallTargets::UninstallShortcutIn(bool english) const {
    const std::wstring name = Text::Tx::Table().Get(L"setup.install.uninstallShortcutName", english ? L"en" : L"tr");
    return Paths::Combine(StartMenuDir, name + L".lnk");
}

std::wstring InstallTargets::UninstallShortcutPath() const { return UninstallShortcutIn(Text::Tx::English()); }

// The shortcut's file name depends on the UI language, so a caller looking for an existing one
// needs both paths: it may have been created under the other language.
std::vector<std::wstring> InstallTargets::UninstallShortcutPaths() const {
    return {UninstallShortcutIn(false), UninstallShortcutIn(true)};
}

std::wstring InstallTargets::ToString() const {
    return L"InstallTargets { InstallDir = " + InstallDir + L", StartMenuDir = " + StartMenuDir + L", RunKey = " +
           RunKey + L", ApprovedKey = " + ApprovedKey + L", UninstallKey = " + UninstallKey + L", Sandbox = " +
           (Sandbox ? L"True" : L"False") + L", Brand = " + Brand->ToString() + L" }";
}

}  // namespace Veltrane::Core::Install
