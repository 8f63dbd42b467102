// Every name of one product generation: the current product (Kestrin) and
// its previous generation (Tarnel). Exactly two instances exist,
// InstallBrand::Current() and InstallBrand::Legacy(); everything else takes
// a reference to one of them. Immutable; safe on any thread.
#pragma once

#include <string>
#include <vector>

namespace Veltrane::Core::Install {

struct InstallBrand {
    std::wstring AppName;
    std::wstring RunValueName;
    std::wstring ShellExe;
    std::wstring RestoreExe;
    std::wstring ToolsExe;
    std::wstring ShortcutFile;
    std::wstring FolderMarkerFile;
    std::wstring IdentityPackageFile;
    std::wstring SandboxRegistryRoot;
    std::vector<std::wstring> PayloadFiles;
    std::vector<std::wstring> ProcessNames;

    static const InstallBrand& Current();
    static const InstallBrand& Legacy();

    // By identity, not by value.
    bool IsLegacy() const noexcept { return this == &Legacy(); }
    // "InstallBrand { AppName = Kestrin, ..., PayloadFiles = [Kestrin.exe, ...], ..., IsLegacy = False }"
    std::wstring ToString() const;

    InstallBrand(const InstallBrand&) = delete;
    InstallBrand& operator=(const InstallBrand&) = delete;
    bool operator==(const InstallBrand&) const = default;

private:
    InstallBrand(std::wstring appName, std::wstring shellStem, std::wstring shortcutStem, std::wstring marker,
                 std::wstring sandboxRoot, std::vector<std::wstring> payloadFiles,
                 std::vector<std::wstring> processNames);
};

}  // namespace Veltrane::Core::Install
