/*
 * Builds the two brand objects, each on first use, and renders a brand as text. The constructor
 * derives the program, shortcut and package names from stems, while the payload and process lists
 * come from the constant name tables. Each accessor hands out a reference to its own local static,
 * and IsLegacy() compares that address, so a brand must be passed by reference.
 */
#include "core/Install/InstallBrand.h"

#include "core/Install/InstallNames.h"

namespace Veltrane::Core::Install {
namespace {

std::wstring List(const std::vector<std::wstring>& items) {
    std::wstring out = L"[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? L", " : L"") + items[i];
    return out + L"]";
}

template <std::size_t N>
std::vector<std::wstring> Copy(const std::array<std::wstring_view, N>& names) {
    return {names.begin(), names.end()};
}

template <std::size_t N>
std::vector<std::wstring> WithoutExtensions(const std::array<std::wstring_view, N>& files) {
    std::vector<std::wstring> names;
    // Cuts at the last dot: "KestrinWatchdog.exe" gives "KestrinWatchdog". A name without a dot
    // stays whole, because rfind then returns npos.
    for (const std::wstring_view file : files) names.emplace_back(file.substr(0, file.rfind(L'.')));
    return names;
}

}  // namespace

// The stem "Tarnel" gives "Tarnel.exe", "TarnelRestore.exe" and "Tarnel.Identity.msix". appName
// fills two fields, so it is copied: moving it into the first would leave nothing dependable for
// the second.
InstallBrand::InstallBrand(std::wstring appName, std::wstring shellStem, std::wstring shortcutStem,
                           std::wstring marker, std::wstring sandboxRoot, std::vector<std::wstring> payloadFiles,
                           std::vector<std::wstring> processNames)
    : AppName(appName),
      RunValueName(appName),
      ShellExe(shellStem + L".exe"),
      RestoreExe(shellStem + L"Restore.exe"),
      ToolsExe(shellStem + L"Tools.exe"),
      ShortcutFile(shortcutStem + L".lnk"),
      FolderMarkerFile(std::move(marker)),
      IdentityPackageFile(shellStem + L".Identity.msix"),
      SandboxRegistryRoot(std::move(sandboxRoot)),
      PayloadFiles(std::move(payloadFiles)),
      ProcessNames(std::move(processNames)) {}

const InstallBrand& InstallBrand::Current() {
    static const InstallBrand brand(L"Kestrin", L"Kestrin", L"Kestrin", L".kestrin", L"Software\\Kestrin-sandbox",
                                    Copy(InstallNames::PayloadFiles), WithoutExtensions(InstallNames::PayloadFiles));
    return brand;
}

// The run value here is "veltrane" while the program is "Tarnel.exe". The process names have their
// own table, which leaves out the restore tool; Current() derives them from its payload files and
// so includes it.
const InstallBrand& InstallBrand::Legacy() {
    static const InstallBrand brand(L"veltrane", L"Tarnel", L"veltrane", L".veltrane", L"Software\\veltrane-sandbox",
                                    Copy(LegacyNames::PayloadFiles), Copy(LegacyNames::ProcessNames));
    return brand;
}

std::wstring InstallBrand::ToString() const {
    return L"InstallBrand { AppName = " + AppName + L", RunValueName = " + RunValueName + L", ShellExe = " +
           ShellExe + L", RestoreExe = " + RestoreExe + L", ToolsExe = " + ToolsExe + L", ShortcutFile = " +
           ShortcutFile + L", FolderMarkerFile = " + FolderMarkerFile + L", IdentityPackageFile = " +
           IdentityPackageFile + L", SandboxRegistryRoot = " + SandboxRegistryRoot + L", PayloadFiles = " +
           List(PayloadFiles) + L", ProcessNames = " + List(ProcessNames) + L", IsLegacy = " +
           (IsLegacy() ? L"True" : L"False") + L" }";
}

}  // namespace Veltrane::Core::Install
