// A sandbox run's place for one test: a TestFolder as the sandbox root, the
// current and the previous generation's targets below it, and their registry
// roots under HKEY_CURRENT_USER, which go with the test.
#pragma once

#include <string>

#include "core/Common/Paths.h"
#include "core/Install/InstallTargets.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {

// Install targets of one test shaped like a real install's, in the test's
// folder and under its key: the install folder "Programs\Kestrin", the Start
// menu folder "StartMenu", and the Run, approval and Apps keys.
inline Core::Install::InstallTargets TestInstallTargets(const TestFolder& root, const TestRegistryKey& key,
                                                        bool sandbox) {
    Core::Install::InstallTargets t;
    t.InstallDir = root / L"Programs\\Kestrin";
    t.StartMenuDir = root / L"StartMenu";
    t.RunKey = key / L"Run";
    t.ApprovedKey = key / L"StartupApproved\\Run";
    t.UninstallKey = key / L"Uninstall\\Kestrin";
    t.Sandbox = sandbox;
    t.Brand = &Core::Install::InstallBrand::Current();
    return t;
}

struct SandboxInstall {
    explicit SandboxInstall(std::wstring_view tag) : Folder(tag) {}

    TestFolder Folder;
    Core::Install::InstallTargets Current = Core::Install::InstallTargets::SandboxedFor(Folder.Path());
    Core::Install::InstallTargets Legacy = Core::Install::InstallTargets::LegacyOf(Current);
    TestRegistryKey CurrentKeys = TestRegistryKey::Adopt(RootOf(Current));
    TestRegistryKey LegacyKeys = TestRegistryKey::Adopt(RootOf(Legacy));

    // The sandbox registry root of the targets' brand for this folder.
    std::wstring RootOf(const Core::Install::InstallTargets& t) const {
        return t.Brand->SandboxRegistryRoot + L"\\" + Leaf();
    }

    // The root given to "--sandbox", and its folder name, which names its registry roots.
    const std::wstring& Root() const noexcept { return Folder.Path(); }
    std::wstring Leaf() const { return std::wstring(Core::Paths::FileName(Folder.Path())); }
    // The sandbox run's data folder, and a file in it.
    std::wstring DataDir() const { return Folder / L"data"; }
    std::wstring Data(std::wstring_view name) const { return Folder / (L"data\\" + std::wstring(name)); }
    std::wstring LogPath() const { return Data(L"setup.log"); }
};

}  // namespace Veltrane::Tests
