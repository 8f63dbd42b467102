#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "Veltrane.Setup/SetupFlow.h"
#include "Veltrane.Setup/SetupTexts.h"
#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Diagnostics/AppLog.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/DataFolderMigration.h"
#include "core/Install/InstallPlan.h"
#include "core/Install/LegacyInstallCleanup.h"
#include "core/Journal/JournalDescriber.h"
#include "core/Settings/SettingsStore.h"
#include "core/Text/Tx.h"
#include "native/Install/FastSearchStep.h"
#include "native/Install/InstallProbe.h"
#include "native/Install/Installer.h"
#include "native/Shell/NativeChangeApplier.h"
#include "native/Shell/ShellInstance.h"

namespace Veltrane::Setup {
namespace {

using namespace Core;
using Core::Install::DataFolderMigration;
using Core::Install::DataFolderMigrationResult;
using Core::Install::DataFolderMove;
using Core::Install::InstallStep;
using Core::Journal::ChangeJournal;
using Core::Journal::JournalDescriber;
using Core::Settings::SettingsStore;
using Core::Settings::ShellSettings;
using Core::Strings::Join;
using Core::Text::Tx;
using Native::Shell::NativeChangeApplier;
using Native::Shell::RunningProcess;
using Native::Shell::ShellInstance;

constexpr int ShellCloseWaitMs = 5000;
constexpr int ProcessStopWaitMs = 5000;
// Five tries have four pauses between them, so a folder that stays locked costs 4 x 400 = 1600 ms
// of waiting, besides the time of the tries themselves.
constexpr int DataMoveTries = 5;
constexpr std::chrono::milliseconds DataMovePause{400};

std::wstring Quote(std::wstring_view text) { return L"\"" + std::wstring(text) + L"\""; }

// The setup's applier: the setup log, the tray key, no elevated runners, the run's targets.
NativeChangeApplier SetupApplier(const Install::InstallTargets& targets) {
    return NativeChangeApplier({.LogPath = Diagnostics::AppLog::SetupLogName,
                                .TrayKeyRoot = std::wstring(SetupFlow::TrayKeyRoot),
                                .DryRun = false})
        .WithInstallTargets(targets);
}

// The names of the survivors for the user: file names (the id where a path has none), each once.
std::vector<std::wstring> SurvivorNames(const std::vector<RunningProcess>& survivors) {
    // Two processes running x.exe from different folders give one entry, x.exe. A process with no
    // known path and the id 4120 gives 4120. The order is that of first appearance.
    std::vector<std::wstring> names;
    for (const auto& process : survivors) {
        std::wstring name = process.ImagePath ? std::wstring(Paths::FileName(*process.ImagePath)) : std::wstring();
        if (name.empty()) name = std::to_wstring(process.Id);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

// Unlike SurvivorNames this keeps duplicates: the same file name in two subfolders is listed
// twice.
std::wstring FileNamesOf(const std::vector<std::wstring>& paths) {
    std::vector<std::wstring> names;
    for (const auto& path : paths) names.emplace_back(Paths::FileName(path));
    return Join(names, L"; ");
}

// The state of one install call.
struct InstallRun {
    // Holds the context by reference, so a run must not outlive the Install call that made it.
    explicit InstallRun(SetupFlow::Context& c) : context(c) {}

    SetupFlow::Context& context;
    std::unique_ptr<ChangeJournal> journal;
    std::optional<std::wstring> fastSearchNote;
    std::optional<std::wstring> legacyNote;
    std::optional<std::wstring> roomsNote;
    std::optional<std::wstring> mergeNote;
    // Unexpected failures of the work after the point of no return.
    std::vector<std::wstring> lateNotes;
    // Stays false here: this setup never plans the identity step.
    bool identityDone = false;
    // The two flags tell the code after the installer whether the start step's callback has
    // already done this work, so that it happens once with or without that step.
    bool legacyDone = false;
    bool roomsDone = false;
    // Set only when the whole folder was moved. While it is empty, MoveDataFolderBack does
    // nothing.
    std::optional<std::wstring> movedLegacyDataDir;

    void Log(std::wstring_view line) const { SetupFlow::Log(context, line); }

    // A data folder this call moved goes back to its old place, once.
    void MoveDataFolderBack() {
        if (!movedLegacyDataDir) return;
        // The value is taken out before the move is tried, so a second call does nothing. This
        // matters when an error escapes after the rollback branch has already moved the folder and
        // the outer catch calls again.
        const std::wstring legacy = *std::exchange(movedLegacyDataDir, std::nullopt);
        // A folder that stands at the old place again is left alone; the data then stays where it
        // is.
        if (Files::DirectoryExists(legacy)) return;
        try {
            const std::wstring dataDir = Diagnostics::AppPaths::DataDir();
            // With no flags MoveFileExW neither replaces an existing target nor copies to another
            // volume, so the folder moves as a whole or not at all.
            if (!::MoveFileExW(dataDir.c_str(), legacy.c_str(), 0)) ThrowLastError(L"move " + dataDir + L" back to " + legacy);
            Diagnostics::AppPaths::Refresh();
        } catch (const std::exception& e) {
            if (!IsIoOrAccess(e)) throw;
            Log(L"data folder: could not be moved back: " + MessageOf(e));
        }
    }

    // Once the install stands, a failure of what follows is a note and a log line, never a failed install.
    template <class Work>
    void AfterInstall(std::wstring_view what, Work&& work) {
        // Catches everything, because an exception that got out of here would reach Install's
        // outer catch, which moves the data folder back under a finished install.
        try {
            work();
        } catch (...) {
            const CaughtError error = DescribeCurrentException();
            // The note names the piece of work, the error type and the message, in the form
            // StartShell: type: message.
            const std::wstring note = std::wstring(what) + L": " + error.TypeName + L": " + error.Message;
            Log(L"after the install: " + note);
            lateNotes.push_back(note);
        }
    }

    void RemoveLegacy() {
        // The flag is set before the work, so a removal that fails is not tried a second time
        // after the installer returns. The journal must be open by now, since it is dereferenced
        // below.
        legacyDone = true;
        AfterInstall(L"RemoveLegacyPieces", [&] { legacyNote = SetupFlow::RemoveLegacyPieces(context, *journal); });
    }
    void PlaceRooms() {
        roomsDone = true;
        AfterInstall(L"PlaceRoomsPack", [&] {
            // The hook may be empty; then there is no rooms note and the work still counts as
            // done.
            if (context.RunHooks.PlaceRoomsPack) roomsNote = context.RunHooks.PlaceRoomsPack(context);
        });
    }
};

}  // namespace

SetupFlow::Outcome SetupFlow::Outcome::Failed(std::wstring text) {
    Outcome outcome;
    outcome.Ok = false;
    // The text is copied into the lines first, because the next statement moves it away.
    outcome.Lines = {text};
    outcome.Text = std::move(text);
    return outcome;
}

std::wstring SetupFlow::Outcome::ToString() const {
    return L"Outcome { Ok = " + std::wstring(Ok ? L"True" : L"False") + L", Text = " + Text + L", Lines = [" +
           Join(Lines, L", ") + L"] }";
}

SetupFlow::Outcome SetupFlow::Install(Context& context, bool identityRequested, bool fastSearchWanted) {
    InstallRun run(context);
    const auto& targets = context.Targets;

    // 1. The running shell, asked by its window class; never ended by force.
    if (!targets.Sandbox) {
        if (!ShellInstance::QuitByClass(L"Kestrin.Host", ShellCloseWaitMs) ||
            !ShellInstance::QuitByClass(L"QVRN.Host", ShellCloseWaitMs)) {
            run.Log(L"the running shell did not close");
            return Outcome::Failed(Tx::Get(L"setup.text.shellStillRunning"));
        }
    }
    // 2, 3. The product's other programs under both install folders.
    std::vector<RunningProcess> survivors = ShellInstance::StopUnder(targets.InstallDir, ProcessStopWaitMs);
    for (auto& process : ShellInstance::StopUnder(context.LegacyTargets.InstallDir, ProcessStopWaitMs))
        survivors.push_back(std::move(process));
    if (!survivors.empty()) {
        std::vector<std::wstring> listed;
        for (const auto& process : survivors) listed.push_back(process.ToString());
        run.Log(L"processes running from the folder did not close: " + Join(listed, L", "));
        const bool shell = std::any_of(survivors.begin(), survivors.end(),
                                       [](const RunningProcess& p) { return ShellInstance::IsShell(p.ImagePath); });
        return Outcome::Failed(shell ? Tx::Get(L"setup.text.shellStillRunning")
                                     : SetupTexts::ProcessesStillRunning(SurvivorNames(survivors)));
    }

    // 4. The previous generation's data folder.
    const auto overrideDir = Environment::Get(Diagnostics::AppPaths::DataDirVariable);
    const std::wstring localAppData = Diagnostics::AppPaths::LocalAppData();
    const std::wstring legacyData = Paths::Combine(localAppData, DataFolderMigration::LegacyFolderName);
    const std::wstring currentData = Paths::Combine(localAppData, DataFolderMigration::CurrentFolderName);
    if (!targets.Sandbox && (!overrideDir || Strings::IsBlank(*overrideDir))) {
        try {
            const DataFolderMigrationResult moved = MoveDataFolder(legacyData, currentData);
            Diagnostics::AppPaths::Refresh();
            if (moved.Done == DataFolderMove::Move || moved.Done == DataFolderMove::Merge) {
                if (moved.Done == DataFolderMove::Move) run.movedLegacyDataDir = legacyData;
                std::wstring line = L"data folder: " + std::wstring(moved.Done == DataFolderMove::Move ? L"Move" : L"Merge") +
                                    L" " + legacyData + L" -> " + currentData;
                const auto keptBoth = moved.KeptBoth();
                if (!keptBoth.empty()) line += L"; both copies kept: " + Join(keptBoth, L", ");
                if (!moved.KeptInLegacy.empty()) line += L"; kept in the old folder: " + Join(moved.KeptInLegacy, L", ");
                run.Log(line);
                if (!keptBoth.empty() || !moved.KeptInLegacy.empty()) {
                    std::vector<std::wstring> kept = keptBoth;
                    kept.insert(kept.end(), moved.KeptInLegacy.begin(), moved.KeptInLegacy.end());
                    run.mergeNote = Tx::Format(L"setup.migrate.mergeKept", FileNamesOf(kept), currentData);
                }
            }
        } catch (const std::exception& e) {
            if (!IsIoOrAccess(e)) throw;
            Diagnostics::AppPaths::Refresh();
            run.Log(L"data folder: the move failed: " + MessageOf(e));
            return Outcome::Failed(Tx::Format(L"setup.migrate.dataMoveFailed", legacyData, MessageOf(e)));
        }
    }

    const auto afterMove = [&]() -> Outcome {
        // 5. The writable journal, the install as it stands now, the plan.
        run.journal = OpenJournal(false);
        const auto probe = Native::Install::InstallProbe::Read(targets, *run.journal);
        std::vector<InstallStep> steps = Plan(context, probe, identityRequested, fastSearchWanted);

        // 6, 7. The fast file search step, dropped when the service already
        // stands at this build or when a version stands that is not ours to update.
        std::unique_ptr<Native::Install::FastSearchStep> fastSearch;
        if (std::any_of(steps.begin(), steps.end(),
                        [](const InstallStep& s) { return s.Is<Install::EnableFastSearch>(); }))
            fastSearch = NewFastSearch(context, *run.journal);
        if (fastSearch) {
            if (context.LegacyKeepsService) fastSearch->ReplacesOld = true;
            if (fastSearch->AlreadyInstalled()) {
                run.Log(L"the fast file search service is already installed at this version; no administrator "
                        L"permission will be asked");
                fastSearch.reset();
            } else if (fastSearch->UpdatesOwnService()) {
                run.Log(L"the fast file search service stands at another build of this version; it is updated in place "
                        L"(one administrator prompt)");
            } else if (fastSearch->OtherVersionStands()) {
                run.fastSearchNote = Tx::Get(L"setup.fastSearch.otherVersion");
                run.Log(*run.fastSearchNote);
                fastSearch.reset();
            }
        }

        // 7. Whether the step's script rides in the identity trust script (1) or asks on its own (2).
        const int elevation =
            Install::FastSearchPlan::Decide(fastSearch != nullptr, targets.Sandbox, context.IdentityOffer, identityRequested);

        // 8, 9. The installer, rolling back through the change applier before the point of no return.
        NativeChangeApplier applier = SetupApplier(targets);
        const Native::Install::Installer installer(Native::Install::ShellRegistrations::Native());
        const Install::InstallResult result = installer.Run(
            steps, run.journal.get(), context.Payload.get(), &applier,
            // Never reached in this setup: with no identity offered, the plan holds no identity step.
            [&](const std::wstring& shell) {
                return EnableIdentityAsync(*run.journal, Paths::Parent(shell), elevation == 1 ? fastSearch.get() : nullptr)
                    .Then([&run](const Threading::Task<std::optional<std::wstring>>& done) {
                        auto note = done.Get();
                        if (!note) run.identityDone = true;
                        return note;
                    });
            },
            [&](const std::wstring&) {
                return fastSearch ? fastSearch->FinishAsync() : Threading::FromResult(run.fastSearchNote);
            },
            [&](const std::wstring& shell) -> std::optional<std::wstring> {
                run.RemoveLegacy();
                run.PlaceRooms();
                std::optional<std::wstring> error;
                run.AfterInstall(L"StartShell", [&] { error = StartShell(shell); });
                return error;
            },
            [&](const std::wstring& line) { run.Log(line); }, false);

        if (result.Ok) {
            // 10. The same order with or without a start step; the shell starts only in that step.
            if (!run.legacyDone) run.RemoveLegacy();
            if (!run.roomsDone) run.PlaceRooms();
            std::vector<std::wstring> lines = result.Notes;
            for (const auto* note : {&run.legacyNote, &run.mergeNote, &run.roomsNote})
                if (*note) lines.push_back(**note);
            lines.insert(lines.end(), run.lateNotes.begin(), run.lateNotes.end());
            const bool identityPlanned = std::any_of(
                steps.begin(), steps.end(), [](const InstallStep& s) { return s.Is<Install::EnableIdentity>(); });
            Outcome outcome;
            outcome.Ok = true;
            outcome.Text = SetupTexts::SuccessContent(lines, identityPlanned && !run.identityDone);
            outcome.Lines = std::move(lines);
            return outcome;
        }

        // 11. Rolled back: a data folder this call moved goes back to its old place.
        run.MoveDataFolderBack();
        return Outcome::Failed(SetupTexts::FailureContent(result.FailedStep.value_or(L"?"), result.Error.value_or(L"?"),
                                                          result.Rollback && result.Rollback->Ok()));
    };
    try {
        return afterMove();
    } catch (...) {
        // An error that escapes still puts a data folder this call moved back in its place.
        run.MoveDataFolderBack();
        throw;
    }
}

// Only input/output and access errors are tried again, as a program that is just closing may still
// hold a file. The fifth failure, or any other error, goes to the caller unchanged.
DataFolderMigrationResult SetupFlow::MoveDataFolder(const std::wstring& legacy, const std::wstring& current) {
    for (int attempt = 1;; ++attempt) {
        try {
            return DataFolderMigration::Run(legacy, current);
        } catch (const std::exception& e) {
            if (!IsIoOrAccess(e) || attempt >= DataMoveTries) throw;
        }
        std::this_thread::sleep_for(DataMovePause);
    }
}

std::optional<std::wstring> SetupFlow::RemoveLegacyPieces(Context& context, ChangeJournal& journal) {
    // Only pending journal records that match the old generation's targets are picked. With none
    // there is nothing to undo, and no applier is made.
    const auto picked = Install::LegacyInstallCleanup::Records(journal.Pending(), context.LegacyTargets);
    if (picked.empty()) return std::nullopt;
    NativeChangeApplier applier = SetupApplier(context.Targets);
    std::vector<std::wstring> leftovers;
    // Each record is undone on its own, so one that fails is logged and listed while the rest are
    // still tried.
    for (const auto& entry : picked) {
        const auto report = journal.UndoOne(entry, applier);
        const std::wstring description = JournalDescriber::Describe(entry);
        if (report.Ok()) {
            Log(context, L"previous version: removed: " + description);
            continue;
        }
        const auto failures = Journal::Elements(report.Failed);
        // The reason is the first failed element's error. With no failed element it is the store's
        // error, and a question mark if that is missing too.
        const std::wstring why = !failures.empty() ? failures[0].Error : report.StoreError.value_or(L"?");
        Log(context, L"previous version: left: " + description + L": " + why);
        leftovers.push_back(description);
    }
    if (leftovers.empty()) return std::nullopt;
    return Tx::Format(L"setup.migrate.leftovers", Join(leftovers, L"; "));
}

std::optional<std::wstring> SetupFlow::StartShell(const std::wstring& program) {
    try {
        const std::wstring full = Paths::FullPath(program);
        const std::wstring folder = Paths::Parent(full);
        // The shell must not inherit a data folder override from the setup's environment, so the
        // variable is taken out of the block it gets.
        std::wstring environment = Environment::BlockWithout(Diagnostics::AppPaths::DataDirVariable);
        // The quotes keep a path with spaces together as the first argument. The string must be
        // writable, because CreateProcessW may change the command line buffer in place.
        std::wstring commandLine = Quote(full);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // The program is named on its own, so no search path or shell association takes part.
        if (!::CreateProcessW(full.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                              environment.data(), folder.c_str(), &startup, &process))
            ThrowLastError(L"start " + full);
        // Both handles belong to the caller of CreateProcessW. Closing them on return does not end
        // the new process.
        UniqueHandle processHandle(process.hProcess);
        UniqueHandle threadHandle(process.hThread);
        if (!processHandle) return L"Process.Start returned no process";
        return std::nullopt;
    } catch (const IoError& e) {
        // These three error types become a returned text. Others escape to the caller; in Install
        // that is AfterInstall, which turns them into a late note.
        return e.Message();
    } catch (const AccessDeniedError& e) {
        return e.Message();
    } catch (const InvalidOperationError& e) {
        return e.Message();
    }
}

namespace {

// Load for update, copy with one member changed, save; an existing file
// that cannot be read is never replaced. Input/output and access failures
// are logged; after the install (afterInstall) every failure is, so a
// settings write never undoes a finished install's success.
template <class Change>
void WriteSetting(const std::function<void(std::wstring_view)>& log, bool afterInstall, Change change,
                  const std::wstring& successLine, const std::wstring& failurePrefix) {
    try {
        const SettingsStore store(Paths::Combine(Diagnostics::AppPaths::DataDir(), SettingsStore::FileName));
        const auto loaded = store.LoadForUpdate();
        if (loaded.Unreadable) {
            log(failurePrefix + L"the existing settings file could not be read, so it was left as it is");
            return;
        }
        // The change receives the loaded settings and returns the version to save. The success
        // line is logged only after the save has returned.
        store.Save(change(loaded.Settings));
        log(successLine);
    } catch (const std::exception& e) {
        // With afterInstall false, an unexpected error is thrown on; with true, it is only logged.
        // Input/output and access errors are logged in both cases.
        if (!IsIoOrAccess(e) && !afterInstall) throw;
        // An unexpected error gets its type name in front, since its message alone may say little;
        // an input/output message stands without it.
        log(failurePrefix + (IsIoOrAccess(e) ? MessageOf(e) : TypeNameOf(e) + L": " + MessageOf(e)));
    }
}

}  // namespace

// Passes false for afterInstall, so only input/output and access failures are swallowed and any
// other error reaches the caller.
void SetupFlow::RecordLanguage(Context& context, std::wstring_view language) {
    const std::wstring code(language);
    WriteSetting([&](std::wstring_view line) { Log(context, line); }, false,
                 [&](const ShellSettings& s) { return s.WithLanguage(code); }, L"language: " + code + L" chosen in setup",
                 L"settings.json not written (language): ");
}

// Passes true for afterInstall, so a failed write of any standard exception type ends as a log
// line.
void SetupFlow::RecordUpdateCheckOff(Context& context) {
    WriteSetting([&](std::wstring_view line) { Log(context, line); }, true,
                 [](const ShellSettings& s) { return s.WithUpdateCheckOff(true); }, L"update check: off chosen in setup",
                 L"settings.json not written (update check): ");
}

int SetupFlow::QuietRun(Context& context) {
    // This setup offers no identity, so a wish for it is only logged.
    if (context.Args.Identity == true && !context.IdentityOffered())
        Log(context, L"identity was requested but is not offered in this setup: " + Tx::Get(L"setup.text.identityMissing"));
    // Both the offer and the argument are needed; an argument that was not given counts as no.
    const bool identity = context.IdentityOffered() && context.Args.Identity.value_or(false);
    const Outcome outcome = Install(context, identity, context.FastSearchWanted());
    // A failed outcome carries its text as its one line, so this loop logs the reason for a stop
    // as well as the notes of a success.
    for (const auto& line : outcome.Lines) Log(context, line);
    return outcome.Ok ? ExitOk : ExitStopped;
}

void SetupFlow::RecordRoomsChoice(Context& context, std::optional<bool> skipped) {
    // No choice, or the choice already saved, writes nothing. With false saved, a false returns
    // here, while a true is stored and logged as without.
    if (!skipped || *skipped == context.SavedRoomsSkipped) return;
    WriteSetting([&](std::wstring_view line) { Log(context, line); }, true,
                 [&](const ShellSettings& s) { return s.WithRoomsPackSkipped(*skipped); },
                 std::wstring(L"voice rooms: ") + (*skipped ? L"without" : L"with") + L" chosen in setup",
                 L"settings.json not written (voice rooms): ");
}

}  // namespace Veltrane::Setup
