// Runs an install plan step by step, journal first: a step that carries a
// journal entry records it before it makes its change.
//
// The autostart step is the point of no return. Until it has succeeded, a
// failure stops the run and rolls back what this run did: the payload swap
// comes back from its numbered backups, the Apps entry values a reused
// record does not cover are put back, every journal entry this run
// recorded is undone through the caller's applier (an install folder that
// existed before the run is never removed; an entry the journal no longer
// shows counts as not undone), and the empty folders and keys this run made
// on the way are removed again. The install folder is refused when it is a
// link, also under a record an earlier run left. After it, the payload backups
// are deleted, and a failing later step (identity, fast file search,
// starting the shell) only adds a note.
//
// The install run calls Run once per install, on one thread; the identity
// and fast file search callbacks run on thread-pool threads while Run waits.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Common/Guid.h"
#include "core/Install/InstallResult.h"
#include "core/Install/InstallStep.h"
#include "core/Install/PayloadArchive.h"
#include "core/Install/PayloadLay.h"
#include "core/Install/UninstallInfo.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Threading/Task.h"

namespace Veltrane::Native::Install {

// The writes the installer makes through the shell registrations: the Apps
// entry, a shortcut and the sign-in autostart value, and the install
// folder's marker. Each either finishes or throws. The setup gives the
// Windows ones (Native); tests may give their own.
struct ShellRegistrations {
    // UninstallRegistry::Write, ShellLinks::Create, AutostartRegistry::Write
    // and InstallFolders::WriteMarker.
    static ShellRegistrations Native();

    // Creates or opens the key under HKEY_CURRENT_USER and writes the entry's values.
    std::function<void(const std::wstring& keyPath, const Core::Install::UninstallInfo& info)> WriteUninstallEntry;
    // Creates the link's folder when missing and saves the link.
    std::function<void(const std::wstring& path, const std::wstring& target, const std::wstring& workingDir,
                       const std::wstring& description, const std::wstring& iconPath,
                       const std::optional<std::wstring>& arguments)>
        CreateShortcut;
    // Creates or opens the key under HKEY_CURRENT_USER and sets the value as REG_SZ.
    std::function<void(const std::wstring& runKey, const std::wstring& valueName, const std::wstring& command)>
        WriteAutostart;
    // Writes the marker naming the folder's journal entry into the folder;
    // empty: InstallFolders::WriteMarker.
    std::function<void(const std::wstring& folder, const Core::Guid& id)> WriteFolderMarker;
};

class Installer {
public:
    using Log = std::function<void(const std::wstring& line)>;
    using NoteTask = Core::Threading::Task<std::optional<std::wstring>>;
    // Given the shell program's path.
    using IdentityCallback = std::function<NoteTask(const std::wstring& shellExe)>;
    // Given the install folder.
    using FastSearchCallback = std::function<NoteTask(const std::wstring& installDir)>;
    // Given the shell program's path; an error text, or none when it started.
    using StartCallback = std::function<std::optional<std::wstring>(const std::wstring& shellExe)>;

    explicit Installer(ShellRegistrations shell) : shell_(std::move(shell)) {}

    // Runs the plan. In a dry run only each step's line is logged and the
    // result is a success without notes; nothing else is looked at. An empty
    // log is an ArgumentNullError naming "log"; outside a dry run, so is a
    // missing journal, payload, applier, enableIdentity, enableFastSearch
    // or startShell. An error while putting the payload back ends the run
    // with that error.
    Core::Install::InstallResult Run(const std::vector<Core::Install::InstallStep>& steps,
                                     Core::Journal::ChangeJournal* journal, const Core::Install::IPayload* payload,
                                     Core::Journal::IChangeApplier* applier, const IdentityCallback& enableIdentity,
                                     const FastSearchCallback& enableFastSearch, const StartCallback& startShell,
                                     const Log& log, bool dryRun,
                                     const Core::Install::PayloadLay::StepObserver& stepObserver = {}) const;

private:
    struct RunState;

    void RunStep(const Core::Install::InstallStep& step, RunState& state) const;
    void CreateFolderStep(const Core::Install::CreateFolder& step, RunState& state) const;
    void WriteMarker(const std::wstring& folder, const Core::Guid& id) const;
    void ForgetUnmarkedFolder(const std::wstring& folder, const Core::Guid& id, RunState& state) const;
    void NoteCreated(bool key, const std::vector<std::wstring>& paths, RunState& state) const;
    void RemoveCreatedPlaces(RunState& state) const;
    void Record(const Core::Journal::JournalEntry& entry, RunState& state) const;
    void Apply(const Core::Install::InstallStep& step, RunState& state) const;
    std::optional<std::wstring> AfterNoReturn(const Core::Install::InstallStep& step, RunState& state) const;
    void Note(RunState& state, std::wstring_view stepType, const std::wstring& message) const;
    Core::Install::InstallResult RollBack(std::wstring_view stepType, const std::wstring& error, RunState& state) const;

    ShellRegistrations shell_;
};

}  // namespace Veltrane::Native::Install
