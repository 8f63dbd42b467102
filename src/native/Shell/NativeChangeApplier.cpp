/*
 * Dispatches a journal entry on its kind and puts back the system change that entry records. The
 * install undos share one path: a test goes to Pick, which chooses the generation of targets the
 * recorded path, key or value name fits; the result is tested again, and a mismatch ends in
 * Refuse, which logs and throws. Only after that proof do they compare what stands on the system
 * now with what the install would have made, and delete or restore. The remaining kinds go to
 * their own helpers, with the objects from settings_ where given and the Windows ones otherwise. A
 * normal return means the undo is done, an exception that it is not.
 */
#include "native/Shell/NativeChangeApplier.h"

#include <windows.h>
#include <shlobj.h>

#include <type_traits>
#include <variant>
#include <vector>

#include "core/Common/Base64.h"
#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Win32Error.h"
#include "core/Diagnostics/AppLog.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Health/CrashFixes.h"
#include "core/Health/PowerModeFix.h"
#include "core/Input/FocusLock.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/OwnArtifacts.h"
#include "core/Journal/CertificateMarker.h"
#include "core/Text/Tx.h"
#include "core/Tools/ExplorerVerbs.h"
#include "core/Tools/GpuPreferences.h"
#include "core/Tweaks/SpiRows.h"
#include "core/Tweaks/TweakUndoApplier.h"
#include "native/Displays/DisplayConfigApi.h"
#include "native/Game/GameModeActions.h"
#include "native/Identity/CertificateTrust.h"
#include "native/Identity/IdentityCapability.h"
#include "native/Input/FocusProbe.h"
#include "native/Install/AutostartRegistry.h"
#include "native/Index/IndexServiceControl.h"
#include "native/Install/ShellLinks.h"
#include "native/Power/NativePower.h"
#include "native/Power/NativePowerMode.h"
#include "native/Shell/TaskbandRedirect.h"
#include "native/Shell/TaskbarController.h"
#include "native/Shell/TrayIconPromotion.h"
#include "native/Tweaks/NativeRegistry.h"
#include "native/Tweaks/NativeSpi.h"

namespace Veltrane::Native::Shell {
namespace {

using namespace Core;
using namespace Core::Journal;
using Core::Install::FolderDeleteResult;
using Core::Install::InstallBrand;
using Core::Install::InstallCommands;
using Core::Install::InstallFolders;
using Core::Install::InstallTargets;
using Core::Install::OwnArtifacts;
using Core::Text::Tx;
using Native::Identity::CertificateTrust;
using Native::Identity::IdentityCapability;
using Native::Identity::StoreLocation;
using Native::Install::AutostartRegistry;
using Native::Install::ShellLinks;

// The quotes show where a recorded path begins and ends in a log line, so an empty one appears as
// "" rather than as nothing.
std::wstring Quoted(std::wstring_view text) { return L"\"" + std::wstring(text) + L"\""; }

// Reads an absent recorded field as an empty string, which the tests below then reject like any
// other wrong value. The result refers into the entry itself, so it must not outlive the entry.
const std::wstring& Or(const Journal::Text& text) {
    // Static because a reference to it is returned; a plain local would be gone by then.
    static const std::wstring empty;
    return text ? *text : empty;
}

// Deletes a key under HKEY_CURRENT_USER with everything below it; a key that is already gone is no error.
void DeleteUserKeyTree(const std::wstring& key) {
    // The call returns its error code instead of setting the last error, so the status itself goes
    // into the exception. Everything below the key goes with it, so callers must pass only a key
    // they have proved.
    const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        ThrowWin32(static_cast<std::uint32_t>(status), L"delete HKCU\\" + key);
}

// Depends on the template parameter, so the static_assert in Undo fires only when its last branch
// is instantiated. A plain false there could stop every build.
template <class>
inline constexpr bool AlwaysFalse = false;

// A path that cannot be told free of links counts as reached through one.
bool ThroughLink(std::wstring_view path, std::wstring_view top) noexcept {
    // The catch also keeps an exception from leaving a noexcept function, which would end the
    // process.
    try {
        return Files::IsReachedThroughLink(path, top);
    } catch (...) {
        return true;
    }
}

std::wstring SendToFolder() { return Diagnostics::AppPaths::KnownFolder(FOLDERID_SendTo, L"the Send To folder"); }

}  // namespace

NativeChangeApplier::NativeChangeApplier(Settings settings) : settings_(std::move(settings)) {}

InstallTargets NativeChangeApplier::Targets() const {
    if (settings_.Targets) return *settings_.Targets;
    return InstallTargets::RealFor(Diagnostics::AppPaths::LocalAppData(), Diagnostics::AppPaths::RoamingAppData(),
                                   InstallBrand::Current());
}

NativeChangeApplier NativeChangeApplier::WithInstallTargets(const InstallTargets& targets) const {
    // Changing a copy keeps this applier as it was, so undos running on it still see their own
    // targets.
    Settings copy = settings_;
    copy.Targets = targets;
    return NativeChangeApplier(std::move(copy));
}

bool NativeChangeApplier::SamePath(std::wstring_view a, std::wstring_view b) noexcept {
    // Only the first path is tested for blank, so callers pass the recorded or observed path
    // first. An absent record therefore matches nothing, whatever the second path is.
    if (Strings::IsBlank(a)) return false;
    try {
        return Strings::EqualsIgnoreCase(Paths::Normalize(a), Paths::Normalize(b));
    } catch (...) {
        // A path that cannot be normalized is not proved equal, so the caller refuses the record
        // or leaves the file in place.
        return false;
    }
}

bool NativeChangeApplier::IsInstallFolder(std::wstring_view path, const InstallTargets& targets) {
    return OwnArtifacts::IsOwnLocation(path, targets.InstallDir) && SamePath(path, targets.InstallDir);
}

// Equality with the targets' key is not enough, since the targets may come from the settings. The
// key must also have the shape of an Apps key, so targets with an odd key cannot open another part
// of the registry to deletion.
bool NativeChangeApplier::IsUninstallKey(std::wstring_view key, const InstallTargets& targets) {
    // The blank test must come first: front() and back() on the next line are undefined for an
    // empty view.
    if (Strings::IsBlank(key) || !Strings::EqualsIgnoreCase(key, targets.UninstallKey)) return false;
    if (key.front() == L'\\' || key.back() == L'\\' || key.find(L"\\\\") != std::wstring_view::npos) return false;
    const std::wstring& appName = targets.Brand->AppName;
    // The real location: the Windows uninstall key followed directly by the product name, with
    // nothing between or after.
    if (Strings::EqualsIgnoreCase(key, std::wstring(AppsKeyPrefix) + appName)) return true;
    const std::wstring ending = L"\\Uninstall\\" + appName;
    if (!Strings::EndsWithIgnoreCase(key, ending)) return false;
    // With the name "App" the ending has 14 characters, and the root Software\Kestrin-tests has
    // 22, so a key needs more than 37. Software\Kestrin-tests\Uninstall\App has 36 and fails;
    // Software\Kestrin-tests\r1\Uninstall\App has 39 and passes.
    for (const std::wstring_view root : SandboxRoots) {
        // At least one character between the root's backslash and the ending.
        if (Strings::StartsWithIgnoreCase(key, std::wstring(root) + L"\\") &&
            root.size() + ending.size() + 1 < key.size())
            return true;
    }
    return false;
}

InstallTargets NativeChangeApplier::Pick(const TargetsTest& test) const {
    // The current generation is tried first, so a record that fits both is undone with the current
    // brand and folders.
    InstallTargets current = Targets();
    if (test(current)) return current;
    InstallTargets legacy = InstallTargets::LegacyOf(current);
    if (test(legacy)) return legacy;
    // Reached when neither generation fits, so a returned value proves nothing by itself. Callers
    // have to test the result again before they act on it.
    return current;
}

void NativeChangeApplier::Log(std::wstring_view line) const { Diagnostics::AppLog::Append(settings_.LogPath, line); }

// Writes the log line before throwing, and never returns. Callers rely on that: the code after a
// Refuse call runs only for a record that passed.
void NativeChangeApplier::Refuse(std::wstring_view logLine, std::wstring userText) const {
    Log(logLine);
    throw InvalidOperationError(std::move(userText));
}

// The branch is chosen at compile time from the type held in the entry's variant. Nothing is
// caught here, so a refusal or failure in any helper reaches the caller unchanged.
void NativeChangeApplier::Undo(const JournalEntry& entry) {
    std::visit(
        [this](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, InstallFolderCreated>) {
                UndoInstallFolder(kind);
            } else if constexpr (std::is_same_v<K, UninstallEntryRegistered>) {
                UndoAppsEntry(kind);
            } else if constexpr (std::is_same_v<K, ShortcutCreated>) {
                UndoShortcut(kind);
            } else if constexpr (std::is_same_v<K, AutostartRegistered>) {
                UndoAutostart(kind);
            } else if constexpr (std::is_same_v<K, CertificateTrusted>) {
                UndoCertificate(kind);
            } else if constexpr (std::is_same_v<K, DisplayConfigChanged>) {
                UndoDisplayLayout(kind);
            } else if constexpr (std::is_same_v<K, CleanupDone>) {
                // A cleanup leaves nothing to put back.
            } else if constexpr (std::is_same_v<K, TaskbarHidden>) {
                Taskbar().ShowAll();
            } else if constexpr (std::is_same_v<K, TaskbarAutoHideSet>) {
                Taskbar().RestoreAutoHideState(kind.PreviousState);
            } else if constexpr (std::is_same_v<K, TaskbandRedirected>) {
                TaskbandRedirect::Undo(kind.OriginalHwnd, settings_.LogPath, Taskbar());
            } else if constexpr (std::is_same_v<K, TrayIconDemoted>) {
                TrayIconPromotion::Undo(kind.SubKey, kind.PreviousIsPromoted, settings_.LogPath, settings_.TrayKeyRoot);
            } else if constexpr (std::is_same_v<K, PackageIdentityRegistered>) {
                UndoPackage(kind);
            } else if constexpr (std::is_same_v<K, IndexServiceInstalled>) {
                UndoIndexService();
            } else if constexpr (std::is_same_v<K, TweakApplied>) {
                UndoTweak(kind);
            } else if constexpr (std::is_same_v<K, ExplorerVerbsRegistered>) {
                UndoExplorerVerbs(kind);
            } else if constexpr (std::is_same_v<K, PowerSchemeSwitched>) {
                UndoPowerScheme(kind);
            } else if constexpr (std::is_same_v<K, GpuPreferenceSet>) {
                Core::Tools::GpuPreferences::Undo(kind, Native::Tweaks::NativeRegistry::Instance());
            } else if constexpr (std::is_same_v<K, HkcuValueSet>) {
                Core::Health::CrashFixes::Undo(kind, Native::Tweaks::NativeRegistry::Instance());
            } else if constexpr (std::is_same_v<K, PowerModeSet>) {
                Core::Health::PowerModeFix::Undo(kind, PowerModeAccess());
            } else if constexpr (std::is_same_v<K, Core::Tweaks::SpiSet>) {
                Core::Tweaks::SpiRows::Undo(kind, Native::Tweaks::NativeSpi::Instance());
            } else {
                // A new entry kind without a branch above stops the build here instead of being
                // skipped silently at run time.
                static_assert(AlwaysFalse<K>, "every entry kind needs its undo");
            }
        },
        entry.Kind());
}

// The reference points to an object held by settings_ or to the one Instance returns, so it must
// not be kept beyond this applier's life.
Core::Tweaks::IPowerAccess& NativeChangeApplier::PowerAccess() const {
    if (settings_.Power) return *settings_.Power;
    return Power::NativePower::Instance();
}

// Chosen in the same way as PowerAccess, with the same limit on how long the reference may be
// kept.
Core::Health::IPowerModeAccess& NativeChangeApplier::PowerModeAccess() const {
    if (settings_.PowerMode) return *settings_.PowerMode;
    return Power::NativePowerMode::Instance();
}

// Returned by value: each call hands out a new controller, and the one in settings_ is not
// replaced.
TaskbarController NativeChangeApplier::Taskbar() const {
    return settings_.Taskbar ? *settings_.Taskbar : TaskbarController();
}

// Without a remover nothing is removed here: the undo then succeeds only if the service is already
// gone, and throws otherwise.
void NativeChangeApplier::UndoIndexService() const {
    // Done only when nothing of either generation's service is left.
    const Core::Index::IndexServiceState left = settings_.IndexServiceRemover
                                                    ? settings_.IndexServiceRemover()
                                                    : Index::IndexServiceControl::ObserveWithLegacy();
    if (!left.IsGone()) throw InvalidOperationError(L"The index service could not be removed");
}

void NativeChangeApplier::UndoInstallFolder(const InstallFolderCreated& entry) const {
    const std::wstring& path = Or(entry.Path);
    // The same test runs inside Pick and once more below, because Pick falls back to the current
    // targets when no generation fits.
    const InstallTargets targets = Pick([&](const InstallTargets& t) { return IsInstallFolder(path, t); });
    if (!IsInstallFolder(path, targets))
        Refuse(L"install: folder record refused, not our program folder: " + Quoted(path),
               Tx::Format(L"lead.apply.notInstallFolder", path));
    // A folder that is already gone counts as undone. This comes after the proof, so a foreign
    // path is refused even when nothing exists there.
    if (!Files::DirectoryExists(path)) return;

    // The brand comes from the picked targets, so a folder of the previous generation is emptied
    // by that generation's file names.
    const InstallBrand& brand = *targets.Brand;
    FolderDeleteResult result;
    if (entry.Adopted) {
        // It existed before the install: only the product's own files go.
        result = InstallFolders::DeleteOwnEntries(path, brand.RestoreExe, brand);
    } else {
        // The marker goes after everything else, so a folder that could not be
        // emptied, or whose deletion was cut short, is still provably ours next time.
        const std::optional<FolderDeleteResult> deleted = InstallFolders::DeleteCreated(path, entry.Id, brand);
        // No value means the marker did not prove the folder ours; a value with leftovers means
        // the deletion ran but did not finish. The first is a refusal, the second an error below.
        if (!deleted)
            Refuse(L"install: folder record refused, its marker is missing or names another record: " + Quoted(path),
                   Tx::Format(L"lead.apply.markerMismatch", path));
        result = *deleted;
    }
    // Whatever was deleted stays deleted; the exception only keeps the entry from counting as
    // done, so a later undo can go on with the rest.
    if (!result.Ok()) {
        std::wstring left;
        // Names at most three leftovers to keep the message short: with a, b, c, d and e left it
        // reads "a, b, c".
        for (std::size_t i = 0; i < result.Left.size() && i < 3; ++i) left += (i ? L", " : L"") + result.Left[i];
        throw IoError(L"Silinemedi: " + left);
    }
}

void NativeChangeApplier::UndoAppsEntry(const UninstallEntryRegistered& entry) const {
    const std::wstring& key = Or(entry.KeyPath);
    const InstallTargets targets = Pick([&](const InstallTargets& t) { return IsUninstallKey(key, t); });
    // Holds the spelling that passed the test, either as recorded or trimmed, and that spelling is
    // the one deleted.
    std::wstring accepted = key;
    if (!IsUninstallKey(key, targets)) {
        // The previous generation wrote some keys with a backslash at an end,
        // and the pick of its pieces takes them for its Apps key: so does their
        // undo, or they would stay for good. One doubled inside never passes.
        const std::wstring trimmed(Strings::TrimChar(key, L'\\'));
        if (!IsUninstallKey(trimmed, InstallTargets::LegacyOf(Targets())))
            Refuse(L"install: uninstall record refused, not our Apps entry: HKCU\\" + key,
                   Tx::Format(L"lead.apply.notOurKey", key));
        accepted = trimmed;
    }
    DeleteUserKeyTree(accepted);
}

// Proves the path first, then removes the uninstall shortcuts, then deals with the Start menu
// shortcut itself. A shortcut that now starts something else is kept, even if an earlier one was
// recorded, so a newer choice is not overwritten by an older file.
void NativeChangeApplier::UndoShortcut(const ShortcutCreated& entry) const {
    const std::wstring& path = Or(entry.Path);
    const InstallTargets targets = Pick([&](const InstallTargets& t) { return SamePath(path, t.ShortcutPath()); });
    if (!SamePath(path, targets.ShortcutPath()))
        Refuse(L"install: shortcut record refused, not our Start menu shortcut: " + Quoted(path),
               Tx::Format(L"lead.apply.notOurShortcut", path));
    // Through a linked Start menu folder every deletion and write below would land in another place.
    if (ThroughLink(path, targets.StartMenuDir))
        Refuse(L"install: shortcut record refused, its folder is a link: " + Quoted(path),
               Tx::Format(L"lead.apply.shortcutFolderLink", path));

    const InstallBrand& brand = *targets.Brand;
    // The uninstall shortcuts have no entry of their own; they go with the Start menu shortcut.
    if (!brand.IsLegacy()) {
        // Uninstall shortcuts are recognised by the restore tool they start, the main shortcut
        // further down by the shell exe.
        const std::wstring restoreTool = Paths::Combine(targets.InstallDir, brand.RestoreExe);
        for (const std::wstring& uninstallShortcut : targets.UninstallShortcutPaths()) {
            if (!Files::FileExists(uninstallShortcut)) continue;
            const auto target = ShellLinks::TargetOf(uninstallShortcut);
            // A shortcut whose target cannot be read counts as changed and stays.
            if (target && SamePath(*target, restoreTool))
                Files::DeleteIfExists(uninstallShortcut);
            else
                Log(L"install: uninstall shortcut left in place, it no longer starts our uninstaller: " +
                    Quoted(uninstallShortcut));
        }
    }

    // When the shortcut is already gone there is nothing to compare, and a recorded earlier one is
    // still put back.
    if (Files::FileExists(path)) {
        const auto target = ShellLinks::TargetOf(path);
        if (!target || !SamePath(*target, Paths::Combine(targets.InstallDir, brand.ShellExe))) {
            Log(L"install: shortcut left in place, it no longer starts our exe: " + Quoted(path));
            return;
        }
    }
    if (entry.PreviousBase64) {
        // The shortcut that stood there before the install comes back.
        const auto bytes = Base64::Decode(*entry.PreviousBase64);
        // Decoding comes before the folder is made or the file replaced, so a damaged record
        // leaves the shortcut at this path as it is.
        if (!bytes) throw InvalidDataError(L"install: the recorded earlier shortcut is not Base64: " + Quoted(path));
        // The Start menu folder may have been removed since the install, and the write below needs
        // it.
        Files::CreateDirectories(Paths::Parent(Paths::FullPath(path)));
        Files::ReplaceAtomically(path, *bytes);
    } else {
        Files::DeleteIfExists(path);
    }
}

void NativeChangeApplier::UndoAutostart(const AutostartRegistered& recorded) const {
    const std::wstring& runKey = Or(recorded.RunKey);
    const std::wstring& valueName = Or(recorded.ValueName);
    // Picks by value name alone, because the run key may still carry backslashes at its ends. The
    // full comparison of both keys and the name follows below.
    const InstallTargets targets =
        Pick([&](const InstallTargets& t) { return Strings::EqualsIgnoreCase(valueName, t.Brand->RunValueName); });
    // A key written with a backslash at an end names the same key (the previous
    // generation wrote some so); one with a doubled backslash inside does not.
    const std::wstring_view trimmed = Strings::TrimChar(runKey, L'\\');
    if (trimmed.find(L"\\\\") != std::wstring_view::npos || !Strings::EqualsIgnoreCase(trimmed, targets.RunKey) ||
        !Strings::EqualsIgnoreCase(Or(recorded.ApprovedKey), targets.ApprovedKey) ||
        !Strings::EqualsIgnoreCase(valueName, targets.Brand->RunValueName))
        Refuse(L"install: autostart record refused, not our Run value: HKCU\\" + runKey + L" : " + valueName,
               Tx::Format(L"lead.apply.notOurStartup", runKey, valueName));
    // The undo works on a copy with the trimmed key, while the log lines keep the key as it was
    // recorded. The trimmed view points into the recorded string, so it is copied into a string of
    // its own.
    AutostartRegistered entry = recorded;
    entry.RunKey = std::wstring(trimmed);
    // The command the install would have written, rebuilt from the targets. A Run value that holds
    // anything else is left alone, and the undo still counts as done.
    const std::wstring expected = InstallCommands::Autostart(targets.InstallDir, *targets.Brand);
    if (!AutostartRegistry::Undo(entry, expected))
        Log(L"install: Run value left in place, it no longer holds our command: HKCU\\" + runKey + L" : " + valueName);
}

void NativeChangeApplier::UndoCertificate(const CertificateTrusted& entry) const {
    const std::wstring& locationName = Or(entry.StoreLocation);
    // Compared exactly, case included. An absent location arrives here as an empty string and is
    // rejected too, so the choice below has just two outcomes.
    if (locationName != L"CurrentUser" && locationName != L"LocalMachine")
        throw NotSupportedError(L"Bilinmeyen sertifika deposu konumu: " + locationName);
    const StoreLocation location =
        locationName == L"CurrentUser" ? StoreLocation::CurrentUser : StoreLocation::LocalMachine;
    const std::wstring& storeName = Or(entry.StoreName);
    const std::wstring& thumbprint = Or(entry.Thumbprint);

    // The previous generation's certificates carry no marker we know: only
    // a certificate of either generation's subject with exactly the
    // recorded thumbprint is ours, and without a whole thumbprint nothing
    // can be told apart.
    const bool previous = Strings::EqualsIgnoreCase(Or(entry.Subject), CertificateTrust::PreviousSubject);
    // Both halves are needed: 39 hexadecimal digits fail on the length, and 40 characters with a
    // "g" among them fail in the decoding.
    if (previous && (thumbprint.size() != 40 || !Hex::Decode(thumbprint)))
        Refuse(L"identity: certificate record refused, its thumbprint is not a whole one: " + Quoted(thumbprint),
               Tx::Format(L"lead.apply.certificateUnknown", thumbprint));

    // Derived from the entry's id, so a current-generation certificate is tied to this very record
    // and not just to its thumbprint.
    const std::wstring marker = CertificateMarker::Of(entry.Id);
    // Asking first means that a certificate already gone ends the undo here, without a request for
    // administrator rights.
    const bool present = previous ? CertificateTrust::QueryPreviousGeneration(location, storeName, thumbprint)
                                  : IdentityCapability::StoreQuery()(location, storeName, thumbprint, marker);
    if (!present) return;
    // The user's own store can be changed directly; the machine's store goes through the elevated
    // remover below.
    if (location == StoreLocation::CurrentUser) {
        if (previous)
            CertificateTrust::RemovePreviousGeneration(location, storeName, thumbprint);
        else
            CertificateTrust::Remove(location, storeName, thumbprint, marker);
        return;
    }
    // Throws rather than returning, since the query has just shown the certificate to be there
    // still.
    if (!settings_.ElevatedCertificateRemover) throw InvalidOperationError(Tx::Get(L"lead.apply.needAdmin"));
    // A returned text is the error, so an empty optional is the success case.
    if (const auto error = settings_.ElevatedCertificateRemover(entry)) throw InvalidOperationError(*error);
}

// Name and publisher are tested as a pair within one generation; matching just one of the two is
// not enough.
bool NativeChangeApplier::IsOurPackage(std::wstring_view name, std::wstring_view publisher) noexcept {
    return (Strings::EqualsIgnoreCase(name, Native::Identity::PackageIdentity::PackageName) &&
            publisher == Native::Identity::PackageIdentity::Publisher) ||
           (Strings::EqualsIgnoreCase(name, L"veltrane.Shell") && publisher == CertificateTrust::PreviousSubject);
}

void NativeChangeApplier::UndoPackage(const PackageIdentityRegistered& entry) const {
    const std::wstring& name = Or(entry.PackageName);
    const std::wstring& publisher = Or(entry.Publisher);
    // A recorded name alone must never remove another product's package.
    if (!IsOurPackage(name, publisher))
        Refuse(L"identity: package record refused, not our identity package: " + Quoted(name) + L" " + Quoted(publisher),
               Tx::Format(L"lead.apply.notOurPackage", name, publisher));
    Native::Identity::PackageIdentity({.Deployment = settings_.PackageDeployment}).Remove(name, publisher);
}

void NativeChangeApplier::UndoDisplayLayout(const DisplayConfigChanged& entry) const {
    // An exception instead of a quiet return, so that a dry run does not make the record count as
    // undone.
    if (settings_.DryRun)
        throw InvalidOperationError(L"displays: dry run: the display record stays for a normal run");
    if (settings_.DisplayCalls) {
        // The log callback captures this applier, which is sound because the temporary object
        // lives only until the end of this statement.
        Displays::DisplayConfigApi(false, *settings_.DisplayCalls, [this](std::wstring_view line) { Log(line); })
            .Restore(entry);
        return;
    }
    Displays::DisplayConfigApi(false, settings_.LogPath).Restore(entry);
}

void NativeChangeApplier::UndoTweak(const TweakApplied& entry) const {
    // Runs before the live value is set: if it throws, the live time-out is not touched.
    Core::Tweaks::TweakUndoApplier::Undo(
        entry, Native::Tweaks::NativeRegistry::Instance(), &PowerAccess(),
        [this](std::wstring_view line) { Log(line); }, settings_.ElevatedTweakUndo);
    // The registry value takes effect at the next sign-in; the live time-out goes back now.
    if (const auto live = Core::Input::FocusLock::LiveValueOnUndo(entry)) Input::FocusProbe::Set(*live);
}

void NativeChangeApplier::UndoExplorerVerbs(const ExplorerVerbsRegistered& entry) const {
    // The sandbox places are on both lists in a real run too, so whatever was registered there is
    // also cleaned up.
    std::vector<std::wstring> roots{L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes"};
    std::vector<std::wstring> sendTo{Paths::Combine(Diagnostics::AppPaths::DataDir(), L"sendto-sandbox")};
    // A sandbox run touches only the sandbox: the user's own classes root and
    // Send To folder are a real run's to clean.
    if (!Targets().Sandbox) {
        // The user's own places go to the front: a real run gets two roots and two folders, a
        // sandbox run one of each. The Send To folder is looked up only here, so a sandbox run
        // does not depend on it.
        roots.insert(roots.begin(), L"Software\\Classes");
        sendTo.insert(sendTo.begin(), SendToFolder());
    }
    Core::Tools::ExplorerVerbs::Undo(entry, Native::Tweaks::NativeRegistry::Instance(), roots, sendTo);
}

// The same power object is handed over in both branches; a given system replaces only the system
// argument.
void NativeChangeApplier::UndoPowerScheme(const PowerSchemeSwitched& entry) const {
    Core::Tweaks::IPowerAccess& power = PowerAccess();
    if (settings_.GameModeSystem) {
        Game::GameModeActions::UndoScheme(entry, *settings_.GameModeSystem, &power);
        return;
    }
    // Kept in a local so that the system, and the log callback it was given, last through the call
    // below.
    const auto system = Game::GameModeActions::RealSystem([this](std::wstring_view line) { Log(line); }, &power);
    Game::GameModeActions::UndoScheme(entry, *system, &power);
}

}  // namespace Veltrane::Native::Shell
