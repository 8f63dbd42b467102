// The installer's rules with recording shell registrations: journal first,
// the folder step (create, adopt, refuse, race), the point of no return and
// the late steps' notes, the rollback's order and log, the dry run and the
// argument checks. Folders, the payload and the journal file are real.
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "native/Install/InstallerHarness.h"

using namespace Veltrane::Tests;
using namespace Veltrane::Tests::Installing;

namespace {

// Shell registrations that only remember what they were asked to write, after
// checking that the journal already holds the entry the write belongs to.
struct RecordingShell {
    // Borrowed pointer, read without a null check on the first write, so the harness has to
    // outlive the shell. Tests that swap the store call UseStore before they take this pointer.
    ChangeJournal* Journal = nullptr;
    std::vector<std::wstring> Events;
    // Violations are collected rather than thrown, so a missing entry does not turn into a failed
    // install step and a rollback. A test that cares has to compare this list itself.
    std::vector<std::string> Violations;
    // Runs before the write of that name ("apps", "shortcut", "autostart"); may throw.
    std::map<std::wstring, std::function<void()>> Before;

    // Scans the pending entries for one of the given kind that satisfies the predicate and returns
    // at the first hit. Falling out of the loop means the write came before its record.
    template <typename Kind>
    void ExpectRecorded(const std::wstring& what, const std::function<bool(const Kind&)>& matches) {
        for (const auto& entry : Journal->Pending())
            if (const auto* kind = entry.As<Kind>(); kind && matches(*kind)) return;
        Violations.push_back(WideToUtf8(what) + " was written before its journal entry");
    }

    void Happen(const std::wstring& what, const std::wstring& detail) {
        // The hook runs before the event is stored, so a hook that throws stands for a write that
        // did not happen and leaves no event. The lookup uses find because operator[] would insert
        // an empty function, and calling that throws bad_function_call.
        if (const auto hook = Before.find(what); hook != Before.end()) hook->second();
        Events.push_back(what + L" " + detail);
    }

    // The returned callbacks capture this, so the RecordingShell must stay alive, and stay in
    // place, until the run is over.
    ShellRegistrations Get() {
        return ShellRegistrations{
            .WriteUninstallEntry =
                [this](const std::wstring& key, const UninstallInfo& info) {
                    ExpectRecorded<UninstallEntryRegistered>(L"the Apps entry", [&](const auto& e) {
                        return e.KeyPath == key;
                    });
                    Happen(L"apps", info.DisplayVersion);
                },
            .CreateShortcut =
                [this](const std::wstring& path, const std::wstring&, const std::wstring&, const std::wstring&,
                       const std::wstring&, const std::optional<std::wstring>& arguments) {
                    // A shortcut created with arguments is not checked against the journal, as it
                    // has no entry under its own path. A full install therefore makes two
                    // shortcuts but leaves one ShortcutCreated entry.
                    if (!arguments)
                        ExpectRecorded<ShortcutCreated>(L"the shortcut", [&](const auto& e) { return e.Path == path; });
                    // Keeping just the file name makes the expected events independent of the
                    // sandbox folder's path.
                    Happen(L"shortcut", std::wstring(Paths::FileName(path)));
                },
            .WriteAutostart =
                [this](const std::wstring& key, const std::wstring& name, const std::wstring&) {
                    ExpectRecorded<AutostartRegistered>(L"the Run value", [&](const auto& e) { return e.RunKey == key; });
                    Happen(L"autostart", name);
                },
        };
    }
};

// The file store, with a look at every append before it is made, and hooks
// before every load and rewrite (which may throw, as a failing store would).
class ObservedStore final : public IJournalStore {
public:
    explicit ObservedStore(std::shared_ptr<IJournalStore> inner, std::function<void(const JournalEntry&)> onAppend = {})
        : inner_(std::move(inner)), onAppend_(std::move(onAppend)) {}
    // Public and assignable after construction, because a test hands the store to the harness
    // first and decides later when it should begin to fail.
    std::function<void()> BeforeLoad, BeforeRewrite;

    std::vector<JournalEntry> Load() override {
        if (BeforeLoad) BeforeLoad();
        return inner_->Load();
    }
    void Append(const JournalEntry& entry) override {
        // The callback sees the disk as it is before the entry reaches the inner store. If it
        // throws, nothing is appended.
        if (onAppend_) onAppend_(entry);
        inner_->Append(entry);
    }
    void Rewrite(const std::vector<JournalEntry>& entries, const IdSet& loaded) override {
        // Throwing here leaves the inner journal as it was, which is how a test gets changes that
        // are undone but still listed.
        if (BeforeRewrite) BeforeRewrite();
        inner_->Rewrite(entries, loaded);
    }

private:
    std::shared_ptr<IJournalStore> inner_;
    std::function<void(const JournalEntry&)> onAppend_;
};

}  // namespace

TEST(InstallerTests, EveryEntryIsRecordedBeforeItsChange) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    // Starts as true so that the test also fails if no InstallFolderCreated entry is ever
    // appended; the callback has to run and find no folder to turn it false.
    bool folderExistedAtItsRecord = true;
    h.UseStore(std::make_shared<ObservedStore>(h.Store, [&](const JournalEntry& entry) {
        if (entry.Is<InstallFolderCreated>()) folderExistedAtItsRecord = Files::DirectoryExists(h.InstallDir());
    }));
    RecordingShell shell{h.Journal.get()};
    const InstallResult result = h.Run(h.Plan(next), next, shell.Get());

    EXPECT_TRUE(result.Ok) << WideToUtf8(result.ToString());
    EXPECT_TRUE(result.Notes.empty());
    EXPECT_FALSE(folderExistedAtItsRecord);
    EXPECT_EQ(shell.Violations, std::vector<std::string>{});
    // The exact list pins the order of the registrations as well as their number: Apps entry, both
    // shortcuts, then autostart.
    EXPECT_EQ(shell.Events, (std::vector<std::wstring>{L"apps 2.0.0", L"shortcut Kestrin.lnk",
                                                        L"shortcut Uninstall Kestrin.lnk", L"autostart Kestrin"}));
    const std::vector<JournalEntry> pending = h.Journal->Pending();
    // Four entries cover the folder, the Apps entry, the shortcuts and the autostart value. The
    // payload has no entry of its own, since the installer takes its files back without the
    // journal.
    ASSERT_EQ(pending.size(), 4u);
    // The folder's entry is the oldest, so it is at the front. Its id is what the marker in the
    // folder must carry, which ties the folder on disk to this record.
    EXPECT_TRUE(InstallFolders::MarkerMatches(h.InstallDir(), pending.front().Id()));
    EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(next));
}

TEST(InstallerTests, UpgradeCommitsTheBackupsAtTheAutostartStep) {
    Harness h;
    const Release old = Release::Make(L"1.0.0");
    const Release next = Release::Make(L"2.0.0");
    ASSERT_TRUE(h.Install(old).Ok);
    RecordingShell shell{h.Journal.get()};
    std::vector<InstallStep> plan = h.Plan(next);
    // Appended after the autostart step, so its callback gives a view of the folder once the
    // commit is over.
    plan.push_back(StartShell{Paths::Combine(h.InstallDir(), L"Kestrin.exe")});
    // Optionals tell a callback that did not run from one that saw an empty folder; both are
    // asserted before they are dereferenced.
    std::optional<FolderBytes> beforeAutostart, atStart;
    // The hook fires just before the autostart write, when the old version's files must still be
    // there to go back to.
    shell.Before[L"autostart"] = [&] { beforeAutostart = Snapshot(h.InstallDir()); };
    Callbacks callbacks;
    callbacks.Start = [&](const std::wstring&) {
        atStart = Snapshot(h.InstallDir());
        // An empty optional means the start worked and adds no note.
        return std::optional<std::wstring>();
    };
    EXPECT_TRUE(h.Run(plan, next, shell.Get(), callbacks).Ok);
    ASSERT_TRUE(beforeAutostart && atStart);
    EXPECT_TRUE(HasBackupOrStaging(*beforeAutostart)) << Names(*beforeAutostart);
    EXPECT_EQ(WithoutMarkerBytes(*atStart), Installed(next)) << Names(*atStart);
    // Still four after two installs: the upgrade reuses the pending entries instead of adding a
    // second set.
    EXPECT_EQ(h.PendingKinds().size(), 4u);
}

TEST(InstallerTests, FolderHoldingOnlyTheProductsFilesIsAdoptedWithoutAMarker) {
    Harness h;
    const Release old = Release::Make(L"1.0.0");
    const Release next = Release::Make(L"2.0.0");
    Lay(h.InstallDir(), old.Files);  // a copy made by hand
    RecordingShell shell{h.Journal.get()};
    const InstallResult result = h.Run(h.Plan(next), next, shell.Get());
    EXPECT_TRUE(result.Ok) << WideToUtf8(result.ToString());
    // As gives null for an entry of another kind, hence the assert before Adopted is read.
    const auto* folder = h.Journal->Pending().front().As<InstallFolderCreated>();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->Adopted);
    // Compared without WithoutMarkerBytes, so a marker file in the adopted folder would fail this,
    // as would a leftover backup.
    EXPECT_EQ(Snapshot(h.InstallDir()), next.Files);
    EXPECT_NE(std::find(h.Log.begin(), h.Log.end(),
                        L"adopted the existing folder (only our own files are deleted): " + h.InstallDir()),
              h.Log.end())
        << Lines(h.Log);
}

// Both rounds fail at the autostart write in an adopted folder. They differ in whether the new
// Kestrin.exe can be taken back, which decides if the folder's record goes or stays.
TEST(InstallerTests, RollbackNeverRemovesAnAdoptedFolderAndKeepsItsRecordOnlyWhenFilesCouldNotGoBack) {
    for (const bool payloadProblem : {false, true}) {
        SCOPED_TRACE(payloadProblem ? "a new file cannot be taken back" : "everything goes back");
        Harness h;
        const Release old = Release::Make(L"1.0.0");
        const Release next = Release::Make(L"2.0.0");
        Lay(h.InstallDir(), old.Files);
        RecordingShell shell{h.Journal.get()};
        shell.Before[L"autostart"] = [&] {
            // The open handle on the newly placed file blocks the rollback from taking it back. It
            // is opened inside the hook because the payload must be in place first.
            if (payloadProblem) h.Holders.push_back(HoldFile(Paths::Combine(h.InstallDir(), L"Kestrin.exe")));
            // The failing write comes before the commit, so the backups still exist and a complete
            // return to the old version is possible.
            throw IoError(L"the Run key is locked", ERROR_LOCK_VIOLATION);
        };
        const InstallResult result = h.Run(h.Plan(next), next, shell.Get());
        // Let go before the checks, so that the snapshot can read the file and the harness can
        // clear its folder.
        h.Holders.clear();

        EXPECT_EQ(result.FailedStep, L"WriteAutostart");
        EXPECT_EQ(result.Error, L"the Run key is locked");
        EXPECT_TRUE(Files::DirectoryExists(h.InstallDir()));
        // The applier must not even be asked about the adopted folder, whatever becomes of its
        // record.
        EXPECT_EQ(std::count(h.Applier.Asked.begin(), h.Applier.Asked.end(), L"InstallFolderCreated"), 0)
            << Lines(h.Applier.Asked);
        ASSERT_TRUE(result.Rollback);
        if (payloadProblem) {
            // The record stays because a file of the new version is still in the folder; the other
            // three entries were undone and are gone.
            EXPECT_EQ(h.PendingKinds(), std::vector<std::wstring>{L"InstallFolderCreated"});
            EXPECT_EQ(Snapshot(h.InstallDir()).at(L"Kestrin.exe"), next.Files.at(L"Kestrin.exe"));
            // Every journal entry was undone, and still the old files are not all back: not a clean rollback.
            EXPECT_FALSE(result.Rollback->Ok()) << WideToUtf8(result.ToString());
            EXPECT_TRUE(Elements(result.Rollback->Failed).empty());
            // No single entry failed, so the payload's problem is carried in StoreError, and that
            // alone makes Ok() false.
            ASSERT_TRUE(result.Rollback->StoreError);
            EXPECT_TRUE(result.Rollback->StoreError->starts_with(L"the new file could not be taken back: Kestrin.exe: "))
                << WideToUtf8(*result.Rollback->StoreError);
        } else {
            EXPECT_TRUE(h.Journal->Pending().empty());
            EXPECT_EQ(Snapshot(h.InstallDir()), old.Files);
            EXPECT_TRUE(result.Rollback->Ok()) << WideToUtf8(result.ToString());
        }
    }
}

TEST(InstallerTests, InstallFolderThatIsALinkIsRefusedAsForeign) {
    // Also when an earlier run's pending record of the folder is reused: what the folder is now decides.
    for (const bool recordedEarlier : {false, true}) {
        Harness h;
        const Release next = Release::Make(L"2.0.0");
        // Same path but a fresh id, as an earlier run would have left it. Without the link check,
        // this pending record would make the folder look like the setup's own.
        if (recordedEarlier)
            h.Journal->Record(InstallFolderCreated{.Path = h.InstallDir(), .Id = Guid::New(), .At = DateTimeOffset::Now()});
        const std::wstring outside = h.Root / L"outside";
        // Two of the names are ones the installer handles itself: a program file and a backup
        // name. Recovery or cleaning up through the link would change them, while precious.txt
        // alone would not show that.
        Lay(outside, {{L"precious.txt", "keep me"}, {L"Kestrin.exe", "not ours"}, {L"KestrinTools.exe.old-1", "old"}});
        // The link takes the place of the install folder itself, so its parent has to exist
        // beforehand.
        Files::CreateDirectories(Paths::Parent(h.InstallDir()));
        ASSERT_TRUE(MakeFolderLink(h.InstallDir(), outside));
        RecordingShell shell{h.Journal.get()};
        const InstallResult result = h.Run(h.Plan(next), next, shell.Get());
        EXPECT_EQ(result.FailedStep, L"CreateFolder") << recordedEarlier;
        // The folder is passed for both arguments: the thing reported as foreign is the link
        // itself, not the files behind it.
        EXPECT_EQ(result.Error, Text::Tx::Format(L"setup.install.foreign", h.InstallDir(), h.InstallDir()));
        // The refusal neither adds a record nor withdraws the earlier one, so the count stays at 1
        // or 0.
        EXPECT_EQ(h.Journal->Pending().size(), recordedEarlier ? 1u : 0u);
        EXPECT_EQ(Snapshot(outside), (FolderBytes{{L"precious.txt", "keep me"}, {L"Kestrin.exe", "not ours"},
                                                  {L"KestrinTools.exe.old-1", "old"}}));
        EXPECT_TRUE(shell.Events.empty());
    }
}

TEST(InstallerTests, ARecordTheJournalNoLongerShowsIsReportedAsNotUndone) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    // A journal that reads differently from what was written to it: this run's appends go unseen.
    struct Forgetful final : IJournalStore {
        std::shared_ptr<IJournalStore> inner;
        IdSet appended;
        std::vector<JournalEntry> Load() override {
            std::vector<JournalEntry> seen;
            for (auto& entry : inner->Load())
                if (!appended.contains(entry.Id())) seen.push_back(std::move(entry));
            return seen;
        }
        void Append(const JournalEntry& entry) override {
            inner->Append(entry);
            // The id is noted after the inner append, so an append that throws does not hide an
            // entry that was not written.
            appended.insert(entry.Id());
        }
        void Rewrite(const std::vector<JournalEntry>& entries, const IdSet& loaded) override {
            inner->Rewrite(entries, loaded);
        }
    };
    auto store = std::make_shared<Forgetful>();
    store->inner = h.Store;
    h.UseStore(store);
    RecordingShell shell{h.Journal.get()};
    // The shortcut's entry is already recorded when its write throws, so three entries await undo:
    // folder, Apps and shortcut. The shell's Violations are not examined, because its check reads
    // through the same forgetful journal.
    shell.Before[L"shortcut"] = [] { throw IoError(L"no shortcut today"); };
    const InstallResult result = h.Run(h.Plan(next), next, shell.Get());

    EXPECT_EQ(result.FailedStep, L"CreateShortcut");
    ASSERT_TRUE(result.Rollback);
    EXPECT_FALSE(result.Rollback->Ok());
    std::vector<std::wstring> kinds;
    for (const auto& failure : Elements(result.Rollback->Failed)) {
        kinds.emplace_back(failure.Entry.TypeName());
        EXPECT_EQ(failure.Error, L"the journal no longer shows this entry, so it was not undone");
    }
    // Sorted so that the test does not depend on the order in which the failures are reported.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::wstring>{L"InstallFolderCreated", L"ShortcutCreated", L"UninstallEntryRegistered"}));
    // An entry the journal does not show is not handed to the applier; it is reported instead, so
    // the user learns that the change is still there.
    EXPECT_TRUE(h.Applier.Asked.empty());
}

TEST(InstallerTests, ForeignNamesAreCutAfterThree) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    // Four names, one more than the message lists.
    Lay(h.InstallDir(), {{L"a.txt", "1"}, {L"b.txt", "2"}, {L"c.txt", "3"}, {L"d.txt", "4"}});
    RecordingShell shell{h.Journal.get()};
    const InstallResult result = h.Run(h.Plan(next), next, shell.Get());
    ASSERT_TRUE(result.Error);
    const std::wstring& error = *result.Error;
    // Cuts out the text between the first pair of brackets: with '(' at 10 and ')' at 31 it takes
    // 20 characters from 11. This relies on the sandbox path, if the message puts it first, having
    // no brackets.
    const std::wstring listed = error.substr(error.find(L'(') + 1, error.find(L')') - error.find(L'(') - 1);
    // Three names and the ellipsis make four items and so three commas, as in "a.txt, b.txt,
    // c.txt, …". Four names without a cut would also have three commas, so the ending is checked
    // too.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), L','), 3) << WideToUtf8(listed);
    EXPECT_TRUE(listed.ends_with(L", \u2026")) << WideToUtf8(listed);
}

// The append is the last moment before the folder is created, which makes the race repeatable: the
// folder was absent when checked and is there when the installer tries to make it.
TEST(InstallerTests, FolderMadeByAnotherProcessMeanwhileIsNotClaimed) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    h.UseStore(std::make_shared<ObservedStore>(h.Store, [&](const JournalEntry& entry) {
        // Between the existence check and the creation, someone else makes and fills it.
        if (entry.Is<InstallFolderCreated>()) Lay(h.InstallDir(), {{L"theirs.txt", "theirs"}});
    }));
    RecordingShell shell{h.Journal.get()};
    const InstallResult result = h.Run(h.Plan(next), next, shell.Get());
    EXPECT_EQ(result.FailedStep, L"CreateFolder");
    EXPECT_EQ(result.Error, Text::Tx::Format(L"setup.install.folderRaced", h.InstallDir()));
    // The entry had been appended, so an empty list shows that it was withdrawn again. Left
    // behind, it would claim someone else's folder for a later run or an uninstall.
    EXPECT_TRUE(h.Journal->Pending().empty());
    // Withdrawn, not undone: an undo of this entry could delete the other process's folder.
    EXPECT_TRUE(h.Applier.Asked.empty());
    EXPECT_EQ(Snapshot(h.InstallDir()), (FolderBytes{{L"theirs.txt", "theirs"}}));
}

TEST(InstallerTests, FolderRemovedSinceTheFirstInstallGetsItsMarkerBackFromThePendingRecord) {
    Harness h;
    const Release old = Release::Make(L"1.0.0");
    const Release next = Release::Make(L"2.0.0");
    ASSERT_TRUE(h.Install(old).Ok);
    const Guid folderId = h.Journal->Pending().front().Id();
    // Removes the folder and its marker but leaves the journal alone, so the record outlives what
    // it describes.
    Files::DeleteTree(h.InstallDir());
    RecordingShell shell{h.Journal.get()};
    const std::vector<InstallStep> plan = h.Plan(next);
    // The folder step carries no new entry, because the pending one is reused. That is why the
    // marker must come back with the old id, not a fresh one.
    EXPECT_FALSE(plan.front().Entry());
    EXPECT_TRUE(h.Run(plan, next, shell.Get()).Ok);
    EXPECT_TRUE(InstallFolders::MarkerMatches(h.InstallDir(), folderId));
    EXPECT_EQ(h.PendingKinds().size(), 4u);
}

TEST(InstallerTests, StepsAfterThePointOfNoReturnOnlyAddNotes) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    RecordingShell shell{h.Journal.get()};
    std::vector<InstallStep> plan = h.Plan(next);
    const std::wstring shellExe = Paths::Combine(h.InstallDir(), L"Kestrin.exe");
    plan.push_back(EnableIdentity{shellExe});
    plan.push_back(EnableFastSearch{h.InstallDir()});
    plan.push_back(StartShell{shellExe});
    // Kept to compare threads: the first two callbacks are expected off the calling thread, the
    // start on it.
    const auto caller = std::this_thread::get_id();
    // Filled without a lock, so the test needs the callbacks to come one after another and Run to
    // wait for them.
    std::vector<bool> onCaller;
    Callbacks callbacks;
    callbacks.Identity = [&](const std::wstring& exe) {
        onCaller.push_back(std::this_thread::get_id() == caller);
        EXPECT_EQ(exe, shellExe);
        // Three ways to fail are covered: a message returned from a task here, an exception thrown
        // inside a task next, and a message returned directly. All end as a note of the form
        // "step: message".
        return Threading::StartTask([] { return std::optional<std::wstring>(L"identity is not offered"); });
    };
    callbacks.FastSearch = [&](const std::wstring& dir) {
        onCaller.push_back(std::this_thread::get_id() == caller);
        EXPECT_EQ(dir, h.InstallDir());
        return Threading::StartTask(
            []() -> std::optional<std::wstring> { throw IoError(L"the service did not start"); });
    };
    callbacks.Start = [&](const std::wstring&) {
        onCaller.push_back(std::this_thread::get_id() == caller);
        return std::optional<std::wstring>(L"the shell could not be started");
    };
    const InstallResult result = h.Run(plan, next, shell.Get(), callbacks);
    EXPECT_TRUE(result.Ok);
    // Not even an empty rollback report is present, as these steps come after the commit and must
    // not set one off.
    EXPECT_FALSE(result.Rollback);
    EXPECT_EQ(result.Notes, (std::vector<std::wstring>{L"EnableIdentity: identity is not offered",
                                                       L"EnableFastSearch: the service did not start",
                                                       L"StartShell: the shell could not be started"}));
    EXPECT_EQ(onCaller, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(next));
    EXPECT_EQ(h.PendingKinds().size(), 4u);
    for (const auto& note : result.Notes)
        EXPECT_NE(std::find(h.Log.begin(), h.Log.end(), note), h.Log.end()) << WideToUtf8(note);
}

TEST(InstallerTests, RollbackLogsTheFailureThenThePayloadProblemsThenEachUndoThatFailed) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    RecordingShell shell{h.Journal.get()};
    // The payload is placed before the Apps step, so KestrinTools.exe exists and can be held open
    // when the write fails.
    shell.Before[L"apps"] = [&] {
        h.Holders.push_back(HoldFile(Paths::Combine(h.InstallDir(), L"KestrinTools.exe")));
        throw AccessDeniedError(L"the Apps key is locked", ERROR_ACCESS_DENIED);
    };
    const InstallResult result = h.Run(h.Plan(next), next, shell.Get());
    h.Holders.clear();

    EXPECT_EQ(result.FailedStep, L"WriteUninstallEntry");
    EXPECT_EQ(result.Error, L"the Apps key is locked");
    ASSERT_TRUE(result.Rollback);
    // The Apps entry counts as undone although its write threw: it was recorded first, so the
    // rollback cannot assume that nothing was written. The folder fails because the held file is
    // still in it.
    EXPECT_EQ(result.Rollback->Undone, 1);
    ASSERT_EQ(Elements(result.Rollback->Failed).size(), 1u);
    EXPECT_TRUE(Elements(result.Rollback->Failed)[0].Entry.Is<InstallFolderCreated>());
    // Newest first: the Apps entry's record, then the folder's.
    EXPECT_EQ(h.Applier.Asked, (std::vector<std::wstring>{L"UninstallEntryRegistered", L"InstallFolderCreated"}));
    EXPECT_EQ(h.PendingKinds(), std::vector<std::wstring>{L"InstallFolderCreated"});

    const auto failed = std::find(h.Log.begin(), h.Log.end(),
                                  L"WriteUninstallEntry: failed: the Apps key is locked; undoing what this setup did");
    ASSERT_NE(failed, h.Log.end()) << Lines(h.Log);
    // The failure line plus two more, and nothing after them. The assert also guards the failed[1]
    // and failed[2] lookups below.
    ASSERT_EQ(h.Log.end() - failed, 3) << Lines(h.Log);
    // Only the beginning is compared, since the reason that follows comes from the system.
    EXPECT_TRUE(failed[1].starts_with(L"the new file could not be taken back: KestrinTools.exe: ")) << Lines(h.Log);
    EXPECT_TRUE(failed[2].starts_with(L"could not undo: InstallFolderCreated: ")) << Lines(h.Log);
}

TEST(InstallerTests, AJournalThatFailsDuringTheRollbackIsNamedInTheReportOrTheLog) {
    const std::wstring held = L"journal.jsonl is held by another program";
    // In the order of recording, which is how PendingKinds is compared at the end; the check on
    // the failures uses a sorted copy.
    const std::vector<std::wstring> kinds = {L"InstallFolderCreated", L"UninstallEntryRegistered", L"ShortcutCreated",
                                             L"AutostartRegistered"};
    for (const bool loadFails : {true, false}) {
        SCOPED_TRACE(loadFails ? "the journal cannot be read" : "the journal cannot be rewritten");
        Harness h;
        const Release next = Release::Make(L"2.0.0");
        auto store = std::make_shared<ObservedStore>(h.Store);
        h.UseStore(store);
        // Off during the install, so that its own loads and rewrites work and the run gets as far
        // as the autostart step.
        bool failing = false;
        (loadFails ? store->BeforeLoad : store->BeforeRewrite) = [&] {
            if (failing) throw IoError(held, ERROR_SHARING_VIOLATION);
        };
        RecordingShell shell{h.Journal.get()};
        shell.Before[L"autostart"] = [&] {
            // Switched on in the same hook that fails the step, so the journal breaks exactly
            // where the rollback begins. The shell's own look at the journal for this write is
            // already over.
            failing = true;
            throw IoError(L"the Run key is locked", ERROR_LOCK_VIOLATION);
        };
        const InstallResult result = h.Run(h.Plan(next), next, shell.Get());
        // Off again, because PendingKinds below reads through the same store.
        failing = false;

        EXPECT_EQ(result.FailedStep, L"WriteAutostart");
        ASSERT_TRUE(result.Rollback);
        if (loadFails) {
            // Nothing could be offered for undo: each entry of the run is named with the journal's error.
            EXPECT_EQ(result.Rollback->StoreError, held);
            EXPECT_EQ(result.Rollback->Undone, 0);
            std::vector<std::wstring> failed;
            for (const auto& failure : Elements(result.Rollback->Failed)) {
                failed.emplace_back(failure.Entry.TypeName());
                EXPECT_EQ(failure.Error, held);
                EXPECT_NE(std::find(h.Log.begin(), h.Log.end(),
                                    L"could not undo: " + std::wstring(failure.Entry.TypeName()) + L": " + held),
                          h.Log.end())
                    << Lines(h.Log);
            }
            std::sort(failed.begin(), failed.end());
            std::vector<std::wstring> sorted = kinds;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(failed, sorted);
            EXPECT_FALSE(result.Rollback->Ok());
            // The folder stays, as its entry could not be read and so was not undone, although the
            // payload inside is gone.
            EXPECT_TRUE(Files::DirectoryExists(h.InstallDir()));
        } else {
            // Every change went; only the journal still lists the entries, and the log says why.
            EXPECT_EQ(result.Rollback->StoreError, std::nullopt);
            EXPECT_EQ(result.Rollback->Undone, 4);
            // Ok() speaks of the changes on the machine, so a journal that is merely out of date
            // does not make it false; the log line is the one trace of that.
            EXPECT_TRUE(result.Rollback->Ok());
            EXPECT_NE(std::find(h.Log.begin(), h.Log.end(), L"the journal could not be updated after the undo: " + held),
                      h.Log.end())
                << Lines(h.Log);
            EXPECT_FALSE(Files::DirectoryExists(h.InstallDir()));
        }
        // The entries stay in the journal either way, for the next run or the restore tool.
        EXPECT_EQ(h.PendingKinds(), kinds);
        // The payload went back before the journal was asked: no new program is left.
        for (const auto& [name, bytes] : next.Files) EXPECT_FALSE(Files::FileExists(Paths::Combine(h.InstallDir(), name)));
    }
}

TEST(InstallerTests, PlanWithoutAnAutostartStepCommitsAtItsEnd) {
    Harness h;
    const Release old = Release::Make(L"1.0.0");
    const Release next = Release::Make(L"2.0.0");
    ASSERT_TRUE(h.Install(old).Ok);
    const std::vector<InstallStep> plan = h.Plan(next);
    RecordingShell shell{h.Journal.get()};
    // Just the folder and payload steps, without the autostart step that normally triggers the
    // commit. A backup left by the upgrade would show up in the snapshot.
    EXPECT_TRUE(h.Run({plan[0], plan[1]}, next, shell.Get()).Ok);
    EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(next));
}

TEST(InstallerTests, ShortcutToAMissingProgramFailsItsStep) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    std::vector<InstallStep> plan = h.Plan(next);
    // Index 1 is the payload step, after the folder. The Apps step still succeeds without it, so
    // the shortcut is the first step to notice.
    plan.erase(plan.begin() + 1);  // no payload
    RecordingShell shell{h.Journal.get()};
    const InstallResult result = h.Run(plan, next, shell.Get());
    EXPECT_EQ(result.FailedStep, L"CreateShortcut");
    EXPECT_EQ(result.Error, L"The shortcut's target is missing: " + Paths::Combine(h.InstallDir(), L"Kestrin.exe"));
    // No shortcut event: the target is checked before the shell is called, so no link to a missing
    // program is written.
    EXPECT_EQ(shell.Events, std::vector<std::wstring>{L"apps 2.0.0"});
    EXPECT_TRUE(h.Journal->Pending().empty());
    EXPECT_FALSE(Files::DirectoryExists(h.InstallDir()));
}

TEST(InstallerTests, DryRunOnlyListsTheSteps) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    const std::vector<InstallStep> plan = h.Plan(next);
    // The registrations are empty functions, so an attempted write would throw instead of passing
    // unnoticed.
    const Installer installer(ShellRegistrations{});
    std::vector<std::wstring> log;
    // Null journal, payload and applier and empty callbacks are accepted in a dry run; the log is
    // the one argument it uses. The final true selects the dry run.
    const InstallResult result = installer.Run(plan, nullptr, nullptr, nullptr, {}, {}, {},
                                               [&](const std::wstring& line) { log.push_back(line); }, true);
    // Comparing the whole result also shows that there is no note, failed step or rollback.
    EXPECT_EQ(result, InstallResult{.Ok = true});
    ASSERT_EQ(log.size(), plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) EXPECT_EQ(log[i], InstallSteps::Describe(plan[i]));
    EXPECT_FALSE(Files::DirectoryExists(h.InstallDir()));
}

TEST(InstallerTests, MissingArgumentsAreNamed) {
    Harness h;
    const Release next = Release::Make(L"2.0.0");
    // The default callbacks have to be non-empty, or a case could name an argument other than the
    // one it leaves out.
    const Callbacks callbacks;
    const Installer::Log log = [](const std::wstring&) {};
    // Each case clears one flag and leaves the rest at true, so the name in the error can come
    // from just that argument.
    struct Case {
        std::wstring name;
        bool journal = true, payload = true, applier = true, identity = true, fastSearch = true, start = true,
             logged = true;
    };
    const Case cases[] = {
        {.name = L"log", .logged = false},       {.name = L"journal", .journal = false},
        {.name = L"payload", .payload = false},  {.name = L"applier", .applier = false},
        {.name = L"enableIdentity", .identity = false}, {.name = L"enableFastSearch", .fastSearch = false},
        {.name = L"startShell", .start = false},
    };
    // These are the real registrations, so the test depends on the argument checks coming before
    // the first step.
    const Installer installer(ShellRegistrations::Native());
    for (const Case& c : cases) {
        try {
            installer.Run(h.Plan(next), c.journal ? h.Journal.get() : nullptr,
                          c.payload ? next.Payload.get() : nullptr, c.applier ? &h.Applier : nullptr,
                          c.identity ? callbacks.Identity : Installer::IdentityCallback(),
                          c.fastSearch ? callbacks.FastSearch : Installer::FastSearchCallback(),
                          c.start ? callbacks.Start : Installer::StartCallback(), c.logged ? log : Installer::Log(),
                          false);
            // Reached when Run returns without throwing; an exception of another type is not
            // caught and fails the test as well.
            ADD_FAILURE() << WideToUtf8(c.name);
        } catch (const ArgumentNullError& error) {
            EXPECT_EQ(error.Message(), c.name);
        }
    }
    EXPECT_FALSE(Files::DirectoryExists(h.InstallDir()));
}
