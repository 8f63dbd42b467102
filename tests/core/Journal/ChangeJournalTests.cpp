/*
 * Checks how ChangeJournal records entries, undoes them through an IChangeApplier and removes them
 * from its store. Most tests seed a real journal file, run one operation and compare the bytes
 * left, so the order of lines and lines of an unknown kind are covered as well. The applier here
 * notes its calls, can refuse chosen Ids and can run code in the middle of an undo, which is how
 * writes by other threads, journals and processes are timed. Store failures are produced by an
 * in-memory store or by a process that holds the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Journal/CertificateMarker.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Journal/JournalJsonContext.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Tests;

namespace {

// One fixed time, so building the same entry twice gives equal entries and the same bytes in the
// file.
const DateTimeOffset At = DateTimeOffset::FromCivil({2025, 3, 7, 10, 0, 0, 0}, 180);

// Puts the number into the last group, padded to 12 digits: 7 gives an Id ending in 000000000007.
// The 36 characters and the terminator fit the buffer of 40.
Guid IdOf(int n) {
    wchar_t text[40];
    std::swprintf(text, 40, L"00000000-0000-0000-0000-%012d", n);
    return *Guid::ParseHyphenated(text);
}

// Entries of several kinds and categories.
JournalEntry Folder(int n) {
    return InstallFolderCreated{.Path = L"C:\\K" + std::to_wstring(n), .Id = IdOf(n), .At = At};
}
JournalEntry Hidden(int n) { return TaskbarHidden{.Id = IdOf(n), .At = At}; }
// The two scheme Ids are moved away from the entry's own. Scheme(3) holds 103 and 203 under Id 3,
// so code that mixed them up would be noticed.
JournalEntry Scheme(int n) {
    return PowerSchemeSwitched{.Before = IdOf(100 + n), .Set = IdOf(200 + n), .Id = IdOf(n), .At = At};
}
// The item text makes it possible to build entries that share an Id and still differ.
JournalEntry Cleanup(int n, const wchar_t* item = L"c") {
    return CleanupDone{.Item = item, .Files = n, .Id = IdOf(n), .At = At};
}

// The exact line the file should hold for an entry, with its line break. Expected file contents
// are put together from these.
std::string L(const JournalEntry& entry) { return JournalJsonContext::Serialize(entry) + "\n"; }
// An entry of a kind this program does not know. It is missing from Pending, yet rewrites must
// keep its line unchanged and in its place. It has no line break, so the tests add one.
const std::string Unknown = R"({"$kind":"futureKind","Id":"00000000-0000-0000-0000-000000000099"})";

// Undoes by recording the entry; fails for the Ids it is told to, with "no: <n>".
class RecordingApplier final : public IChangeApplier {
public:
    // The Ids in the order they were offered, refused ones included.
    std::vector<Guid> Calls;
    std::set<Guid> Refuse;
    // Runs after the call is noted and before a refusal is thrown, so a test can change the
    // journal while an undo is under way.
    std::function<void(const JournalEntry&)> During;

    void Undo(const JournalEntry& entry) override {
        Calls.push_back(entry.Id());
        if (During) During(entry);
        // The compact Id has 32 digits and the cut at 28 leaves the last four, so a refusal of Id
        // 2 reads \"no: 0002\".
        if (Refuse.contains(entry.Id())) throw InvalidOperationError(L"no: " + entry.Id().ToCompact().substr(28));
    }
};

// A store in memory whose calls can be made to fail.
class MemoryStore final : public IJournalStore {
public:
    std::vector<JournalEntry> Entries;
    // Counts attempts, failed ones included.
    int Rewrites = 0;
    // Empty hooks mean the call works. A hook makes its call fail by throwing.
    std::function<void()> FailLoad, FailRewrite;

    std::vector<JournalEntry> Load() override {
        if (FailLoad) FailLoad();
        return Entries;
    }
    void Append(const JournalEntry& entry) override { Entries.push_back(entry); }
    // The set of Ids is ignored: this store simply takes over the list it is given.
    void Rewrite(const std::vector<JournalEntry>& entries, const IdSet&) override {
        // Counted before the hook runs, so the hook sees the number of its own attempt.
        ++Rewrites;
        // A throw here skips the assignment below, so a failed rewrite leaves the entries as they
        // were.
        if (FailRewrite) FailRewrite();
        Entries = entries;
    }
};

// The members are built in the order they are declared and each needs the one before it, so they
// must not be reordered. In destruction the journal and the store go first and the folder last.
struct FileJournal {
    TestFolder dir{L"journal"};
    std::wstring path = dir / L"journal.jsonl";
    std::shared_ptr<FileJournalStore> store = std::make_shared<FileJournalStore>(path);
    ChangeJournal journal{store};

    // The bytes are written after the journal has been built. This works because the journal reads
    // its file when it is used, not when it is constructed. Empty text creates no file, so such a
    // test starts without one.
    explicit FileJournal(const std::string& bytes = "") {
        if (!bytes.empty()) WriteFileBytes(path, bytes);
    }
    std::string Bytes() const { return ReadFileBytes(path); }
};

std::vector<Guid> Ids(const std::vector<JournalEntry>& entries) {
    std::vector<Guid> ids;
    for (const auto& e : entries) ids.push_back(e.Id());
    return ids;
}

// Lets expected Ids be written as plain numbers. Ids({4, 1}) picks this overload, while a list of
// entries picks the one above.
std::vector<Guid> Ids(std::initializer_list<int> numbers) {
    std::vector<Guid> ids;
    for (int n : numbers) ids.push_back(IdOf(n));
    return ids;
}

}  // namespace

TEST(ChangeJournalTests, RecordAppendsEvenAnIdAlreadyRecorded) {
    FileJournal f;
    EXPECT_EQ(f.journal.Record(Folder(1)), Folder(1));
    f.journal.Record(Folder(1));
    // Record does not look for duplicates, so the same Id can stand on several lines. UndoOne,
    // Restore and Supersede each have to deal with that.
    EXPECT_EQ(f.journal.Pending(), (std::vector<JournalEntry>{Folder(1), Folder(1)}));
    EXPECT_EQ(f.Bytes(), L(Folder(1)) + L(Folder(1)));
}

TEST(ChangeJournalTests, UndoOneOfAnUnknownIdCallsNoApplier) {
    FileJournal f(L(Folder(1)));
    RecordingApplier applier;
    const auto report = f.journal.UndoOne(IdOf(7), applier);
    EXPECT_EQ(report.Undone, 0);
    // An Id that is not there is no failure: the report is Ok with nothing undone.
    EXPECT_TRUE(report.Ok());
    EXPECT_TRUE(applier.Calls.empty());
    EXPECT_EQ(f.Bytes(), L(Folder(1)));
}

TEST(ChangeJournalTests, UndoOneThatFailsKeepsTheEntryWithTheMessage) {
    FileJournal f(L(Folder(1)) + L(Hidden(2)));
    RecordingApplier applier;
    applier.Refuse = {IdOf(2)};
    const auto report = f.journal.UndoOne(IdOf(2), applier);
    EXPECT_EQ(report.Undone, 0);
    EXPECT_FALSE(report.Ok());
    ASSERT_EQ(Elements(report.Failed).size(), 1u);
    EXPECT_EQ(report.Failed->at(0).Entry, Hidden(2));
    EXPECT_EQ(report.Failed->at(0).Error, L"no: 0002");
    EXPECT_EQ(report.StoreError, std::nullopt);
    // A refused entry stays in the journal, so its undo can be tried again later.
    EXPECT_EQ(Ids(f.journal.Pending()), Ids({1, 2}));
}

// UndoOne works by Id. The applier is called once, the count is 1, and both lines with Id 2 go,
// although their items differ. The unknown line between them stays.
TEST(ChangeJournalTests, UndoOneUndoesOnceAndRemovesEveryLineOfTheId) {
    FileJournal f(L(Folder(1)) + L(Cleanup(2)) + Unknown + "\n" + L(Cleanup(2, L"again")) + L(Hidden(3)));
    RecordingApplier applier;
    const auto report = f.journal.UndoOne(IdOf(2), applier);
    EXPECT_EQ(report.Undone, 1);
    EXPECT_TRUE(report.Ok()) << WideToUtf8(report.ToString());
    EXPECT_EQ(applier.Calls, Ids({2}));
    EXPECT_EQ(f.Bytes(), L(Folder(1)) + Unknown + "\n" + L(Hidden(3)));
}

// Given a whole entry instead of an Id, UndoOne first checks that what stands under this Id is
// that entry. If something else does, it refuses before the applier is called and changes no line,
// because removing by Id would also drop the other entry.
TEST(ChangeJournalTests, UndoOneOfAnEntryActsOnlyWhileNoOtherEntryStandsUnderItsId) {
    // A kind with lists, which compare by identity; and another copy of it under its Id.
    const auto verbs = [](std::vector<Text> keys) -> JournalEntry {
        // Builds new lists on each call. Two results with the same keys would therefore still
        // compare as different.
        return ExplorerVerbsRegistered{.ClassesRoot = L"Software\\Classes",
                                       .Keys = MakeList(std::move(keys)),
                                       .SendToFiles = MakeList<Text>({}),
                                       .Id = IdOf(2),
                                       .At = At};
    };
    const JournalEntry mine = verbs({L"*\\shell\\Kestrin.Lock"});
    // Has the same Id and kind as the entry above and differs just in its keys.
    const JournalEntry copy = verbs({});
    const std::string refusal = "The journal holds another entry under this entry's Id, so neither was undone: "
                                "00000000-0000-0000-0000-000000000002";
    const struct {
        const char* name;
        std::string journal;
        int undone;
        std::optional<std::string> failure;
        std::string after;
    } cases[] = {
        {"alone", L(Folder(1)) + L(mine) + L(Hidden(3)), 1, std::nullopt, L(Folder(1)) + L(Hidden(3))},
        {"on two lines", L(mine) + L(Hidden(3)) + L(mine), 1, std::nullopt, L(Hidden(3))},
        {"gone already", L(Folder(1)), 0, std::nullopt, L(Folder(1))},
        {"beside an entry of another kind", L(Folder(2)) + L(mine), 0, refusal, L(Folder(2)) + L(mine)},
        {"beside another copy of it", L(mine) + L(copy), 0, refusal, L(mine) + L(copy)},
    };
    for (const auto& c : cases) {
        FileJournal f(c.journal);
        RecordingApplier applier;
        // As a caller picks it: loaded from the file, its lists new ones.
        std::optional<JournalEntry> picked;
        // Entries read from the file have lists of their own and would not equal the one built
        // here, so the search compares their text form.
        for (const auto& e : f.journal.Pending())
            if (!picked && JournalJsonContext::Serialize(e) == JournalJsonContext::Serialize(mine)) picked = e;
        // In the case where the entry is gone nothing was picked, and the entry built above is
        // passed instead.
        const auto report = f.journal.UndoOne(picked.value_or(mine), applier);
        EXPECT_EQ(report.Undone, c.undone) << c.name;
        EXPECT_EQ(applier.Calls.size(), static_cast<std::size_t>(c.undone)) << c.name;
        const auto failures = Elements(report.Failed);
        ASSERT_EQ(failures.size(), c.failure ? 1u : 0u) << c.name;
        if (c.failure) {
            // Compared as text for the same reason: the lists inside are different objects.
            EXPECT_EQ(L(failures[0].Entry), L(mine)) << c.name;
            EXPECT_EQ(WideToUtf8(failures[0].Error), *c.failure) << c.name;
        }
        EXPECT_EQ(f.Bytes(), c.after) << c.name;
    }
}

// The entry disappears from the file while its undo is running. The undo itself worked, so it
// counts as 1, and finding nothing left to remove is not an error.
TEST(ChangeJournalTests, UndoOneOfAnEntryAnotherWriterRemovedMeanwhileRewritesNothing) {
    FileJournal f(L(Folder(1)) + L(Hidden(2)));
    // A second journal with a store of its own on the same path, as another writer would have.
    ChangeJournal other(std::make_shared<FileJournalStore>(f.path));
    RecordingApplier applier;
    NoUndo none;
    applier.During = [&](const JournalEntry& e) { other.UndoOne(e.Id(), none); };
    const auto report = f.journal.UndoOne(IdOf(2), applier);
    EXPECT_EQ(report.Undone, 1);
    EXPECT_TRUE(report.Ok());
    EXPECT_EQ(f.Bytes(), L(Folder(1)));
}

TEST(ChangeJournalTests, UndoOneRunsTheApplierOutsideTheLock) {
    FileJournal f(L(Folder(1)));
    RecordingApplier applier;
    // Another thread records while the undo runs; with the lock held this would never end.
    applier.During = [&](const JournalEntry&) {
        // The lambda captures the test's locals by reference, which holds because the test waits
        // for the task before it goes on.
        const auto other = Threading::StartTask([&] { f.journal.Record(Hidden(2)); });
        // The limit turns a deadlock into a failed check instead of a test that hangs.
        ASSERT_TRUE(other.WaitFor(std::chrono::seconds(30)));
        other.Get();
    };
    const auto report = f.journal.UndoOne(IdOf(1), applier);
    EXPECT_TRUE(report.Ok());
    // The line recorded during the undo survives the removal that follows it.
    EXPECT_EQ(f.Bytes(), L(Hidden(2)));
}

TEST(ChangeJournalTests, UndoOneAsyncYieldsTheReport) {
    FileJournal f(L(Folder(1)));
    NoUndo none;
    // The task uses the journal and the applier by reference, and Get waits for it while both
    // still exist.
    const auto report = f.journal.UndoOneAsync(IdOf(1), none).Get();
    EXPECT_EQ(report.Undone, 1);
    EXPECT_TRUE(f.journal.Pending().empty());
}

// The last line is undone first, so later changes are taken back before the ones they may build
// on. A refusal of Id 2 does not stop the run: Id 1 is still undone after it.
TEST(ChangeJournalTests, RestoreUndoesNewestFirstAndKeepsWhatFailed) {
    FileJournal f(L(Folder(1)) + Unknown + "\n" + L(Hidden(2)) + L(Scheme(3)) + L(Cleanup(4)));
    RecordingApplier applier;
    applier.Refuse = {IdOf(2)};
    const auto report = f.journal.Restore(applier);
    EXPECT_EQ(applier.Calls, Ids({4, 3, 2, 1}));
    EXPECT_EQ(report.Undone, 3);
    ASSERT_EQ(Elements(report.Failed).size(), 1u);
    EXPECT_EQ(report.Failed->at(0).Entry, Hidden(2));
    EXPECT_EQ(report.Failed->at(0).Error, L"no: 0002");
    EXPECT_EQ(report.StoreError, std::nullopt);
    EXPECT_FALSE(report.Ok());
    // The kept lines hold their order, with the unknown one still ahead of the failed one.
    EXPECT_EQ(f.Bytes(), Unknown + "\n" + L(Hidden(2)));
    // The failed entry is offered again by the next restore.
    applier.Refuse.clear();
    EXPECT_TRUE(f.journal.Restore(applier).Ok());
    EXPECT_EQ(f.Bytes(), Unknown + "\n");
}

// Restore goes by line where UndoOne goes by Id: two lines with Id 1 give two calls and a count of
// 2.
TEST(ChangeJournalTests, RestoreCallsTheApplierOnceForEachLineOfAnId) {
    FileJournal f(L(Cleanup(1)) + L(Cleanup(1, L"again")));
    RecordingApplier applier;
    const auto report = f.journal.Restore(applier);
    EXPECT_EQ(applier.Calls, Ids({1, 1}));
    EXPECT_EQ(report.Undone, 2);
    EXPECT_EQ(f.Bytes(), "");
}

// A named category decides alone, so Install selects entries 5 and 1 even when includeInstalls is
// false. The flag matters just when no category is given. The filter then narrows the choice
// further, and an empty filter lets everything through.
TEST(ChangeJournalTests, RestoreSelectsByFilterAndCategory) {
    // 1 Install, 2 Visual, 3 System, 4 System, 5 Install
    const std::string file = L(Folder(1)) + L(Hidden(2)) + L(Scheme(3)) + L(Cleanup(4)) + L(Folder(5));
    struct Case {
        const char* name;
        std::optional<ChangeCategory> category;
        bool includeInstalls;
        ChangeJournal::Filter filter;
        std::vector<Guid> undone;
    } cases[] = {
        {"all", std::nullopt, true, {}, Ids({5, 4, 3, 2, 1})},
        {"filter", std::nullopt, true, [](const JournalEntry& e) { return e.Id() == IdOf(4) || e.Id() == IdOf(1); },
         Ids({4, 1})},
        {"no installs", std::nullopt, false, {}, Ids({4, 3, 2})},
        {"visual, installs ignored", ChangeCategory::Visual, true, {}, Ids({2})},
        {"visual without installs", ChangeCategory::Visual, false, {}, Ids({2})},
        {"install category", ChangeCategory::Install, false, {}, Ids({5, 1})},
        {"category and filter", ChangeCategory::System, true, [](const JournalEntry& e) { return e.Id() == IdOf(3); },
         Ids({3})},
        {"nothing selected", std::nullopt, true, [](const JournalEntry&) { return false; }, {}},
    };
    for (const auto& c : cases) {
        FileJournal f(file);
        RecordingApplier applier;
        const auto report = f.journal.RestoreLocked(applier, c.category, c.filter, c.includeInstalls);
        EXPECT_EQ(applier.Calls, c.undone) << c.name;
        EXPECT_EQ(report.Undone, static_cast<int>(c.undone.size())) << c.name;
        EXPECT_TRUE(report.Ok()) << c.name;
        // The expected rest is derived from the undone Ids: each seeded entry that was not undone
        // must still be there, in file order.
        std::string left;
        for (const auto& e : {Folder(1), Hidden(2), Scheme(3), Cleanup(4), Folder(5)})
            if (std::find(c.undone.begin(), c.undone.end(), e.Id()) == c.undone.end()) left += L(e);
        EXPECT_EQ(f.Bytes(), left) << c.name;
    }
    // Restore is RestoreLocked over every category, installs included.
    FileJournal f(file);
    RecordingApplier applier;
    f.journal.Restore(applier, [](const JournalEntry& e) { return e.Category() == ChangeCategory::Install; });
    EXPECT_EQ(applier.Calls, Ids({5, 1}));
}

TEST(ChangeJournalTests, RestoreWhoseRewritesAllFailReportsTheLastMessageAndLeavesTheFile) {
    // In memory: every rewrite fails; the report carries the message of the extra attempt at the end.
    auto store = std::make_shared<MemoryStore>();
    store->Entries = {Folder(1), Hidden(2), Scheme(3)};
    // The hook captures the shared pointer by reference. A copy would make the store own itself,
    // and it would not be freed.
    store->FailRewrite = [&] { throw IoError(L"sharing violation #" + std::to_wstring(store->Rewrites)); };
    ChangeJournal journal(store);
    RecordingApplier applier;
    applier.Refuse = {IdOf(2)};
    const auto report = journal.Restore(applier);
    EXPECT_EQ(report.Undone, 2);
    // Entries 3 and 1 are undone and each tries a rewrite. As the last of these failed, a third
    // attempt follows at the end.
    EXPECT_EQ(store->Rewrites, 3) << "one per undone entry and one more at the end";
    EXPECT_EQ(report.StoreError, L"sharing violation #3");
    // The undone entries are still listed, so the report's StoreError is the sign that the journal
    // lags behind what was undone.
    EXPECT_EQ(Ids(store->Entries), Ids({1, 2, 3}));

    // A later success clears an earlier failure.
    store->Entries = {Folder(1), Hidden(2), Scheme(3)};
    store->Rewrites = 0;
    // Just the first attempt fails here. The rewrite after entry 3 is denied, and the one after
    // entry 1 removes both, so no error is left to report and no third attempt is made.
    store->FailRewrite = [&] {
        if (store->Rewrites == 1) throw AccessDeniedError(L"denied");
    };
    const auto healed = journal.Restore(applier);
    EXPECT_EQ(healed.StoreError, std::nullopt);
    EXPECT_EQ(store->Rewrites, 2);
    EXPECT_EQ(Ids(store->Entries), Ids({2}));
}

TEST(ChangeJournalTests, RestoreAgainstAJournalAnotherProcessHoldsReportsAStoreError) {
    FileJournal f(L(Folder(1)) + L(Hidden(2)));
    const std::string before = f.Bytes();
    // Another process has the file open in a way that still lets the journal load but makes its
    // rewrites fail.
    auto holder = HoldFile(f.path, L"read");
    RecordingApplier applier;
    const auto report = f.journal.Restore(applier);
    EXPECT_EQ(report.Undone, 2);
    ASSERT_TRUE(report.StoreError);
    EXPECT_FALSE(report.StoreError->empty());
    EXPECT_FALSE(report.Ok());
    EXPECT_EQ(f.Bytes(), before) << "the undone entries are still in the file";
    holder->Kill();
    // The next restore offers them again.
    EXPECT_TRUE(f.journal.Restore(applier).Ok());
    // The same two entries were undone twice by now, so an applier has to cope with an undo that
    // has already happened.
    EXPECT_EQ(f.Bytes(), "");
}

// A report covers two kinds of failure: what the applier throws, and I/O or access errors of the
// rewrites in a restore. Another error from a rewrite, such as InvalidOperationError, passes
// through to the caller, and so does a failed load.
TEST(ChangeJournalTests, FailuresOtherThanTheApplierAndTheRewritesAreThrown) {
    auto store = std::make_shared<MemoryStore>();
    store->Entries = {Folder(1)};
    ChangeJournal journal(store);
    NoUndo none;
    store->FailRewrite = [] { throw InvalidOperationError(L"read-only journal"); };
    EXPECT_THROW(journal.UndoOne(IdOf(1), none), InvalidOperationError);
    EXPECT_THROW(journal.Restore(none), InvalidOperationError);
    EXPECT_THROW(journal.Supersede(Folder(1), Folder(1)), InvalidOperationError);
    store->FailRewrite = [] { throw IoError(L"busy"); };
    EXPECT_THROW(journal.Supersede(Folder(1), Folder(1)), IoError) << "Supersede throws every failure";
    // The load comes first in these calls, so its failure is the one seen although the rewrite
    // hook is still set.
    store->FailLoad = [] { throw IoError(L"cannot read"); };
    EXPECT_THROW(journal.UndoOne(IdOf(1), none), IoError);
    EXPECT_THROW(journal.Restore(none), IoError);
    EXPECT_THROW(journal.Pending(), IoError);
    EXPECT_THROW(ChangeJournal(nullptr), ArgumentNullError);
}

TEST(ChangeJournalTests, SupersedeReplacesInPlaceOrAppends) {
    // Both variants share Id 2 and differ in one flag, as when an entry is recorded first and
    // completed later.
    const auto certificate = [](bool pending) {
        return JournalEntry(
            CertificateTrusted{.Subject = L"CN=Morvik", .PendingVerification = pending, .Id = IdOf(2), .At = At});
    };
    {
        FileJournal f(L(Folder(1)) + L(certificate(false)) + Unknown + "\n" + L(Hidden(3)));
        // The replacement takes the line of the previous entry and does not move to the end, so
        // the order in which a restore undoes things stays the same.
        EXPECT_EQ(f.journal.Supersede(certificate(false), certificate(true)), certificate(true));
        EXPECT_EQ(f.Bytes(), L(Folder(1)) + L(certificate(true)) + Unknown + "\n" + L(Hidden(3)));
    }
    {
        // No longer in the journal: the replacement goes to the end.
        FileJournal f(L(Folder(1)));
        // A previous entry that is gone is not an error. The replacement must not be lost, so it
        // is added.
        f.journal.Supersede(certificate(false), certificate(true));
        EXPECT_EQ(f.Bytes(), L(Folder(1)) + L(certificate(true)));
    }
    {
        // A replacement with another Id takes the previous entry's place.
        FileJournal f(L(Folder(1)) + L(certificate(false)) + L(Hidden(3)));
        f.journal.Supersede(certificate(false), Scheme(4));
        EXPECT_EQ(f.Bytes(), L(Folder(1)) + L(Scheme(4)) + L(Hidden(3)));
    }
}

// The first line with the Id is replaced and the later ones are dropped. If the second line
// stayed, a restore would call the applier for this Id twice.
TEST(ChangeJournalTests, SupersedeOfAnIdOnSeveralLinesLeavesOnlyTheReplacement) {
    const auto a = Cleanup(2, L"first"), again = Cleanup(2, L"second"), replacement = Cleanup(2, L"replacement");
    FileJournal f(L(Folder(1)) + L(a) + Unknown + "\n" + L(again) + L(Hidden(3)));
    f.journal.Supersede(a, replacement);
    EXPECT_EQ(f.Bytes(), L(Folder(1)) + L(replacement) + Unknown + "\n" + L(Hidden(3)));
    EXPECT_EQ(f.journal.Pending(), (std::vector<JournalEntry>{Folder(1), replacement, Hidden(3)}));

    // Also when the replacement carries an Id that is already recorded further on:
    // its members win, and that Id keeps the place of its line.
    FileJournal g(L(a) + L(Hidden(3)) + L(Scheme(4)));
    // Carries Id 4, which already has a line behind the superseded entry. The first line goes and
    // the line of Id 4 gets the new content, so the Id is not listed twice.
    const auto moved = Cleanup(4, L"moved");
    g.journal.Supersede(a, moved);
    EXPECT_EQ(g.Bytes(), L(Hidden(3)) + L(moved));
}

TEST(ChangeJournalTests, AnApplierMayUseTheRestoringJournalOnItsThread) {
    FileJournal f(L(Folder(1)) + L(Hidden(2)));
    RecordingApplier applier;
    // These calls come from inside the restore on its own thread. They would hang if the restore
    // held a lock that cannot be taken twice.
    applier.During = [&](const JournalEntry& e) {
        // Id 2 is undone first, so the new entry is added while Id 1 is still waiting for its
        // turn.
        if (e.Id() == IdOf(2)) f.journal.Record(Scheme(5));
        EXPECT_FALSE(f.journal.Pending().empty());
    };
    const auto report = f.journal.Restore(applier);
    // The entry added on the way is not undone by this run, which works from the list it loaded at
    // the start.
    EXPECT_EQ(report.Undone, 2);
    // Recorded during the restore, after its load: kept by the restore's rewrites.
    EXPECT_EQ(f.Bytes(), L(Scheme(5)));
}

TEST(ChangeJournalTests, ARestoreKeepsWhatAnotherProcessRecordedMeanwhile) {
    FileJournal f(L(Folder(1)) + L(Hidden(2)) + L(Scheme(3)));
    RecordingApplier applier;
    applier.During = [&](const JournalEntry& e) {
        if (e.Id() == IdOf(2)) {
            // The helper process appends three entries named other-0 to other-2. Entry 3 has been
            // undone by then and entry 1 has not, so the lines arrive between two undos of the
            // restore.
            ASSERT_EQ(RunProcess(BinFile(L"JournalAppender.exe"), {f.path, L"3", L"other"}).ExitCode, 0u);
        }
    };
    const auto report = f.journal.Restore(applier);
    EXPECT_EQ(report.Undone, 3);
    EXPECT_TRUE(report.Ok());
    const auto left = f.journal.Pending();
    ASSERT_EQ(left.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(left[i].As<CleanupDone>()->Item, L"other-" + std::to_wstring(i));
}

// One process appends while this one keeps adding and removing an entry of its own. A rewrite that
// put back a list read before an append would drop that line, and the final count would show it.
TEST(ChangeJournalTests, RewritesRacingAnotherProcessesAppendsLoseNone) {
    FileJournal f;
    constexpr int Count = 150;
    const auto other = Threading::StartTask([&] {
        return RunProcess(BinFile(L"JournalAppender.exe"), {f.path, std::to_wstring(Count), L"other"});
    });
    NoUndo none;
    int rounds = 0;
    // The body runs at least once, even if the other process has already finished.
    do {
        // A new Id in each round, starting at 1, so a removal concerns the line just recorded.
        const JournalEntry mine = Cleanup(rounds + 1, L"mine");
        f.journal.Record(mine);
        f.journal.UndoOne(mine.Id(), none);
        ++rounds;
    } while (!other.WaitFor(std::chrono::milliseconds(0)));
    const auto result = other.Get();
    // Checked first, because a helper that failed would also leave entries missing and hide the
    // real cause.
    ASSERT_EQ(result.ExitCode, 0u) << result.StdErr;
    std::map<std::wstring, int> seen;
    // This test writes cleanup entries alone, so the cast is expected to succeed for each one.
    for (const auto& e : f.journal.Pending()) ++seen[*e.As<CleanupDone>()->Item];
    for (int i = 0; i < Count; ++i) EXPECT_EQ(seen[L"other-" + std::to_wstring(i)], 1) << i << " after " << rounds;
}

// NoUndo accepts the entry without taking anything back, so UndoOne then just removes its line.
TEST(ChangeJournalTests, NoUndoOnlyForgetsTheEntry) {
    FileJournal f(L(Folder(1)) + L(Hidden(2)));
    NoUndo none;
    EXPECT_TRUE(f.journal.UndoOne(IdOf(1), none).Ok());
    EXPECT_EQ(f.Bytes(), L(Hidden(2)));
}

TEST(ChangeJournalTests, RestoreReportTextAndEquality) {
    const RestoreReport ok{2, MakeList<RestoreReport::Failure>({}), std::nullopt};
    EXPECT_TRUE(ok.Ok());
    // The list prints as its type name and not its content, and a missing store error prints as
    // nothing.
    EXPECT_EQ(ok.ToString(), L"RestoreReport { Undone = 2, Failed = List<Failure>, StoreError = , Ok = True }");
    const RestoreReport failed{0, MakeList<RestoreReport::Failure>({{Hidden(1), L"m"}}), L"busy"};
    EXPECT_FALSE(failed.Ok());
    EXPECT_EQ(failed.ToString(),
              L"RestoreReport { Undone = 0, Failed = List<Failure>, StoreError = busy, Ok = False }");
    // Equal because it holds the very same list object. The new empty list on the next line is
    // not, even though its content is the same.
    EXPECT_EQ(ok, (RestoreReport{2, ok.Failed, std::nullopt}));
    EXPECT_NE(ok, (RestoreReport{2, MakeList<RestoreReport::Failure>({}), std::nullopt})) << "lists by identity";
}

TEST(ChangeJournalTests, CertificateMarkerNamesTheEntry) {
    EXPECT_EQ(CertificateMarker::Of(Guid()), L"Kestrin 00000000000000000000000000000000");
    // The marker drops the hyphens and lower-cases the letters, so one Id has one marker however
    // it was typed.
    EXPECT_EQ(CertificateMarker::Of(*Guid::ParseHyphenated(L"0123ABCD-4567-89ef-0123-456789abcdef")),
              L"Kestrin 0123abcd456789ef0123456789abcdef");
}
