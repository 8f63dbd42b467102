// The identity road with every Windows-facing step a fake: what is
// journalled before each change, what is undone when a later step fails,
// the user texts of each ending, and one run shared by callers that ask
// while it is in progress. The journal is a real file.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Notifications/IdentityEnabler.h"
#include "core/Text/Tx.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Core::Notifications;
using namespace Veltrane::Tests;
using Veltrane::Core::Text::Tx;
using Veltrane::Core::Threading::Task;
using Veltrane::Core::Threading::FromResult;
using Veltrane::Core::Threading::TaskCompletionSource;

namespace {

// The call itself returns normally and the error travels inside the task, so this covers a step
// that fails asynchronously. LockedStore and one storeHas fake throw directly instead.
template <typename T>
Task<T> Failed(std::wstring message) {
    return Veltrane::Core::Threading::FromError<T>(std::make_exception_ptr(InvalidOperationError(std::move(message))));
}

// Records which entries it was asked to undo; undoes nothing itself.
class RecordingApplier final : public IChangeApplier {
public:
    // Returning without an exception makes the undo count as done, which is why the tests can
    // expect an Undone count of 1 although nothing on the system changes.
    void Undo(const JournalEntry& entry) override {
        std::lock_guard lock(mutex_);
        undone.push_back(std::wstring(entry.TypeName()));
    }
    // Hands out a copy made under the lock, so the caller can compare it without holding the
    // mutex.
    std::vector<std::wstring> Undone() {
        std::lock_guard lock(mutex_);
        return undone;
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> undone;
};

// A store whose every write fails as a locked file would.
class LockedStore final : public IJournalStore {
public:
    // Loading succeeds with no entries, so a journal over this store can be set up and the failure
    // appears only at the first write.
    std::vector<JournalEntry> Load() override { return {}; }
    void Append(const JournalEntry&) override { throw IoError(L"journal.jsonl is locked", 33); }
    void Rewrite(const std::vector<JournalEntry>&, const IdSet&) override { throw IoError(L"journal.jsonl is locked", 33); }
};

// The first four characters, 0123, show up in the logged steps and prove that this thumbprint was
// handed on.
const PreparedTrust Prepared{L"0123456789ABCDEF0123456789ABCDEF01234567", "DER"};

// Wires an IdentityEnabler to fakes whose defaults let the whole road succeed. Most hooks log a
// step and then forward to a replaceable function, so a test can change one answer after
// construction and keep the log. The hooks capture this, so a Road must stay where it was built.
// The enabler is declared last and therefore destroyed first, before the members its hooks use.
struct Road {
    UiLanguageScope language;
    TestFolder folder{L"enable"};
    // Declared after the folder, so this reference to the journal is released before the folder
    // object is destroyed.
    std::shared_ptr<ChangeJournal> journal =
        std::make_shared<ChangeJournal>(std::make_shared<FileJournalStore>(folder / L"journal.jsonl"));
    std::shared_ptr<RecordingApplier> applier = std::make_shared<RecordingApplier>();
    std::vector<std::wstring> steps;
    IdentityRoute route = IdentityRoute::TrustThenRegister;
    bool alreadyDone = false;
    std::function<Task<PreparedTrust>(const Guid&)> prepare = [](const Guid&) { return FromResult(Prepared); };
    std::function<Task<bool>()> confirm = [] { return FromResult(true); };
    std::function<Task<TrustOutcome>()> trust = [] { return FromResult(TrustOutcome{.Ok = true}); };
    std::function<bool()> storeHas = [] { return true; };
    // An empty optional means the registration succeeded; a string is the error text shown to the
    // user.
    std::function<Task<std::optional<std::wstring>>()> registration = [] {
        return FromResult(std::optional<std::wstring>());
    };
    // The identifier each hook received, kept apart so a test can prove they are all the same one.
    // They stay empty when the step wasn't reached.
    std::optional<Guid> preparedFor, trustedFor, checkedFor, recordedFor;
    IdentityEnabler enabler;

    Road() {
        // Every new Road switches the texts to English, so a test that wants Turkish has to call
        // Tx::Use(false) after building it.
        Tx::Use(true);
        enabler.Journal = journal;
        // The hook reads the route field when it is called, not when it is assigned, so tests may
        // set the field after construction.
        enabler.Route = [this] {
            steps.push_back(L"route");
            return route;
        };
        enabler.AlreadyDone = [this] {
            steps.push_back(L"already done");
            return alreadyDone;
        };
        enabler.Prepare = [this](const Guid& id) {
            steps.push_back(L"prepare");
            preparedFor = id;
            return prepare(id);
        };
        enabler.Confirm = [this](const PreparedTrust& prepared) {
            steps.push_back(L"confirm " + prepared.Thumbprint.substr(0, 4));
            return confirm();
        };
        enabler.Trust = [this](const Guid& id, const PreparedTrust&) {
            steps.push_back(L"trust");
            trustedFor = id;
            return trust();
        };
        enabler.StoreHas = [this](const std::wstring& thumbprint, const Guid& id) {
            steps.push_back(L"store has " + thumbprint.substr(0, 4));
            checkedFor = id;
            return storeHas();
        };
        enabler.Register = [this] {
            steps.push_back(L"register");
            return registration();
        };
        // Each call returns the same applier, so whatever the enabler undoes can be read from the
        // Road afterwards.
        enabler.ApplierFactory = [this] { return std::static_pointer_cast<IChangeApplier>(applier); };
        enabler.PackageName = L"Morvik.Kestrin";
        enabler.Publisher = L"CN=Morvik";
        // Logs no step, so the expected step lists don't show when the entry is made. The
        // identifier and time come from the enabler and PendingVerification keeps its default.
        enabler.EntryOf = [this](const Guid& id, const DateTimeOffset& at, const std::wstring& thumbprint) {
            recordedFor = id;
            return JournalEntry(CertificateTrusted{.StoreLocation = L"CurrentUser", .StoreName = L"TrustedPeople",
                                                   .Subject = L"CN=Morvik", .Thumbprint = thumbprint, .Id = id, .At = at});
        };
    }

    // Blocks until the run has ended, so the journal and the logged steps can be read right after
    // it.
    IdentityEnableOutcome Run() { return enabler.EnableAsync().Get(); }
    // Lists the types of the entries still pending, in journal order. An entry that was undone no
    // longer appears.
    std::vector<std::wstring> Kinds() {
        std::vector<std::wstring> kinds;
        for (const auto& e : journal->Pending()) kinds.push_back(std::wstring(e.TypeName()));
        return kinds;
    }
};

std::string Show(const IdentityEnableOutcome& outcome) { return WideToUtf8(outcome.ToString()); }

}  // namespace

// The route is asked first, and None ends the run before the already-done test. When the identity
// is already there the state moves on to NeedsConsent, yet Registered stays false because this run
// registered nothing.
TEST(IdentityEnablerTests, WithoutARouteOrWhenAlreadyDoneNothingIsJournalled) {
    Road none;
    none.route = IdentityRoute::None;
    const auto unavailable = none.Run();
    EXPECT_EQ(unavailable.State, NotificationsState::IdentityUnavailable);
    EXPECT_FALSE(unavailable.Registered);
    EXPECT_EQ(unavailable.Error, std::optional<std::wstring>(L"this Windows offers no route to the identity package"));
    EXPECT_EQ(none.steps, std::vector<std::wstring>{L"route"});
    EXPECT_TRUE(none.Kinds().empty());

    Road done;
    done.alreadyDone = true;
    const auto consent = done.Run();
    // Comparing the whole outcome also proves that there is no error and no undo result.
    EXPECT_EQ(consent, (IdentityEnableOutcome{NotificationsState::NeedsConsent, false, std::nullopt, std::nullopt}))
        << Show(consent);
    EXPECT_EQ(done.steps, (std::vector<std::wstring>{L"route", L"already done"}));
    EXPECT_TRUE(done.Kinds().empty());
}

TEST(IdentityEnablerTests, TheWholeRoadJournalsTheCertificateThenThePackageAndKeepsBoth) {
    Road road;
    const auto outcome = road.Run();
    EXPECT_EQ(outcome, (IdentityEnableOutcome{NotificationsState::NeedsConsent, true, std::nullopt, std::nullopt}))
        << Show(outcome);
    // The exact order matters: the user confirms before the trust step, and the store is checked
    // before registration starts.
    EXPECT_EQ(road.steps, (std::vector<std::wstring>{L"route", L"already done", L"prepare", L"confirm 0123", L"trust",
                                                     L"store has 0123", L"register"}));
    // One identifier ties the certificate's marker, its entry and the store check.
    ASSERT_TRUE(road.preparedFor);
    // Both sides are optionals, so a hook that was never called would fail here too.
    EXPECT_EQ(road.recordedFor, road.preparedFor);
    EXPECT_EQ(road.trustedFor, road.preparedFor);
    EXPECT_EQ(road.checkedFor, road.preparedFor);

    const auto pending = road.journal->Pending();
    ASSERT_EQ(pending.size(), 2u);
    const auto* certificate = pending[0].As<CertificateTrusted>();
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(certificate->Id, *road.preparedFor);
    EXPECT_EQ(certificate->Thumbprint, std::optional<std::wstring>(Prepared.Thumbprint));
    // With the certificate found in the store, its entry must not keep the mark that a still
    // running script leaves.
    EXPECT_FALSE(certificate->PendingVerification);
    const auto* package = pending[1].As<PackageIdentityRegistered>();
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->PackageName, std::optional<std::wstring>(L"Morvik.Kestrin"));
    EXPECT_EQ(package->Publisher, std::optional<std::wstring>(L"CN=Morvik"));
    // An offset of 0 minutes means the entry times are written in UTC, not in local time.
    EXPECT_EQ(package->At.OffsetMinutes(), 0);
    EXPECT_EQ(certificate->At.OffsetMinutes(), 0);
    EXPECT_TRUE(road.applier->Undone().empty());
}

// Each case replaces one or two answers and expects the run to stop before registration. The
// certificate entry is journalled before the confirmation page, so even a refusal there has one
// entry to undo.
TEST(IdentityEnablerTests, EveryEndingOfTheTrustStepHasItsTextAndItsUndo) {
    const TrustOutcome cancelled{.Cancelled = true};
    const TrustOutcome failed{.Error = L"the script failed"};
    // No success, no cancel and no error text: the enabler has only the store check to go by.
    const TrustOutcome silent{};
    const TrustOutcome stillRunning{.Error = L"still running after 60 s", .StillRunning = true};
    const struct {
        const char* name;
        std::function<void(Road&)> arrange;
        // Empty for a refusal on the confirmation page, since the user's own choice isn't reported
        // as an error.
        std::optional<std::wstring> error;
        bool undone;  // the certificate entry was undone
        // Entry types still pending after the run; empty wherever the certificate entry was
        // undone.
        std::vector<std::wstring> left;
    } cases[] = {
        {"declined on the confirmation page", [](Road& r) { r.confirm = [] { return FromResult(false); }; }, std::nullopt,
         true, {}},
        {"the confirmation page failed", [](Road& r) { r.confirm = [] { return Failed<bool>(L"no dialog"); }; },
         L"no dialog", true, {}},
        {"the administrator prompt cancelled",
         [&](Road& r) {
             // Captures the outcome by reference, which holds because the constants above live
             // until the test ends, longer than each Road.
             r.trust = [&] { return FromResult(cancelled); };
             r.storeHas = [] { return false; };
         },
         L"Admin permission wasn't given", true, {}},
        {"the script failed",
         [&](Road& r) {
             r.trust = [&] { return FromResult(failed); };
             r.storeHas = [] { return false; };
         },
         L"the script failed", true, {}},
        {"the trust step raised",
         [](Road& r) {
             // The error arrives through the task rather than as an outcome, and its message still
             // has to reach the user unchanged.
             r.trust = [] { return Failed<TrustOutcome>(L"launcher broke"); };
             r.storeHas = [] { return false; };
         },
         L"launcher broke", true, {}},
        {"the store check raised",
         [&](Road& r) {
             r.trust = [&] { return FromResult(silent); };
             // Throws directly, as this hook returns a plain bool and not a task.
             r.storeHas = []() -> bool { throw IoError(L"store unreadable"); };
         },
         L"store unreadable", true, {}},
        {"nothing said, nothing in the store",
         [&](Road& r) {
             r.trust = [&] { return FromResult(silent); };
             r.storeHas = [] { return false; };
         },
         L"The certificate wasn't added to the store", true, {}},
        {"the script still running",
         [&](Road& r) {
             // A script that is still running may yet add the certificate, so its entry stays in
             // the journal even though the store doesn't have it now. This is the one case without
             // an undo.
             r.trust = [&] { return FromResult(stillRunning); };
             r.storeHas = [] { return false; };
         },
         L"still running after 60 s", false, {L"CertificateTrusted"}},
    };
    for (const auto& c : cases) {
        // A fresh Road for each case gives it its own journal, applier and step log, so the count
        // of 1 can't include an earlier case.
        Road road;
        c.arrange(road);
        const auto outcome = road.Run();
        EXPECT_EQ(outcome.State, NotificationsState::NeedsIdentity) << c.name;
        EXPECT_FALSE(outcome.Registered) << c.name;
        EXPECT_EQ(outcome.Error, c.error) << c.name << ": " << Show(outcome);
        EXPECT_EQ(outcome.Undo.has_value(), c.undone) << c.name;
        if (outcome.Undo) {
            EXPECT_EQ(outcome.Undo->Undone, 1) << c.name;
        }
        EXPECT_EQ(road.applier->Undone(),
                  c.undone ? std::vector<std::wstring>{L"CertificateTrusted"} : std::vector<std::wstring>{})
            << c.name;
        EXPECT_EQ(road.Kinds(), c.left) << c.name;
        EXPECT_EQ(std::count(road.steps.begin(), road.steps.end(), L"register"), 0) << c.name;
    }
}

TEST(IdentityEnablerTests, AScriptStillRunningLeavesTheCertificateEntryMarkedPending) {
    Road road;
    road.trust = [] { return FromResult(TrustOutcome{.Error = L"still running", .StillRunning = true}); };
    road.storeHas = [] { return false; };
    // Taken before the run, so the check at the end proves the entry's time was set during it. UTC
    // ticks compare correctly whatever the offset.
    const auto before = DateTimeOffset::Now().UtcTicks();
    road.Run();
    const auto pending = road.journal->Pending();
    ASSERT_EQ(pending.size(), 1u);
    const auto* certificate = pending[0].As<CertificateTrusted>();
    ASSERT_NE(certificate, nullptr);
    EXPECT_TRUE(certificate->PendingVerification);
    EXPECT_EQ(certificate->Id, *road.preparedFor);
    EXPECT_EQ(certificate->Thumbprint, std::optional<std::wstring>(Prepared.Thumbprint));
    EXPECT_EQ(certificate->At.OffsetMinutes(), 0);
    EXPECT_GE(certificate->At.UtcTicks(), before);

    // Turkish texts for the two endings the road words itself.
    Road turkish;
    // Has to follow the construction of the Road, whose constructor chose English.
    Tx::Use(false);
    turkish.trust = [] { return FromResult(TrustOutcome{.Cancelled = true}); };
    turkish.storeHas = [] { return false; };
    EXPECT_EQ(turkish.Run().Error, std::optional<std::wstring>(L"Yönetici izni verilmedi"));
    Road empty;
    // Needed again, because building the second Road switched the texts back to English.
    Tx::Use(false);
    empty.trust = [] { return FromResult(TrustOutcome{}); };
    empty.storeHas = [] { return false; };
    EXPECT_EQ(empty.Run().Error, std::optional<std::wstring>(L"Sertifika depoya eklenmedi"));
}

// By this point the certificate is in the store, so its entry stays for a later undo and only the
// package entry is taken back. Both ways of failing, an error text as the result and an exception
// in the task, must end the same.
TEST(IdentityEnablerTests, AFailedRegistrationUndoesOnlyThePackageEntry) {
    for (const bool raises : {false, true}) {
        Road road;
        // Both branches return the same task type: false gives a finished task holding an error
        // text, true a failed one.
        road.registration = [raises] {
            return raises ? Failed<std::optional<std::wstring>>(L"deployment broke")
                          : FromResult(std::optional<std::wstring>(L"The certificate isn't trusted; add the identity again"));
        };
        const auto outcome = road.Run();
        EXPECT_EQ(outcome.State, NotificationsState::NeedsIdentity);
        EXPECT_FALSE(outcome.Registered);
        EXPECT_EQ(outcome.Error, std::optional<std::wstring>(raises ? L"deployment broke"
                                                                    : L"The certificate isn't trusted; add the identity again"));
        ASSERT_TRUE(outcome.Undo.has_value());
        EXPECT_EQ(outcome.Undo->Undone, 1);
        EXPECT_EQ(road.applier->Undone(), std::vector<std::wstring>{L"PackageIdentityRegistered"});
        EXPECT_EQ(road.Kinds(), std::vector<std::wstring>{L"CertificateTrusted"});
    }
}

// This route needs no certificate, so prepare, confirm, trust and the store check are all skipped.
// Of the two entries recorded beforehand, the package entry is replaced and the unrelated one is
// kept: two go in, one is superseded, and two remain instead of three.
TEST(IdentityEnablerTests, TheRegisterRouteSupersedesAnEarlierPendingPackageEntry) {
    Road road;
    road.route = IdentityRoute::Register;
    const JournalEntry earlier = PackageIdentityRegistered{.PackageName = L"Morvik.Kestrin", .Publisher = L"CN=Morvik",
                                                           .Id = Guid::New(), .At = DateTimeOffset::Now()};
    // Stands behind the package entry to show that replacing it neither moves nor removes its
    // neighbour.
    const JournalEntry other = CleanupDone{.Item = L"Temp", .Id = Guid::New(), .At = DateTimeOffset::Now()};
    road.journal->Record(earlier);
    road.journal->Record(other);
    const auto outcome = road.Run();
    EXPECT_EQ(outcome, (IdentityEnableOutcome{NotificationsState::NeedsConsent, true, std::nullopt, std::nullopt}))
        << Show(outcome);
    EXPECT_EQ(road.steps, (std::vector<std::wstring>{L"route", L"already done", L"register"}));
    const auto pending = road.journal->Pending();
    ASSERT_EQ(pending.size(), 2u);
    // In the earlier entry's place, as a new entry.
    ASSERT_TRUE(pending[0].Is<PackageIdentityRegistered>());
    // The type alone couldn't tell a replaced entry from the old one left in place; the identifier
    // can.
    EXPECT_NE(pending[0].Id(), earlier.Id());
    EXPECT_EQ(pending[1].Id(), other.Id());
}

TEST(IdentityEnablerTests, StepsThatFailBeforeAnyChangeLeaveNothingInTheJournal) {
    Road prepare;
    // A failed preparation gives NeedsIdentity with its own message. The journal failures below
    // give IdentityUnavailable and put a prefix before the message.
    prepare.prepare = [](const Guid&) { return Failed<PreparedTrust>(L"the embedded identity package is missing"); };
    const auto notPrepared = prepare.Run();
    EXPECT_EQ(notPrepared, (IdentityEnableOutcome{NotificationsState::NeedsIdentity, false,
                                                   L"the embedded identity package is missing", std::nullopt}))
        << Show(notPrepared);
    EXPECT_TRUE(prepare.Kinds().empty());

    Road noStore;
    // Replaces the enabler's hook itself, as Road has no forwarding function for this one. An
    // exception while building the entry is reported just like a failed write.
    noStore.enabler.EntryOf = [](const Guid&, const DateTimeOffset&, const std::wstring&) -> JournalEntry {
        throw InvalidOperationError(L"no trust store for the identity certificate");
    };
    const auto refused = noStore.Run();
    EXPECT_EQ(refused.State, NotificationsState::IdentityUnavailable);
    EXPECT_EQ(refused.Error,
              std::optional<std::wstring>(L"the journal could not be written: no trust store for the identity certificate"));
    // No trust step may run without an entry, or there would be nothing to undo it by.
    EXPECT_EQ(std::count(noStore.steps.begin(), noStore.steps.end(), L"trust"), 0);

    // The routes write different first entries, a certificate on one and a package on the other,
    // so each has to be stopped by its own failed write.
    for (const IdentityRoute route : {IdentityRoute::TrustThenRegister, IdentityRoute::Register}) {
        Road locked;
        locked.route = route;
        // Only the enabler gets the locked journal; the Road's own journal field still points to
        // the file, so Kinds would say nothing about this run.
        locked.enabler.Journal = std::make_shared<ChangeJournal>(std::make_shared<LockedStore>());
        const auto outcome = locked.Run();
        EXPECT_EQ(outcome.State, NotificationsState::IdentityUnavailable);
        EXPECT_EQ(outcome.Error, std::optional<std::wstring>(L"the journal could not be written: journal.jsonl is locked"));
        EXPECT_EQ(std::count(locked.steps.begin(), locked.steps.end(), L"register"), 0);
        EXPECT_EQ(std::count(locked.steps.begin(), locked.steps.end(), L"trust"), 0);
    }
}

TEST(IdentityEnablerTests, CallersWhileARunIsInProgressShareIt) {
    Road road;
    // Keeps the prepare step unfinished, so the first run is certainly still in progress when the
    // second call comes.
    TaskCompletionSource<PreparedTrust> gate;
    int prepared = 0;
    road.prepare = [&](const Guid&) {
        ++prepared;
        return gate.GetTask();
    };
    const auto first = road.enabler.EnableAsync();
    const auto second = road.enabler.EnableAsync();
    // Equal tasks mean that the second caller got the running task and not a new one.
    EXPECT_EQ(first, second);
    gate.TrySetResult(Prepared);
    EXPECT_TRUE(first.Get().Registered);
    // Read after Get has returned, so the run is over and a second preparation would have been
    // counted.
    EXPECT_EQ(prepared, 1);

    // Once it ended, the next call starts a new run, asking the route and the test again.
    road.steps.clear();
    // Makes the new run end after two steps, so the log shows that it really asked again instead
    // of returning the finished result.
    road.alreadyDone = true;
    const auto third = road.enabler.EnableAsync();
    EXPECT_NE(third, first);
    EXPECT_EQ(third.Get().State, NotificationsState::NeedsConsent);
    EXPECT_EQ(road.steps, (std::vector<std::wstring>{L"route", L"already done"}));
}
