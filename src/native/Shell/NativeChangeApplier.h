// The change applier: undoes the system change of one journal entry of any
// kind, and refuses whatever is not provably the product's own.
//
// Before anything is touched, what an install entry names (the install
// folder, the Apps entry, the Start menu shortcut, the autostart value) is
// proved to belong to the current generation's install targets, else the
// previous generation's; a shortcut is also refused when it or its Start
// menu folder is a link, which would take the write or deletion elsewhere.
// With a sandbox's targets, Explorer verbs and Send To shortcuts are removed
// only from the sandbox's classes root and Send To folder, never the user's.
// A refusal is logged and thrown with a user text, so the journal keeps the
// entry. What was ours but has been changed by someone
// since is left in place with a log line, and the undo counts as done.
//
// The journal calls Undo outside its lock for a single undo and inside it
// during a restore; the applier never calls back into the journal. The
// settings are fixed when the applier is made; each Undo stands alone, so
// one applier may be used from any thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Health/IPowerModeAccess.h"
#include "core/Index/IndexServiceState.h"
#include "core/Install/InstallTargets.h"
#include "core/Journal/IChangeApplier.h"
#include "core/Journal/JournalEntry.h"
#include "core/Tweaks/IPowerAccess.h"
#include "native/Displays/DisplayConfigApi.h"
#include "native/Game/IGameModeSystem.h"
#include "native/Identity/PackageIdentity.h"
#include "native/Shell/TaskbarController.h"

namespace Veltrane::Native::Shell {

class NativeChangeApplier final : public Core::Journal::IChangeApplier {
public:
    // Removes a certificate from a machine-wide store with administrator
    // rights: none when done, else the error's text.
    using CertificateRemover = std::function<std::optional<std::wstring>(const Core::Journal::CertificateTrusted&)>;
    // Runs an elevated tweak-undo script: none when done, else the error's text.
    using TweakUndoRunner = std::function<std::optional<std::wstring>(const std::wstring& script)>;
    // Removes the file index service and reports what is left of it.
    using IndexServiceRemoverFunction = std::function<Core::Index::IndexServiceState()>;

    struct Settings {
        // The log file every line of this applier goes to (a name in the data
        // folder, or a full path).
        std::wstring LogPath;
        // The tray icon settings key under HKEY_CURRENT_USER.
        std::wstring TrayKeyRoot;
        CertificateRemover ElevatedCertificateRemover;
        TweakUndoRunner ElevatedTweakUndo;
        // The targets entries are proved against; none means the current
        // generation's real targets for the signed-in user.
        std::optional<Core::Install::InstallTargets> Targets;
        // Switches power plans back; none means the Windows power functions
        // (dry in test and sandbox runs).
        std::shared_ptr<Game::IGameModeSystem> GameModeSystem;
        // Refuse to apply saved display layouts.
        bool DryRun = false;
        // None: only observe both generations' services (the setup's choice).
        IndexServiceRemoverFunction IndexServiceRemover;
        // The package manager the undo of a package entry asks; none means Windows' own.
        std::shared_ptr<Identity::IPackageDeployment> PackageDeployment;
        // The rest of the system as the undos reach it, for hosts that stand in
        // for what a platform lacks; each one left empty is Windows' own (the
        // power functions, the taskbar windows and app-bar messages, the
        // display configuration). The setup leaves them empty.
        std::shared_ptr<Core::Tweaks::IPowerAccess> Power;
        std::shared_ptr<Core::Health::IPowerModeAccess> PowerMode;
        std::optional<TaskbarController> Taskbar;
        std::optional<Displays::DisplayConfigApi::Calls> DisplayCalls;
    };

    // The registry roots under HKEY_CURRENT_USER that sandbox and test runs use.
    static constexpr std::array<std::wstring_view, 3> SandboxRoots{
        L"Software\\Kestrin-sandbox", L"Software\\veltrane-sandbox", L"Software\\Kestrin-tests"};
    static constexpr std::wstring_view AppsKeyPrefix = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

    explicit NativeChangeApplier(Settings settings);

    const std::wstring& LogPath() const noexcept { return settings_.LogPath; }
    const std::wstring& TrayKeyRoot() const noexcept { return settings_.TrayKeyRoot; }
    const CertificateRemover& ElevatedCertificateRemover() const noexcept {
        return settings_.ElevatedCertificateRemover;
    }
    const TweakUndoRunner& ElevatedTweakUndo() const noexcept { return settings_.ElevatedTweakUndo; }
    const std::shared_ptr<Game::IGameModeSystem>& GameModeSystem() const noexcept { return settings_.GameModeSystem; }
    const IndexServiceRemoverFunction& IndexServiceRemover() const noexcept { return settings_.IndexServiceRemover; }
    bool DryRun() const noexcept { return settings_.DryRun; }
    // The targets given, or (computed on every read) the real targets of the
    // current generation below the user's application-data folders.
    Core::Install::InstallTargets Targets() const;

    // A copy whose targets are the given ones; every other setting is shared.
    NativeChangeApplier WithInstallTargets(const Core::Install::InstallTargets& targets) const;

    // Undoes the entry's change, or throws: a refusal (InvalidOperationError
    // with a user text) or a failure of the undo. Every kind has its undo.
    void Undo(const Core::Journal::JournalEntry& entry) override;

    // The path is a location of the targets' install folder (deep enough, no
    // reparse point) and is that folder itself.
    static bool IsInstallFolder(std::wstring_view path, const Core::Install::InstallTargets& targets);
    // The key is exactly the targets' Apps key (ignoring case), written
    // without a leading, trailing or doubled backslash, and has the form of
    // a real or sandboxed Apps key of the targets' brand.
    static bool IsUninstallKey(std::wstring_view key, const Core::Install::InstallTargets& targets);
    // Full paths without trailing backslashes, ignoring case; false for a
    // blank first path or a path that cannot be made full.
    static bool SamePath(std::wstring_view a, std::wstring_view b) noexcept;
    // The identity package of either generation: the name (ignoring case)
    // with its generation's publisher (exactly).
    static bool IsOurPackage(std::wstring_view name, std::wstring_view publisher) noexcept;

private:
    using TargetsTest = std::function<bool(const Core::Install::InstallTargets&)>;

    // The current targets when the test holds for them, else the previous
    // generation's when it holds for those, else the current ones.
    Core::Install::InstallTargets Pick(const TargetsTest& test) const;
    [[noreturn]] void Refuse(std::wstring_view logLine, std::wstring userText) const;
    void Log(std::wstring_view line) const;

    void UndoInstallFolder(const Core::Journal::InstallFolderCreated& entry) const;
    void UndoAppsEntry(const Core::Journal::UninstallEntryRegistered& entry) const;
    void UndoShortcut(const Core::Journal::ShortcutCreated& entry) const;
    void UndoAutostart(const Core::Journal::AutostartRegistered& entry) const;
    void UndoCertificate(const Core::Journal::CertificateTrusted& entry) const;
    void UndoPackage(const Core::Journal::PackageIdentityRegistered& entry) const;
    void UndoDisplayLayout(const Core::Journal::DisplayConfigChanged& entry) const;
    void UndoTweak(const Core::Journal::TweakApplied& entry) const;
    void UndoExplorerVerbs(const Core::Journal::ExplorerVerbsRegistered& entry) const;
    void UndoPowerScheme(const Core::Journal::PowerSchemeSwitched& entry) const;
    void UndoIndexService() const;
    Core::Tweaks::IPowerAccess& PowerAccess() const;
    Core::Health::IPowerModeAccess& PowerModeAccess() const;
    TaskbarController Taskbar() const;

    Settings settings_;
};

}  // namespace Veltrane::Native::Shell
