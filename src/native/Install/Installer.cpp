#include "native/Install/Installer.h"

#include <windows.h>

#include <map>
#include <memory>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/InstallPlan.h"
#include "core/Text/Tx.h"
#include "native/Install/AutostartRegistry.h"
#include "native/Install/RegistryKeySnapshot.h"
#include "native/Install/ShellLinks.h"
#include "native/Install/UninstallRegistry.h"
#include "native/Install/UserRegistry.h"
#include "native/Tweaks/NativeRegistry.h"

namespace Veltrane::Native::Install {

using namespace Core::Install;
using Core::Guid;
using Core::Journal::ChangeJournal;
using Core::Journal::InstallFolderCreated;
using Core::Journal::JournalEntry;
using Core::Journal::NoUndo;
using Core::Journal::RestoreReport;
using Core::Journal::UninstallEntryRegistered;
using Core::Text::Tx;

struct Installer::RunState {
    ChangeJournal& journal;
    const IPayload& payload;
    Core::Journal::IChangeApplier& applier;
    const IdentityCallback& enableIdentity;
    const FastSearchCallback& enableFastSearch;
    const StartCallback& startShell;
    const Log& log;
    const PayloadLay::StepObserver& stepObserver;

    // The journal entries this run recorded, by id.
    std::map<Guid, JournalEntry> recorded;
    // Folders and HKCU keys this run created on the way to what it made,
    // outermost first; a rollback removes those that are empty again.
    struct Place {
        bool Key = false;
        std::wstring Path;
    };
    std::vector<Place> created;
    std::vector<std::wstring> notes;
    std::unique_ptr<PayloadLay> lay;
    bool noReturn = false;
    // The Apps entry as it was before this run wrote over an entry that an
    // earlier run recorded: no entry of this run covers that write.
    std::optional<RegistryKeySnapshot> appsBefore;
};

namespace {

std::wstring ForeignList(const std::vector<std::wstring>& names) {
    std::wstring list;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) list += (i ? L", " : L"") + names[i];
    if (names.size() > 3) list += L", \u2026";
    return list;
}

void RequireTarget(const std::wstring& target) {
    if (!Core::Files::FileExists(target))
        throw Core::IoError(Tx::Format(L"setup.install.shortcutTargetMissing", target), ERROR_FILE_NOT_FOUND);
}

// A shortcut written into a folder that is a link lands in another place,
// where its undo would refuse to follow: none is written there.
void RefuseLinkedShortcutFolder(const InstallStep& step) {
    const std::wstring* path = nullptr;
    if (const auto* shortcut = step.As<CreateShortcut>()) path = &shortcut->Path;
    if (const auto* uninstall = step.As<CreateUninstallShortcut>()) path = &uninstall->Path;
    if (!path) return;
    const std::wstring folder = Core::Paths::Parent(Core::Paths::Normalize(*path));
    if (Core::Files::IsReachedThroughLink(*path, folder))
        throw InstallRefusedError(Tx::Format(L"setup.install.shortcutFolderLink", folder));
}

// The folder and its parents that do not exist yet, outermost first.
std::vector<std::wstring> MissingFolders(const std::wstring& folder) {
    std::vector<std::wstring> missing;
    for (std::wstring at = Core::Paths::Normalize(folder); !at.empty() && !Core::Files::OwnAttributes(at);) {
        missing.insert(missing.begin(), at);
        std::wstring parent = Core::Paths::Parent(at);
        if (parent.size() >= at.size()) break;
        at = std::move(parent);
    }
    return missing;
}

// The HKCU key and its parents that do not exist yet, outermost first.
std::vector<std::wstring> MissingKeys(std::wstring_view key) {
    std::vector<std::wstring> missing;
    for (std::wstring at(key); !at.empty() && !UserRegistry::KeyExists(at);) {
        missing.insert(missing.begin(), at);
        const std::size_t cut = at.find_last_of(L'\\');
        if (cut == std::wstring::npos) break;
        at.resize(cut);
    }
    return missing;
}

// The last pending entry for the folder, when it was created (not adopted) by an earlier run.
std::optional<Guid> PendingMarkerId(ChangeJournal& journal, const std::wstring& folder) {
    std::optional<Guid> id;
    for (const JournalEntry& entry : journal.Pending())
        if (const auto* created = entry.As<InstallFolderCreated>(); created && InstallPlan::SamePath(created->Path, folder))
            id = created->Adopted ? std::nullopt : std::optional<Guid>(created->Id);
    return id;
}

// The earlier run's record of this Apps entry: the last pending one for the key.
std::optional<JournalEntry> ReusedAppsEntry(ChangeJournal& journal, const std::wstring& keyPath) {
    std::optional<JournalEntry> found;
    for (const JournalEntry& entry : journal.Pending())
        if (const auto* apps = entry.As<UninstallEntryRegistered>(); apps && InstallPlan::SameKey(apps->KeyPath, keyPath))
            found = entry;
    return found;
}

}  // namespace

ShellRegistrations ShellRegistrations::Native() {
    return ShellRegistrations{
        .WriteUninstallEntry = [](const std::wstring& keyPath,
                                  const UninstallInfo& info) { UninstallRegistry::Write(keyPath, info); },
        .CreateShortcut =
            [](const std::wstring& path, const std::wstring& target, const std::wstring& workingDir,
               const std::wstring& description, const std::wstring& iconPath,
               const std::optional<std::wstring>& arguments) {
                ShellLinks::Create(path, target, workingDir, description, iconPath, arguments);
            },
        .WriteAutostart = [](const std::wstring& runKey, const std::wstring& valueName,
                             const std::wstring& command) { AutostartRegistry::Write(runKey, valueName, command); },
        .WriteFolderMarker = [](const std::wstring& folder, const Guid& id) { InstallFolders::WriteMarker(folder, id); },
    };
}

void Installer::WriteMarker(const std::wstring& folder, const Guid& id) const {
    if (shell_.WriteFolderMarker)
        shell_.WriteFolderMarker(folder, id);
    else
        InstallFolders::WriteMarker(folder, id);
}

InstallResult Installer::Run(const std::vector<InstallStep>& steps, ChangeJournal* journal, const IPayload* payload,
                             Core::Journal::IChangeApplier* applier, const IdentityCallback& enableIdentity,
                             const FastSearchCallback& enableFastSearch, const StartCallback& startShell, const Log& log,
                             bool dryRun, const PayloadLay::StepObserver& stepObserver) const {
    if (!log) throw Core::ArgumentNullError(L"log");
    if (dryRun) {
        for (const InstallStep& step : steps) log(InstallSteps::Describe(step));
        return InstallResult{.Ok = true};
    }
    if (!journal) throw Core::ArgumentNullError(L"journal");
    if (!payload) throw Core::ArgumentNullError(L"payload");
    if (!applier) throw Core::ArgumentNullError(L"applier");
    if (!enableIdentity) throw Core::ArgumentNullError(L"enableIdentity");
    if (!enableFastSearch) throw Core::ArgumentNullError(L"enableFastSearch");
    if (!startShell) throw Core::ArgumentNullError(L"startShell");

    RunState state{*journal, *payload, *applier, enableIdentity, enableFastSearch, startShell, log, stepObserver};
    for (const InstallStep& step : steps) {
        log(InstallSteps::Describe(step));
        try {
            RunStep(step, state);
            if (step.Is<WriteAutostart>()) {
                state.noReturn = true;
                state.appsBefore.reset();
                if (state.lay) {
                    auto lay = std::move(state.lay);
                    lay->Commit();
                }
            }
        } catch (...) {
            const Core::CaughtError caught = Core::DescribeCurrentException();
            if (!state.noReturn) return RollBack(step.TypeName(), caught.Message, state);
            Note(state, step.TypeName(), caught.Message);
        }
    }
    if (state.lay) {
        // A plan without an autostart step: the end of the plan is its point of no return.
        auto lay = std::move(state.lay);
        try {
            lay->Commit();
        } catch (...) {
            Note(state, CopyPayload::TypeName, Core::DescribeCurrentException().Message);
        }
    }
    return InstallResult{.Ok = true, .Notes = state.notes};
}

void Installer::RunStep(const InstallStep& step, RunState& state) const {
    if (step.Is<EnableIdentity>() || step.Is<EnableFastSearch>() || step.Is<StartShell>()) {
        if (const std::optional<std::wstring> note = AfterNoReturn(step, state)) Note(state, step.TypeName(), *note);
    } else if (const auto* folder = step.As<CreateFolder>()) {
        CreateFolderStep(*folder, state);
    } else if (const auto* copy = step.As<CopyPayload>()) {
        state.lay = PayloadLay::Stage(copy->InstallDir, state.payload, state.log);
        state.lay->SetStepObserver(state.stepObserver);
        state.lay->SwapIn();
    } else {
        RefuseLinkedShortcutFolder(step);
        if (const std::optional<JournalEntry> entry = step.Entry()) Record(*entry, state);
        Apply(step, state);
    }
}

void Installer::CreateFolderStep(const CreateFolder& step, RunState& state) const {
    const std::wstring& folder = step.Path;
    const std::optional<std::uint32_t> existing = Core::Files::OwnAttributes(folder);
    // A link (or a file) in the folder's place leads somewhere that is not ours: also an
    // earlier run's folder is checked again, since what it is now decides where we write.
    if (existing && (!(*existing & FILE_ATTRIBUTE_DIRECTORY) || (*existing & FILE_ATTRIBUTE_REPARSE_POINT)))
        throw InstallRefusedError(Tx::Format(L"setup.install.foreign", folder, ForeignList({folder})));
    if (step.Entry && existing) {
        const std::vector<std::wstring> foreign = InstallFolders::ForeignEntries(folder);
        if (!foreign.empty())
            throw InstallRefusedError(Tx::Format(L"setup.install.foreign", folder, ForeignList(foreign)));
        InstallFolderCreated adopted = *step.Entry;
        adopted.Adopted = true;
        Record(adopted, state);
        state.log(L"adopted the existing folder (only our own files are deleted): " + folder);
        return;
    }
    if (step.Entry) {
        NoteCreated(false, MissingFolders(Core::Paths::Parent(Core::Paths::Normalize(folder))), state);
        Record(*step.Entry, state);
        Core::Files::CreateDirectories(folder);
        if (!Core::Files::List(folder).empty()) {
            // Something else made or filled it meanwhile: not ours to claim.
            NoUndo forget;
            state.journal.UndoOne(step.Entry->Id, forget);
            state.recorded.erase(step.Entry->Id);
            throw InstallRefusedError(Tx::Format(L"setup.install.folderRaced", folder));
        }
        try {
            WriteMarker(folder, step.Entry->Id);
        } catch (...) {
            ForgetUnmarkedFolder(folder, step.Entry->Id, state);
            throw;
        }
        return;
    }
    const std::optional<Guid> markerId = PendingMarkerId(state.journal, folder);
    if (!existing) {
        NoteCreated(false, MissingFolders(Core::Paths::Parent(Core::Paths::Normalize(folder))), state);
        Core::Files::CreateDirectories(folder);
        if (markerId) WriteMarker(folder, *markerId);
        return;
    }
    // An earlier run cut off at its marker write: while the folder holds only our own
    // entries, the marker is written again, or the folder could never be proven ours.
    if (markerId && InstallFolders::MarkerIsTorn(folder, *markerId) && InstallFolders::ForeignEntries(folder).empty()) {
        WriteMarker(folder, *markerId);
        state.log(L"wrote the install folder's marker again: " + folder);
    }
}

void Installer::ForgetUnmarkedFolder(const std::wstring& folder, const Guid& id, RunState& state) const {
    // What the failed write may have left is ours (a torn marker, its temporary
    // file); with it the folder goes, and the rollback finds nothing left.
    try {
        InstallFolders::DeleteOwnEntries(folder, std::nullopt);
        if (!Core::Files::OwnAttributes(folder)) return;
    } catch (const Core::IoError&) {
    } catch (const Core::AccessDeniedError&) {
    }
    // Something stays in it that is not provably ours: its record goes, the folder stays untouched.
    try {
        NoUndo forget;
        state.journal.UndoOne(id, forget);
        state.recorded.erase(id);
    } catch (const Core::IoError&) {
    } catch (const Core::AccessDeniedError&) {
    }
}

void Installer::NoteCreated(bool key, const std::vector<std::wstring>& paths, RunState& state) const {
    for (const std::wstring& path : paths) state.created.push_back({key, path});
}

void Installer::Record(const JournalEntry& entry, RunState& state) const {
    state.journal.Record(entry);
    state.recorded.insert_or_assign(entry.Id(), entry);
}

void Installer::Apply(const InstallStep& step, RunState& state) const {
    if (const auto* apps = step.As<WriteUninstallEntry>()) {
        if (!apps->Entry) state.appsBefore = RegistryKeySnapshot::Take(apps->KeyPath);
        NoteCreated(true, MissingKeys(apps->KeyPath), state);
        shell_.WriteUninstallEntry(apps->KeyPath, apps->Info);
    } else if (const auto* shortcut = step.As<CreateShortcut>()) {
        RequireTarget(shortcut->Target);
        NoteCreated(false, MissingFolders(Core::Paths::Parent(Core::Paths::FullPath(shortcut->Path))), state);
        shell_.CreateShortcut(shortcut->Path, shortcut->Target, shortcut->WorkingDir,
                              Tx::Get(L"setup.install.shortcutDescription"), shortcut->Target, std::nullopt);
    } else if (const auto* uninstall = step.As<CreateUninstallShortcut>()) {
        RequireTarget(uninstall->Target);
        NoteCreated(false, MissingFolders(Core::Paths::Parent(Core::Paths::FullPath(uninstall->Path))), state);
        shell_.CreateShortcut(uninstall->Path, uninstall->Target, uninstall->WorkingDir,
                              Tx::Get(L"setup.install.uninstallShortcutDescription"), uninstall->IconPath,
                              uninstall->Arguments);
    } else if (const auto* autostart = step.As<WriteAutostart>()) {
        NoteCreated(true, MissingKeys(autostart->RunKey), state);
        shell_.WriteAutostart(autostart->RunKey, autostart->ValueName, autostart->Command);
    } else {
        throw Core::NotSupportedError(L"Unknown install step: " + std::wstring(step.TypeName()));
    }
}

std::optional<std::wstring> Installer::AfterNoReturn(const InstallStep& step, RunState& state) const {
    const auto wait = [](const NoteTask& task) {
        if (!task.Valid()) throw Core::InvalidOperationError(L"The step's callback gave no task.");
        return task.Get();
    };
    if (const auto* identity = step.As<EnableIdentity>()) {
        const std::wstring shellExe = identity->ShellExe;
        return Core::Threading::StartTask([&] { return wait(state.enableIdentity(shellExe)); }).Get();
    }
    if (const auto* fastSearch = step.As<EnableFastSearch>()) {
        const std::wstring installDir = fastSearch->InstallDir;
        return Core::Threading::StartTask([&] { return wait(state.enableFastSearch(installDir)); }).Get();
    }
    return state.startShell(step.As<StartShell>()->ShellExe);
}

void Installer::Note(RunState& state, std::wstring_view stepType, const std::wstring& message) const {
    const std::wstring note = std::wstring(stepType) + L": " + message;
    state.notes.push_back(note);
    state.log(note);
}

void Installer::RemoveCreatedPlaces(RunState& state) const {
    // Innermost first; only what is empty again goes, and only what this run created.
    for (auto place = state.created.rbegin(); place != state.created.rend(); ++place) {
        try {
            if (place->Key) {
                Tweaks::NativeRegistry::Instance().DeleteKeyIfEmpty(Core::Tweaks::RegHive::CurrentUser, place->Path);
                continue;
            }
            const std::optional<std::uint32_t> own = Core::Files::OwnAttributes(place->Path);
            if (own && (*own & FILE_ATTRIBUTE_DIRECTORY) && !(*own & FILE_ATTRIBUTE_REPARSE_POINT) &&
                Core::Files::List(place->Path).empty())
                Core::Files::RemoveItself(place->Path);
        } catch (const Core::IoError&) {
        } catch (const Core::AccessDeniedError&) {
        }
    }
    state.created.clear();
}

InstallResult Installer::RollBack(std::wstring_view stepType, const std::wstring& error, RunState& state) const {
    state.log(std::wstring(stepType) + L": failed: " + error + L"; undoing what this setup did");

    std::vector<std::wstring> payloadProblems;
    if (state.lay) {
        payloadProblems = state.lay->Restore();
        for (const std::wstring& line : state.lay->Unlogged()) state.log(line);
    }

    std::optional<std::wstring> appsProblem;
    if (state.appsBefore) {
        try {
            state.appsBefore->PutBack();
        } catch (const Core::IoError& failure) {
            appsProblem = failure.Message();
        } catch (const Core::AccessDeniedError& failure) {
            appsProblem = failure.Message();
        }
    }

    RestoreReport report;
    try {
        std::set<Guid> pending;
        for (const JournalEntry& entry : state.journal.Pending()) {
            pending.insert(entry.Id());
            const auto* folder = entry.As<InstallFolderCreated>();
            if (!folder || !folder->Adopted || !state.recorded.contains(folder->Id)) continue;
            // The folder existed before this run: only its record goes, and only
            // when the old files are all back.
            if (payloadProblems.empty()) {
                NoUndo forget;
                state.journal.UndoOne(folder->Id, forget);
            }
            state.recorded.erase(folder->Id);
        }
        report = state.journal.Restore(state.applier,
                                       [&](const JournalEntry& entry) { return state.recorded.contains(entry.Id()); });
        // A record of this run that the journal no longer shows was never offered for
        // undo (a journal read another way than it was written): its change may still stand.
        std::vector<RestoreReport::Failure> failed(Core::Journal::Elements(report.Failed).begin(),
                                                   Core::Journal::Elements(report.Failed).end());
        for (const auto& [id, entry] : state.recorded)
            if (!pending.contains(id))
                failed.push_back({entry, L"the journal no longer shows this entry, so it was not undone"});
        report.Failed = Core::Journal::MakeList(std::move(failed));
        if (report.StoreError && Core::Journal::Elements(report.Failed).empty()) {
            // Every change is undone; only the journal still lists what went, and the next
            // run reuses those entries.
            state.log(L"the journal could not be updated after the undo: " + *report.StoreError);
            report.StoreError.reset();
        }
    } catch (...) {
        // Nothing of this run could be undone: each of its entries stays, with this error.
        const std::wstring message = Core::DescribeCurrentException().Message;
        std::vector<RestoreReport::Failure> failed;
        for (const auto& [id, entry] : state.recorded) failed.push_back({entry, message});
        report = RestoreReport{.Undone = 0, .Failed = Core::Journal::MakeList(std::move(failed)), .StoreError = message};
    }
    if (!payloadProblems.empty() && report.Ok()) report.StoreError = payloadProblems.front();
    RemoveCreatedPlaces(state);

    if (appsProblem) {
        // Reported as a failed undo of the earlier run's Apps entry record, which stays pending.
        std::optional<JournalEntry> reused;
        try {
            reused = ReusedAppsEntry(state.journal, state.appsBefore->KeyPath());
        } catch (...) {
        }
        if (reused) {
            std::vector<RestoreReport::Failure> failed(Core::Journal::Elements(report.Failed).begin(),
                                                       Core::Journal::Elements(report.Failed).end());
            failed.push_back({*reused, *appsProblem});
            report.Failed = Core::Journal::MakeList(std::move(failed));
        } else {
            state.log(L"could not put the Apps entry back: " + *appsProblem);
        }
    }
    for (const RestoreReport::Failure& failure : Core::Journal::Elements(report.Failed))
        state.log(L"could not undo: " + std::wstring(failure.Entry.TypeName()) + L": " + failure.Error);

    return InstallResult{.Ok = false,
                         .FailedStep = std::wstring(stepType),
                         .Error = error,
                         .Rollback = report,
                         .Notes = state.notes};
}

}  // namespace Veltrane::Native::Install
