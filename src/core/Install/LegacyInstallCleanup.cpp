#include "core/Install/LegacyInstallCleanup.h"

#include <algorithm>

#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Install/InstallPlan.h"
#include "core/Install/InstallStep.h"

namespace Veltrane::Core::Install {
namespace {

using namespace Journal;

// An absent text is unequal to everything, an empty string included.
bool Equals(const Text& text, std::wstring_view other) noexcept {
    return text && Strings::EqualsIgnoreCase(*text, other);
}

bool IsPieceOf(const InstallFolderCreated& e, const InstallTargets& t) {
    return LegacyInstallCleanup::SamePath(e.Path, t.InstallDir);
}
bool IsPieceOf(const UninstallEntryRegistered& e, const InstallTargets& t) {
    return LegacyInstallCleanup::SameKey(e.KeyPath, t.UninstallKey);
}
bool IsPieceOf(const ShortcutCreated& e, const InstallTargets& t) {
    return LegacyInstallCleanup::SamePath(e.Path, t.ShortcutPath());
}
// A real install of either generation uses the same Run key, so the value name has to match as
// well; the key alone would also claim the current product's autostart.
bool IsPieceOf(const AutostartRegistered& e, const InstallTargets& t) {
    return LegacyInstallCleanup::SameKey(e.RunKey, t.RunKey) && Equals(e.ValueName, t.Brand->RunValueName);
}
// The entry records a program, so its parent folder is what gets compared: C:\P\App\x.exe belongs
// to the install folder C:\P\App.
bool IsPieceOf(const ExplorerVerbsRegistered& e, const InstallTargets& t) {
    return e.ExePath && LegacyInstallCleanup::SamePath(Paths::Parent(*e.ExePath), t.InstallDir);
}
// The targets hold no package or certificate data, so these two kinds are recognised by fixed
// names and the answer is the same for any targets.
bool IsPieceOf(const PackageIdentityRegistered& e, const InstallTargets&) {
    return Equals(e.PackageName, L"veltrane.Shell");
}
bool IsPieceOf(const CertificateTrusted& e, const InstallTargets&) {
    return e.StoreLocation == L"CurrentUser" && Equals(e.Subject, L"CN=veltrane");
}
// Overload resolution prefers the plain functions above for their exact types, so this takes the
// other kinds. A new entry kind compiles without an overload of its own but is then never treated
// as a legacy piece.
template <class K>
bool IsPieceOf(const K&, const InstallTargets&) {
    return false;
}

}  // namespace

bool LegacyInstallCleanup::SamePath(const std::optional<std::wstring>& path, std::wstring_view other) noexcept {
    return path && !Strings::IsBlank(*path) && Paths::SamePath(*path, other);
}

bool LegacyInstallCleanup::SameKey(const std::optional<std::wstring>& key, std::wstring_view other) noexcept {
    return InstallPlan::SameKey(key, other);
}

bool LegacyInstallCleanup::IsPiece(const JournalEntry& entry, const InstallTargets& legacy) {
    return std::visit([&](const auto& kind) { return IsPieceOf(kind, legacy); }, entry.Kind());
}

std::vector<JournalEntry> LegacyInstallCleanup::Records(const std::vector<JournalEntry>& pending,
                                                        const InstallTargets& legacy) {
    std::vector<JournalEntry> others, folders, apps;
    // Walks the journal from its end. Pending folder, shortcut, Apps entry, autostart comes out as
    // autostart, shortcut, folder, Apps entry.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (!IsPiece(*it, legacy)) continue;
        if (it->Is<InstallFolderCreated>()) folders.push_back(*it);
        else if (it->Is<UninstallEntryRegistered>()) apps.push_back(*it);
        else others.push_back(*it);
    }
    others.insert(others.end(), folders.begin(), folders.end());
    others.insert(others.end(), apps.begin(), apps.end());
    return others;
}

std::vector<JournalEntry> LegacyInstallCleanup::StaleServiceRecords(const std::vector<JournalEntry>& pending,
                                                                    std::wstring_view expectedSha256) {
    std::vector<JournalEntry> stale;
    // Keeps the order of the pending list, unlike Records, which reverses it.
    for (const auto& entry : pending)
        if (const auto* service = entry.As<IndexServiceInstalled>(); service && !Equals(service->ExeSha256, expectedSha256))
            stale.push_back(entry);
    return stale;
}

bool LegacyInstallCleanup::KeepsFastSearch(const std::vector<JournalEntry>& pending, bool forced) {
    return forced ||
           std::any_of(pending.begin(), pending.end(), [](const auto& e) { return e.template Is<IndexServiceInstalled>(); });
}

std::vector<std::wstring> LegacyInstallCleanup::DryRunLines(const std::optional<std::wstring>& legacyDataDir,
                                                            const std::optional<std::wstring>& currentDataDir,
                                                            const std::vector<JournalEntry>& records,
                                                            bool serviceReplaced) {
    std::vector<std::wstring> lines;
    if (legacyDataDir && currentDataDir)
        lines.push_back(L"Previous version: move the data folder " + *legacyDataDir + L" \u2192 " + *currentDataDir);
    if (serviceReplaced)
        lines.push_back(L"Previous version: TarnelIndex service replaced by KestrinIndex (asks for administrator permission)");
    // Prints the records in the order given, so the result of Records shows the order of undoing.
    for (const auto& record : records)
        lines.push_back(L"Previous version: undo [journal: " + InstallSteps::KindOf(record) + L"]");
    return lines;
}

}  // namespace Veltrane::Core::Install
