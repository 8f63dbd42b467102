// The fast file search step over a real journal file, with the page, the
// elevated run and the observation played by the test: journal first, the
// reuse of pending records, the outcome worded from the service seen
// afterwards, declined pages (a record of an earlier run stays), the stale
// records of other builds, and the three questions the install asks first.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Index/IndexServiceCommands.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Text/Tx.h"
#include "native/Install/FastSearchStep.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Tests;
using Veltrane::Core::Index::IndexServiceState;
using Veltrane::Core::Notifications::TrustOutcome;
using Veltrane::Core::Text::Tx;
using Veltrane::Native::Install::FastSearchStep;

namespace {

// The digits are upper case, so Strings::ToLowerInvariant(Hash) is another string for the same
// hash. The tests on reusing records rely on that difference.
const std::wstring Hash = L"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
const std::wstring OlderHash = L"1111111111111111111111111111111111111111111111111111111111111111";
// The leading S is the only letter here, so lower-casing it gives a text that differs from Me in
// one character.
const std::wstring Me = L"S-1-5-21-0-0-0-1000";
// The program files folder handed to the step as its last argument. Exe lies beneath it and
// ForeignProgram's path does not, which is how the two are told apart.
const std::wstring Pf = L"C:\\PF";
const std::wstring Exe = L"C:\\PF\\Kestrin\\KestrinIndex.exe";
// The folder the program is installed from, as opposed to Exe, the path the service runs. The
// fragment for the elevated run names KestrinIndex.exe in this folder.
const std::wstring InstallDir = L"C:\\Users\\u\\AppData\\Local\\Programs\\Kestrin";

// A payload whose "KestrinIndex.exe" has the hash above.
class HashedPayload final : public Install::IPayload {
public:
    // Throws rather than doing nothing, so a step that tried to lay files here would not get a
    // quiet success.
    void ExtractTo(const std::wstring&) const override { throw InvalidOperationError(L"not laid in these tests"); }
    std::wstring Sha256Of(std::wstring_view name) const override {
        // The name is checked before the count goes up, so hashed counts only requests for the
        // service program.
        if (name != L"KestrinIndex.exe") throw InvalidOperationError(L"unexpected member");
        ++hashed;
        return Hash;
    }
    // Mutable because Sha256Of is const in the interface, yet has to count its calls.
    mutable int hashed = 0;
};

// A store whose appends fail, like a full disk.
class FullStore final : public IJournalStore {
public:
    // An empty journal offers no record to reuse, so a step over this store has to append one and
    // meets the failure.
    std::vector<JournalEntry> Load() override { return {}; }
    void Append(const JournalEntry&) override { throw IoError(L"There is not enough space on the disk."); }
    // Succeeds without doing anything, which leaves Append as the one operation that fails.
    void Rewrite(const std::vector<JournalEntry>&, const IdSet&) override {}
};

// No service and no program file. The fields of a state are, in order: service exists, its program
// path, program file exists, hash of that file, owner SID.
const IndexServiceState Gone{};
const IndexServiceState Installed{true, Exe, true, Hash, Me};
// Differs from Installed in the hash alone: the same user and path with another build, which is
// what makes it an update of our own service.
const IndexServiceState OlderBuild{true, Exe, true, OlderHash, Me};
const IndexServiceState AnotherUsers{true, Exe, true, OlderHash, L"S-1-5-21-9-9-9-1001"};
// The hash equals the payload's, so a matching hash alone must not count as installed. The path
// outside Pf is what makes the program foreign.
const IndexServiceState ForeignProgram{true, L"C:\\elsewhere\\KestrinIndex.exe", true, Hash, std::nullopt};

// Leaves Ok and Cancelled at their defaults, so the error text carries the failure. With
// stillRunning set, the elevated run may yet change the service after the step has looked at it.
TrustOutcome Failure(std::wstring error, bool stillRunning = false) {
    TrustOutcome outcome;
    outcome.Error = std::move(error);
    outcome.StillRunning = stillRunning;
    return outcome;
}

// Each call takes a new Id, so two records with the same hash and SID are still different entries,
// and comparing entries shows which one a step picked.
JournalEntry ServiceRecord(const std::wstring& sha, const std::wstring& sid) {
    return IndexServiceInstalled{.OwnerSid = sid, .ExeSha256 = sha, .Id = Guid::New(), .At = DateTimeOffset::Now()};
}

// The surroundings of a step. The callbacks built in Step() hold a pointer to this object, so it
// must outlive its steps and stay where it is. The order of the members matters too: journal is
// built from folder, so folder has to come first and is destroyed after it.
struct StepFixture {
    UiLanguageScope language;
    TestFolder folder{L"fast"};
    ChangeJournal journal{std::make_shared<FileJournalStore>(folder / L"journal.jsonl")};
    HashedPayload payload;

    // What the page answers, what the run gives, what observing sees afterwards.
    bool confirmAnswer = true;
    // Together with observe below, the default is a run that succeeds and a service that is then
    // installed, so a test replaces only the part it is about.
    std::function<TrustOutcome()> run = [] { return TrustOutcome{.Ok = true}; };
    std::function<IndexServiceState()> observe = [] { return Installed; };

    // What happened.
    std::vector<std::wstring> confirmTexts;
    // Copies of the pending records taken while the page is being shown. A decline removes this
    // run's record again, so the journal read afterwards could not prove that the record was there
    // first.
    std::vector<std::vector<JournalEntry>> pendingAtConfirm;
    std::vector<std::wstring> fragments;
    std::vector<std::wstring> log;

    // With true the notes come out in English, as NotAdded, HalfDone and Kept below expect.
    // Passing false gives Turkish.
    StepFixture() { Tx::Use(true); }

    // Each call makes a fresh step over the same journal and payload, so two calls in one test act
    // as two runs of setup. The callbacks read run, observe and confirmAnswer when they are
    // called, so a test may still change these after the step exists.
    std::unique_ptr<FastSearchStep> Step(std::wstring sid = Me) {
        return std::make_unique<FastSearchStep>(
            &journal, &payload, InstallDir, std::move(sid),
            [this](const std::wstring& fragment) {
                // Noted before run() is called, so the fragment is kept even when run() throws.
                fragments.push_back(fragment);
                // run() is evaluated before there is a task, so an exception from it leaves the
                // callback directly instead of arriving through the task.
                return Threading::FromResult(run());
            },
            [this] { return observe(); },
            [this](const std::wstring& text) {
                confirmTexts.push_back(text);
                pendingAtConfirm.push_back(journal.Pending());
                return confirmAnswer;
            },
            [this](const std::wstring& line) { log.push_back(line); }, Pf);
    }
    // Waits for the task and passes on its exception. An empty result means there is nothing to
    // tell the user.
    std::optional<std::wstring> Finish(FastSearchStep& step) { return step.FinishAsync().Get(); }
    std::vector<JournalEntry> Pending() { return journal.Pending(); }
    // Compares whole lines, so the expected text must match to the last character.
    bool Logged(const std::wstring& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

// The note when no service of ours is there afterwards. This run's own record is then dropped,
// while one reused from an earlier run stays.
const std::wstring NotAdded = L"Fast file search was not added";
// The note when something is left, or may still come, that the step cannot call its own finished
// service: a run still going, a state that cannot be read, another user's service or a lone
// program file. The record stays so that an uninstall can find it.
const std::wstring HalfDone = L"Fast file search is half done; uninstalling from Settings > Apps cleans it up";
// The note when an older build of ours still stands after a cancelled or failed update. The record
// stays here too.
const std::wstring Kept =
    L"Fast file search could not be updated; the previous version keeps running, you can run setup again";

}  // namespace

// The page sees one pending record and after the decline there are none. The empty fragments show
// that a declined page starts no elevated run.
TEST(FastSearchStepTests, TheServiceIsJournalledBeforeThePageAndADeclineForgetsThisRunsRecord) {
    StepFixture f;
    f.confirmAnswer = false;
    auto step = f.Step();
    EXPECT_EQ(f.Finish(*step), NotAdded);
    ASSERT_EQ(f.pendingAtConfirm.size(), 1u);
    // An ASSERT, because the lines below index into this list.
    ASSERT_EQ(f.pendingAtConfirm[0].size(), 1u);
    const auto* recorded = f.pendingAtConfirm[0][0].As<IndexServiceInstalled>();
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->OwnerSid, Me);
    EXPECT_EQ(recorded->ExeSha256, Hash);
    // The record's time is kept in UTC, whatever the zone of the machine.
    EXPECT_EQ(f.pendingAtConfirm[0][0].At().OffsetMinutes(), 0);
    EXPECT_EQ(f.Pending().size(), 0u);
    EXPECT_TRUE(f.fragments.empty());
    EXPECT_FALSE(step->PreparedEntry().has_value());
}

TEST(FastSearchStepTests, ADeclineKeepsARecordReusedFromAnEarlierRun) {
    StepFixture f;
    // An earlier run's record of this build, its hash in lower case: it may
    // stand for a service of ours that an uninstall must still find.
    const JournalEntry earlier = ServiceRecord(Strings::ToLowerInvariant(Hash), Me);
    f.journal.Record(earlier);
    f.confirmAnswer = false;
    auto step = f.Step();
    EXPECT_EQ(f.Finish(*step), NotAdded);
    EXPECT_EQ(f.Pending(), std::vector<JournalEntry>{earlier});
    // This flag is what separates the two declines: a record written by this run is forgotten, a
    // reused one is left alone.
    EXPECT_FALSE(step->RecordedByThisRun());
    EXPECT_TRUE(f.Logged(L"fast search: declined; the record of an earlier run stays in the journal"));

    // The same for a page the identity road showed with this step's lines.
    auto again = f.Step();
    // Tells the step that the user has already said no elsewhere, so it gives the same note
    // without showing its own page.
    again->DeclinedEarlier = true;
    EXPECT_EQ(f.Finish(*again), NotAdded);
    EXPECT_EQ(f.Pending(), std::vector<JournalEntry>{earlier});
    // The one text is from the first step; the second added none.
    EXPECT_EQ(f.confirmTexts.size(), 1u);
}

TEST(FastSearchStepTests, APendingRecordIsReusedOnlyForTheSameBuildAndUser) {
    StepFixture f;
    const JournalEntry otherUser = ServiceRecord(Hash, L"S-1-5-21-9-9-9-1001");
    const JournalEntry otherBuild = ServiceRecord(OlderHash, Me);
    // The hash is compared without regard to case but the SID is not: "s-1-5-21-..." does not
    // match Me, so this record is not reused.
    const JournalEntry sameButLowerCaseSid = ServiceRecord(Hash, Strings::ToLowerInvariant(Me));
    for (const auto& entry : {otherUser, otherBuild, sameButLowerCaseSid}) f.journal.Record(entry);
    auto step = f.Step();
    step->Prepare();
    // A second call must find the entry already prepared. Three foreign records and one new one
    // make four; a Prepare that recorded each time would make five.
    step->Prepare();
    const auto pending = f.Pending();
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_TRUE(step->RecordedByThisRun());
    EXPECT_EQ(step->PreparedEntry(), pending[3]);

    const JournalEntry same = ServiceRecord(Strings::ToLowerInvariant(Hash), Me);
    f.journal.Record(same);
    auto reuse = f.Step();
    reuse->Prepare();
    // The four from before and the one just recorded. Had the new step written its own, there
    // would be six.
    EXPECT_EQ(f.Pending().size(), 5u);
    // The first match among the pending records: this run's own above.
    EXPECT_EQ(reuse->PreparedEntry(), pending[3]);
    // The flag belongs to the step object, so a record written by the earlier step counts as
    // reused here.
    EXPECT_FALSE(reuse->RecordedByThisRun());
}

// The state seen afterwards outweighs what the run reported. The same Ok run gives no note with
// Installed, NotAdded with Gone and HalfDone with AnotherUsers, and a reported failure with
// Installed gives no note either. The exception is a run still going: Gone and OlderBuild would
// otherwise give NotAdded and Kept, but both give HalfDone, since what was seen may not last.
TEST(FastSearchStepTests, TheOutcomeIsWordedFromTheServiceSeenAfterwards) {
    struct Case {
        const char* name;
        TrustOutcome run;
        IndexServiceState after;
        std::optional<std::wstring> note;
        bool recordStays;
    } cases[] = {
        {"installed", {.Ok = true}, Installed, std::nullopt, true},
        {"a script reporting failure that installed all the same", Failure(L"failed (code 80)"), Installed,
         std::nullopt, true},
        {"a cancelled prompt with nothing there before", {.Cancelled = true}, Gone, NotAdded, false},
        {"a cancelled prompt with an older build of ours", {.Cancelled = true}, OlderBuild, Kept, true},
        {"a rolled back update", Failure(L"The administrator step failed (code 80)"), OlderBuild, Kept, true},
        {"Wine's stub that did nothing", {.Ok = true}, Gone, NotAdded, false},
        {"still running, whatever is seen", Failure(L"didn't finish", true), OlderBuild, HalfDone,
         true},
        {"still running with nothing there yet", Failure(L"didn't finish", true), Gone, HalfDone,
         true},
        {"another user's service", {.Ok = true}, AnotherUsers, HalfDone, true},
        {"a service that runs another program", {.Ok = true}, ForeignProgram, HalfDone, true},
        {"only a program file left", Failure(L"x"), {.ProgramExeExists = true, .ProgramExeSha256 = Hash}, HalfDone,
         true},
    };
    for (const auto& c : cases) {
        // A new fixture for each case gives it an empty journal, so the count below is 1 or 0 for
        // this step's record alone.
        StepFixture f;
        f.run = [&] { return c.run; };
        f.observe = [&] { return c.after; };
        auto step = f.Step();
        EXPECT_EQ(f.Finish(*step), c.note) << c.name;
        EXPECT_EQ(f.Pending().size(), c.recordStays ? 1u : 0u) << c.name;
        ASSERT_EQ(f.fragments.size(), 1u) << c.name;
        // The fragment names the copy in the install folder as the source, with the payload's hash
        // and the owner, rather than the path under Pf where the service will run.
        EXPECT_EQ(f.fragments[0], Index::IndexServiceCommands::InstallFragment(InstallDir + L"\\KestrinIndex.exe",
                                                                                Hash, Me))
            << c.name;
        EXPECT_EQ(f.confirmTexts, std::vector<std::wstring>{L"Kurulacak servis: KestrinIndex\nSHA-256: " + Hash})
            << c.name;
    }
}

TEST(FastSearchStepTests, ARunThatCannotStartAndAStateThatCannotBeReadAreNotes) {
    {
        StepFixture f;
        // A run that throws is treated like one that failed: the step logs it and still looks at
        // the service. Gone is seen, so the note is NotAdded and the record goes.
        f.run = []() -> TrustOutcome { throw IoError(L"no thread for the administrator step"); };
        f.observe = [] { return Gone; };
        auto step = f.Step();
        EXPECT_EQ(f.Finish(*step), NotAdded);
        EXPECT_TRUE(f.Logged(L"fast search: the administrator step could not be started: no thread for the "
                             L"administrator step"));
        EXPECT_EQ(f.Pending().size(), 0u);
    }
    {
        StepFixture f;
        // The run succeeded but its effect is unknown. The step must not conclude that nothing is
        // there, so it keeps the record and reports HalfDone.
        f.observe = []() -> IndexServiceState { throw AccessDeniedError(L"the service manager cannot be asked", 5); };
        auto step = f.Step();
        EXPECT_EQ(f.Finish(*step), HalfDone);
        EXPECT_TRUE(f.Logged(L"fast search: the service state could not be read: the service manager cannot be asked"));
        EXPECT_EQ(f.Pending().size(), 1u);
    }
    {
        // Any other error fails the step's task.
        StepFixture f;
        f.observe = []() -> IndexServiceState { throw std::runtime_error("broken"); };
        auto step = f.Step();
        EXPECT_THROW(f.Finish(*step), std::runtime_error);
    }
}

TEST(FastSearchStepTests, AFailedAdministratorStepIsLoggedBeforeTheServiceIsLookedAt) {
    const std::wstring failed = L"fast search: the administrator step failed: ";
    struct Case {
        const char* name;
        TrustOutcome run;
        std::optional<std::wstring> logged;
    } cases[] = {
        {"no Windows PowerShell", Failure(L"Couldn't start the administrator step (error 2)"),
         failed + L"Couldn't start the administrator step (error 2)"},
        {"a script that failed", Failure(L"The administrator step failed (code 80)"),
         failed + L"The administrator step failed (code 80)"},
        {"still running", Failure(L"didn't finish", true), failed + L"didn't finish"},
        {"a cancelled prompt", {.Cancelled = true}, std::nullopt},
        {"done", {.Ok = true}, std::nullopt},
    };
    for (const auto& c : cases) {
        StepFixture f;
        f.run = [&] { return c.run; };
        std::vector<std::wstring> logAtObserve;
        // Copies the log at the moment of observing. Reading it after Finish would show that the
        // line was written, but not that it came before the look at the service.
        f.observe = [&] {
            logAtObserve = f.log;
            return Gone;
        };
        auto step = f.Step();
        f.Finish(*step);
        std::vector<std::wstring> expected;
        // A cancelled prompt is the user's choice and not a failure, so it leaves no such line.
        if (c.logged) expected.push_back(*c.logged);
        // Compares the complete list, so any other line logged before the observation would show
        // up as well.
        EXPECT_EQ(logAtObserve, expected) << c.name;
    }
}

TEST(FastSearchStepTests, AJournalThatCannotBeWrittenFailsTheStepBeforeAnythingIsAsked) {
    StepFixture f;
    // Declared before the step, which keeps a pointer to it. The step is built by hand because
    // Step() ties it to the fixture's working journal.
    ChangeJournal full(std::make_shared<FullStore>());
    bool asked = false;
    FastSearchStep step(
        &full, &f.payload, InstallDir, Me, [](const std::wstring&) -> Threading::Task<TrustOutcome> { return {}; },
        [] { return Gone; },
        [&](const std::wstring&) {
            asked = true;
            return true;
        },
        [](const std::wstring&) {}, Pf);
    // The store's IoError comes out as an exception, whereas an IoError from the run callback
    // becomes a note. Without a record an uninstall could not find the service, so the step has to
    // stop before it asks or elevates.
    EXPECT_THROW(step.FinishAsync().Get(), IoError);
    EXPECT_FALSE(asked);
}

// A batched step takes the outcome of a run made elsewhere from BatchedOutcome. It still writes
// its record and observes the service, so a cancelled run over an older build ends in Kept, as it
// does for a step on its own.
TEST(FastSearchStepTests, ABatchedStepNeitherAsksNorElevates) {
    StepFixture f;
    f.observe = [] { return OlderBuild; };
    auto step = f.Step();
    step->Batched = true;
    step->BatchedOutcome = TrustOutcome{.Cancelled = true};
    EXPECT_EQ(f.Finish(*step), Kept);
    EXPECT_TRUE(f.confirmTexts.empty());
    EXPECT_TRUE(f.fragments.empty());
    EXPECT_EQ(f.Pending().size(), 1u);
}

TEST(FastSearchStepTests, StaleRecordsOfOtherBuildsGoOnlyOnceThePreviousServiceIsGone) {
    StepFixture f;
    const JournalEntry older = ServiceRecord(OlderHash, Me);
    // No hash is set, so the record cannot match the payload's build and is treated as another
    // build's.
    const JournalEntry withoutHash = IndexServiceInstalled{.OwnerSid = Me, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    f.journal.Record(older);
    f.journal.Record(withoutHash);
    IndexServiceState previous{true, L"C:\\PF\\veltrane\\TarnelIndex.exe", true, OlderHash, std::nullopt};
    auto step = f.Step();
    // Set apart from the observe callback, which looks at the current service. The lambda refers
    // to the local variable, so assigning to previous changes what is seen.
    step->ObservePrevious = [&] { return previous; };
    EXPECT_EQ(f.Finish(*step), std::nullopt);
    // The two older records and the one this step wrote. The current service is installed, but the
    // older records are still needed while the previous service stands.
    EXPECT_EQ(f.Pending().size(), 3u);
    EXPECT_TRUE(f.Logged(L"fast search: the previous version's service is still there; its record stays"));

    previous = {};
    // This step finds the record of the first one, with the same hash and user, and reuses it.
    // Three records less the two stale ones leave one.
    auto again = f.Step();
    again->ObservePrevious = [&] { return previous; };
    EXPECT_EQ(f.Finish(*again), std::nullopt);
    const auto pending = f.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].As<IndexServiceInstalled>()->ExeSha256, Hash);
    // One line for each record dropped: the older build's and the one without a hash.
    EXPECT_EQ(std::count(f.log.begin(), f.log.end(),
                         L"fast search: the previous version's service record was dropped (the service is gone)"),
              2);

    // A previous service that cannot be observed leaves the records alone.
    f.journal.Record(older);
    auto unreadable = f.Step();
    unreadable->ObservePrevious = []() -> IndexServiceState { throw InvalidOperationError(L"cannot tell"); };
    // Called directly, so no record is prepared here. The two pending ones are that of the current
    // build and the older one, which was recorded again after it had been dropped.
    unreadable->DropStaleRecords();
    EXPECT_EQ(f.Pending().size(), 2u);
    EXPECT_TRUE(f.Logged(L"fast search: the previous version's service could not be read: cannot tell"));
}

// At most one of the three answers is true for a state. OlderBuild, for example, has the right
// path and owner but another hash, so it is an update of our own. When the service cannot be read
// all three are false and no exception reaches the caller.
TEST(FastSearchStepTests, TheQuestionsBeforeTheInstall) {
    struct Case {
        const char* name;
        std::function<IndexServiceState()> observe;
        bool already, updates, other;
    } cases[] = {
        {"nothing there", [] { return Gone; }, false, false, false},
        {"installed at this build", [] { return Installed; }, true, false, false},
        {"ours at another build", [] { return OlderBuild; }, false, true, false},
        {"another user's", [] { return AnotherUsers; }, false, false, true},
        {"another program", [] { return ForeignProgram; }, false, false, true},
        {"a Windows error", []() -> IndexServiceState { throw IoError(L"the service cannot be asked", 1); }, false,
         false, false},
        {"a state it cannot tell", []() -> IndexServiceState { throw InvalidOperationError(L"?"); }, false, false,
         false},
    };
    for (const auto& c : cases) {
        StepFixture f;
        f.observe = c.observe;
        auto step = f.Step();
        EXPECT_EQ(step->AlreadyInstalled(), c.already) << c.name;
        EXPECT_EQ(step->UpdatesOwnService(), c.updates) << c.name;
        EXPECT_EQ(step->OtherVersionStands(), c.other) << c.name;
        // The payload is hashed once for the whole step.
        EXPECT_LE(f.payload.hashed, 1) << c.name;
    }
}

TEST(FastSearchStepTests, TheConfirmationLinesNameTheServiceAndItsHashInEveryLanguage) {
    StepFixture f;
    auto step = f.Step();
    EXPECT_EQ(step->ConfirmLines(), L"Kurulacak servis: KestrinIndex\nSHA-256: " + Hash);
    // The same step is asked again: the lines are built at each call from the flag and the
    // language of that moment, and nothing is kept from the call before.
    step->ReplacesOld = true;
    EXPECT_EQ(step->ConfirmLines(), L"Kurulacak servis: KestrinIndex\nSHA-256: " + Hash +
                                        L"\nThe previous version's search service is removed and this one replaces it.");
    // Only the sentence about the replaced service changes with the language; the two lines above
    // it stay the same.
    Tx::Use(false);
    EXPECT_EQ(step->ConfirmLines(), L"Kurulacak servis: KestrinIndex\nSHA-256: " + Hash +
                                        L"\nÖnceki sürümün arama servisi kaldırılır, yerine bu kurulur.");
}

TEST(FastSearchStepTests, EveryCallbackIsRequired) {
    StepFixture f;
    const FastSearchStep::RunStandalone run = [](const std::wstring&) { return Threading::Task<TrustOutcome>(); };
    const FastSearchStep::Observe observe = [] { return Gone; };
    const FastSearchStep::Confirm confirm = [](const std::wstring&) { return true; };
    const FastSearchStep::Log log = [](const std::wstring&) {};
    // Runs a constructor call and gives back the name of the argument it refused. Another kind of
    // exception is not caught and fails the test.
    const auto missing = [&](auto make) {
        try {
            make();
        } catch (const ArgumentNullError& e) {
            return e.Message();
        }
        // Reached when the constructor accepts its arguments. The text matches no argument name,
        // so the comparison fails with a readable message.
        return std::wstring(L"(none)");
    };
    // Each call below spoils exactly one argument, so the name reported does not depend on the
    // order in which the constructor checks them.
    EXPECT_EQ(missing([&] { FastSearchStep(nullptr, &f.payload, InstallDir, Me, run, observe, confirm, log); }),
              L"journal");
    EXPECT_EQ(missing([&] { FastSearchStep(&f.journal, nullptr, InstallDir, Me, run, observe, confirm, log); }),
              L"payload");
    // An empty text counts as missing for the install folder, and likewise for the owner SID
    // below.
    EXPECT_EQ(missing([&] { FastSearchStep(&f.journal, &f.payload, L"", Me, run, observe, confirm, log); }),
              L"installDir");
    EXPECT_EQ(missing([&] { FastSearchStep(&f.journal, &f.payload, InstallDir, L"", run, observe, confirm, log); }),
              L"ownerSid");
    // The braces make an empty std::function. It has to be refused on construction, because
    // calling it later would throw std::bad_function_call in the middle of an install.
    EXPECT_EQ(missing([&] { FastSearchStep(&f.journal, &f.payload, InstallDir, Me, {}, observe, confirm, log); }),
              L"runStandalone");
    EXPECT_EQ(missing([&] { FastSearchStep(&f.journal, &f.payload, InstallDir, Me, run, {}, confirm, log); }),
              L"observe");
    EXPECT_EQ(missing([&] { FastSearchStep(&f.journal, &f.payload, InstallDir, Me, run, observe, {}, log); }),
              L"confirm");
    EXPECT_EQ(missing([&] { FastSearchStep(&f.journal, &f.payload, InstallDir, Me, run, observe, confirm, {}); }),
              L"log");
}
