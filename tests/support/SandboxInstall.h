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

struct SandboxInstall {
    explicit SandboxInstall(std::wstring_view tag) : Folder(tag) {}

    TestFolder Folder;
    Core::Install::InstallTargets Current = Core::Install::InstallTargets::SandboxedFor(Folder.Path());
    Core::Install::InstallTargets Legacy = Core::Install::InstallTargets::LegacyOf(Current);
    TestRegistryKey CurrentKeys = TestRegistryKey::Adopt(RootOf(Current));
    TestRegistryKey LegacyKeys = TestRegistryKey::Adopt(RootOf(Legacy));

    // The sandbox registry root of the targets' brand for this folder.
    std::wstring RootOf(const Core::Install::InstallTargets& t) const {
        return t.Brand->SandboxRegistryRoot + L"\\" + std::wstring(Core::Paths::FileName(Folder.Path()));
    }

    // The root given to "--sandbox".
    const std::wstring& Root() const noexcept { return Folder.Path(); }
    // The sandbox run's data folder, and a file in it.
    std::wstring DataDir() const { return Folder / L"data"; }
    std::wstring Data(std::wstring_view name) const { return Folder / (L"data\\" + std::wstring(name)); }
    std::wstring LogPath() const { return Data(L"setup.log"); }
};

}  // namespace Veltrane::Tests
