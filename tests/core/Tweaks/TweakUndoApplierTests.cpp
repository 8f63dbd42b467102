// The undo of one applied tweak through fakes of the registry and the power
// settings: the guard pass before any change, the order of the undo, the
// power priors, the removal of created keys and the elevated road.
#include <gtest/gtest.h>

#include <functional>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Journal/JournalEntryKinds.h"
#include "core/Text/Tx.h"
#include "core/Tweaks/TweakErrors.h"
#include "core/Tweaks/TweakUndoApplier.h"
#include "support/FakeSystemAccess.h"
#include "support/ThrownMessage.h"
#include "support/TweakPriors.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tweaks;
using namespace Veltrane::Tests;
using Veltrane::Core::Journal::MakeList;
using Veltrane::Core::Journal::PowerPrior;
using Veltrane::Core::Journal::RegistryPrior;
using Veltrane::Core::Journal::TweakApplied;
using Veltrane::Core::Text::Tx;

namespace {

// Runs the undo of a recorded tweak against fakes of the registry and the power settings, whose
// recorded calls show the result as well as the order. The whole record is checked first; then the
// registry priors go back from last to first, and created keys that have become empty are removed.
// Power priors go back into a power scheme by the same backward order. A record marked elevated
// touches neither fake and is handed to a runner as a script.
const std::wstring Desktop = L"Control Panel\\Desktop";
const std::wstring Explorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";


// Builds a record with the fixed tweak id T.test, which the expected log line and the elevation
// message quote, and a new record id for each call.
TweakApplied Tweak(std::vector<std::optional<RegistryPrior>> registry,
                   std::vector<std::optional<PowerPrior>> power = {}, bool elevated = false) {
    return {.TweakId = L"T.test",
            .Registry = MakeList(std::move(registry)),
            .Power = MakeList(std::move(power)),
            .Elevated = elevated,
            .Id = Guid::New()};
}

// One set of fakes for one undo or a chain of them; a test that needs clean state makes another
// Fixture. The language scope is the first member, so it is built before the constructor body
// switches the language and destroyed after the other members.
struct Fixture {
    UiLanguageScope language;
    FakeRegistry registry;
    FakePower power;
    std::vector<std::wstring> log;
    // The lambda holds this, so a Fixture must not be copied or moved: the copy's logger would
    // still append to the first one's log.
    TweakUndoApplier::LogFunction logger = [this](std::wstring_view line) { log.emplace_back(line); };

    // The messages compared in these tests are the English ones.
    Fixture() { Tx::Use(true); }
    // The default runner is empty, which makes an elevated record throw. The power fake is handed
    // over in each call here, so the case without power access has to call the applier directly.
    void Undo(const TweakApplied& entry, const TweakUndoApplier::ElevatedRunner& runner = {}) {
        TweakUndoApplier::Undo(entry, registry, &power, logger, runner);
    }
};

// The parse result is dereferenced unchecked, so these texts must stay well-formed GUIDs.
const Guid Scheme = *Guid::ParseHyphenated(L"381b4222-f694-41f0-9685-ff5bb260df2e");
const Guid Other = *Guid::ParseHyphenated(L"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
const Guid Subgroup = *Guid::ParseHyphenated(L"54533251-82be-4824-96c1-47b60b740d00");
const Guid Setting = *Guid::ParseHyphenated(L"bc5038f7-23e0-4960-96da-33abaf5935ec");

}  // namespace

TEST(TweakUndoApplierTests, PriorsGoBackLastWrittenFirstAndCreatedKeysGoOnceEmpty) {
    Fixture f;
    // The fake starts in the state the tweak left behind: 0 differs from the recorded 400, so a
    // write that didn't happen would show.
    f.registry.Set(RegHive::CurrentUser, Desktop, L"MenuShowDelay", {RegType::String, L"0"});
    const std::wstring developer = Explorer + L"\\Advanced\\TaskbarDeveloperSettings";
    f.registry.Set(RegHive::CurrentUser, developer, L"Flag", {RegType::Dword, L"1"});
    const TweakApplied entry = Tweak({
        Had(Desktop, L"MenuShowDelay", RegType::String, L"400"),
        // A leading backslash is compared without it, and written without it.
        Had(L"\\" + Desktop, L"DragHeight", RegType::Dword, L"4"),
        Missing(developer, L"Flag", developer),
    });
    f.Undo(entry);
    // The values go back in reverse, and the key is removed last: before Flag is deleted it isn't
    // empty and would have to stay.
    const std::vector<std::wstring> expected = {
        L"DeleteValue HKCU\\" + developer + L" : Flag",
        L"Write HKCU\\" + Desktop + L" : DragHeight = 4",
        L"Write HKCU\\" + Desktop + L" : MenuShowDelay = 400",
        L"DeleteKeyIfEmpty HKCU\\" + developer,
    };
    EXPECT_EQ(f.registry.Calls(), expected);
    EXPECT_FALSE(f.registry.HasKey(RegHive::CurrentUser, developer));
    // The parent now holds nothing either, yet it stays: the walk ends at the recorded created
    // key.
    EXPECT_TRUE(f.registry.HasKey(RegHive::CurrentUser, Explorer + L"\\Advanced"));
    EXPECT_EQ(f.registry.Value(RegHive::CurrentUser, Desktop, L"DragHeight"), (RegValue{RegType::Dword, L"4"}));
}

TEST(TweakUndoApplierTests, TheCreatedKeyWalkStopsAtAKeyThatStillHoldsAnythingAndStaysBelowTheCreatedKey) {
    // Below a test root, so that any key may be named.
    const std::wstring root = L"Software\\QVRN.Tests\\walk";
    const std::wstring top = root + L"\\Created";
    // Each row prepares a registry, undoes a single prior and lists the keys expected to be gone
    // or still there. No row puts the value Flag into the fake, so the walk also has to run when
    // there is nothing to delete first.
    struct Case {
        const char* name;
        std::function<void(FakeRegistry&)> arrange;
        RegistryPrior prior;
        std::vector<std::wstring> deleted;  // keys gone afterwards
        std::vector<std::wstring> kept;
    };
    const Case cases[] = {
        {"a sibling value keeps the value's key",
         [&](FakeRegistry& r) {
             // The walk begins at the deepest key, so when A has to stay, top is not reached.
             r.Set(RegHive::CurrentUser, top + L"\\A", L"Other", {RegType::Dword, L"1"});
         },
         Missing(top + L"\\A", L"Flag", top),
         {},
         {top + L"\\A", top}},
        {"a default value counts as a value",
         [&](FakeRegistry& r) {
             // The default value has an empty name and is all that top holds besides A. A goes,
             // and top stays because of it.
             r.Set(RegHive::CurrentUser, top, L"", {RegType::String, L"someone's"});
             r.AddKey(RegHive::CurrentUser, top + L"\\A");
         },
         Missing(top + L"\\A", L"Flag", top),
         {top + L"\\A"},
         {top}},
        {"a subkey stops the walk",
         [&](FakeRegistry& r) { r.AddKey(RegHive::CurrentUser, top + L"\\A\\B\\Child"); },
         Missing(top + L"\\A\\B", L"Flag", top),
         {},
         {top + L"\\A\\B", top}},
        {"a record whose key does not lie below its created key deletes nothing",
         [&](FakeRegistry& r) {
             // Both keys are empty and could be deleted; only the check of their position keeps
             // them.
             r.AddKey(RegHive::CurrentUser, root + L"\\Elsewhere\\Empty");
             r.AddKey(RegHive::CurrentUser, top);
         },
         Missing(root + L"\\Elsewhere\\Empty", L"Flag", top),
         {},
         {root + L"\\Elsewhere\\Empty", top}},
        {"a created key that only begins like the key",
         [&](FakeRegistry& r) { r.AddKey(RegHive::CurrentUser, top + L"Extra"); },
         Missing(top + L"Extra", L"Flag", top),
         {},
         {top + L"Extra"}},
        {"an empty created key names nothing",
         [&](FakeRegistry& r) { r.AddKey(RegHive::CurrentUser, top + L"\\A"); },
         Missing(top + L"\\A", L"Flag", L""),
         {},
         {top + L"\\A"}},
        {"leading and trailing backslashes",
         [&](FakeRegistry& r) { r.AddKey(RegHive::CurrentUser, top + L"\\A"); },
         Missing(top + L"\\A\\", L"Flag", L"\\" + top + L"\\"),
         {top + L"\\A", top},
         {root}},
    };
    for (const auto& c : cases) {
        // A new Fixture for each row, or keys left by one row would change the next one's result.
        Fixture f;
        c.arrange(f.registry);
        f.Undo(Tweak({c.prior}));
        for (const auto& key : c.deleted) EXPECT_FALSE(f.registry.HasKey(RegHive::CurrentUser, key)) << c.name;
        for (const auto& key : c.kept) EXPECT_TRUE(f.registry.HasKey(RegHive::CurrentUser, key)) << c.name;
    }
    // The walk lists the keys from the deepest up to and including the created key. Letter case is
    // ignored in the comparison, but the results keep the spelling of the first argument.
    EXPECT_EQ(TweakUndoApplier::CreatedKeyWalk(L"A\\B\\C", L"a\\b"), (std::vector<std::wstring>{L"A\\B\\C", L"A\\B"}));
    // The created key lies below the value's key here, so there is nothing to climb and the list
    // is empty.
    EXPECT_TRUE(TweakUndoApplier::CreatedKeyWalk(L"A\\B", L"A\\B\\C").empty());
}

TEST(TweakUndoApplierTests, ARecordTheGuardRefusesTouchesNothing) {
    // Each expected text is the guard's reason followed by the path as recorded. The last row
    // shows that the test roots are excepted under the user's hive only.
    const struct {
        const char* name;
        RegistryPrior refused;
        const wchar_t* text;
    } cases[] = {
        {"an autorun key",
         Had(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Evil", RegType::String, L"x.exe"),
         L"Startup keys (Run/RunOnce) aren't written: Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
        {"a key outside the list", Missing(L"Software\\Kestrin-tests\\x", L"v", L"Software\\Kestrin-tests\\x"),
         L"This key isn't written (outside the allowed settings): Software\\Kestrin-tests\\x"},
        {"a machine value", RegistryPrior{.Hive = RegHive::LocalMachine, .Path = Desktop, .Name = L"x"},
         L"Nothing is written outside HKCU: Control Panel\\Desktop"},
        {"a test root under another hive",
         RegistryPrior{.Hive = RegHive::LocalMachine, .Path = L"Software\\QVRN.Tests\\x", .Name = L"x"},
         L"Nothing is written outside HKCU: Software\\QVRN.Tests\\x"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The power prior could be restored: its scheme is active and readable, and the reading 1
        // differs from the recorded 100. With the permitted registry prior beside it, the empty
        // call lists show that one refused prior holds back the whole record.
        f.power.Active = Scheme;
        f.power.Readings[{Scheme, Subgroup, Setting}] = {1, 1};
        const TweakApplied entry = Tweak({Had(Desktop, L"MenuShowDelay", RegType::String, L"400"), c.refused},
                                         {PowerPrior{.Subgroup = Subgroup, .Setting = Setting, .Ac = 100}});
        EXPECT_EQ(ThrownMessage<TweakRecordRefusedException>([&] { f.Undo(entry); }), c.text) << c.name;
        EXPECT_TRUE(f.registry.Calls().empty()) << c.name;
        EXPECT_TRUE(f.power.Writes.empty()) << c.name;
    }
}

TEST(TweakUndoApplierTests, ARecordUnderTheTestRootsNeedsNoGuard) {
    Fixture f;
    // Elsewhere a key ending in Run is refused; below a test root it passes. The second path
    // spells its root in lower case and its created key in mixed case, so both the root check and
    // the walk must ignore letter case.
    const std::wstring run = L"Software\\QVRN.Tests\\k\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring other = L"software\\kestrin.sandbox\\k\\Anything";
    f.Undo(Tweak({Had(run, L"x", RegType::String, L"y"), Missing(other, L"v", L"Software\\Kestrin.Sandbox\\k")}));
    EXPECT_EQ(f.registry.Value(RegHive::CurrentUser, run, L"x"), (RegValue{RegType::String, L"y"}));
    // The walk accounts for two of the calls: the key Anything, then its parent k, which is the
    // created key.
    EXPECT_EQ(f.registry.Calls().size(), 4u);  // two values, then the walk of the created keys
}

TEST(TweakUndoApplierTests, PowerPriorsGoBackIntoTheirSchemeOrTheActiveOneFirst) {
    Fixture f;
    f.power.Active = Scheme;
    // Two schemes have readings and the one called gone has none; its prior ends up in the log
    // instead of among the writes.
    f.power.Readings[{Scheme, Subgroup, Setting}] = {100, 100};
    f.power.Readings[{Other, Subgroup, Setting}] = {100, 100};
    const Guid gone = Guid::New();
    // The first prior names no scheme and so goes into the active one; the others name their own.
    f.Undo(Tweak({Had(Desktop, L"MenuShowDelay", RegType::String, L"400")},
                 {
                     PowerPrior{.Subgroup = Subgroup, .Setting = Setting, .Ac = 80, .Dc = 50},
                     PowerPrior{.Subgroup = Subgroup, .Setting = Setting, .Dc = 60, .Scheme = Other},
                     PowerPrior{.Subgroup = Subgroup, .Setting = Setting, .Ac = 1, .Scheme = gone},
                 }));
    // Again last to first: the third prior is skipped, the second goes to Other, the first to the
    // active scheme. A side that wasn't recorded is passed as nullopt and not as 0, which would be
    // a real setting.
    const std::vector<FakePower::WriteCall> expected = {
        {{Other, Subgroup, Setting}, std::nullopt, 60u},
        {{Scheme, Subgroup, Setting}, 80u, 50u},
    };
    EXPECT_EQ(f.power.Writes, expected);
    EXPECT_EQ(f.log, (std::vector<std::wstring>{L"tweak undo: T.test: the power plan that was changed (" +
                                                gone.ToHyphenated() + L") is gone; counted as undone"}));
    // A scheme that is gone doesn't stop the undo: the registry value is still written.
    EXPECT_EQ(f.registry.Calls().size(), 1u);

    // Without power access, or without an active scheme to put a prior back into.
    const TweakApplied noScheme = Tweak({Had(Desktop, L"MenuShowDelay", RegType::String, L"1")},
                                        {PowerPrior{.Subgroup = Subgroup, .Setting = Setting, .Ac = 1}});
    // Its power fake has no active scheme, which the second of the two failures below needs.
    Fixture none;
    EXPECT_EQ(ThrownMessage<InvalidOperationError>(
                  [&] { TweakUndoApplier::Undo(noScheme, none.registry, nullptr, none.logger, {}); }),
              L"can't reach the power setting");
    EXPECT_EQ(ThrownMessage<InvalidOperationError>([&] { none.Undo(noScheme); }), L"couldn't read the active power plan");
    // Both failures come before the first registry write, although the record holds a registry
    // prior that could go back.
    EXPECT_TRUE(none.registry.Calls().empty());
}

TEST(TweakUndoApplierTests, AFailurePartWayKeepsWhatWasPutBackAndStopsTheRest) {
    Fixture f;
    // The order is C, B, A, and B is the one to be deleted. So C is already back when the failure
    // strikes, and A hasn't been reached.
    f.registry.FailNext(L"DeleteValue");
    const TweakApplied entry = Tweak(
        {Had(Desktop, L"A", RegType::String, L"1"), Missing(Desktop, L"B"), Had(Desktop, L"C", RegType::String, L"3")});
    EXPECT_THROW(f.Undo(entry), IoError);
    EXPECT_EQ(f.registry.Value(RegHive::CurrentUser, Desktop, L"C"), (RegValue{RegType::String, L"3"}));
    EXPECT_EQ(f.registry.Value(RegHive::CurrentUser, Desktop, L"A"), std::nullopt);
    // Tried again, it starts over and finishes.
    f.Undo(entry);
    // The failure was set for one call only, so the second run gets past B. It writes C once more,
    // which is harmless as the prior is the same value.
    EXPECT_EQ(f.registry.Value(RegHive::CurrentUser, Desktop, L"A"), (RegValue{RegType::String, L"1"}));
}

TEST(TweakUndoApplierTests, AnElevatedRecordGoesToTheRunnerOrStays) {
    Fixture f;
    const TweakApplied entry =
        Tweak({Had(L"SYSTEM\\CurrentControlSet\\Services\\SysMain", L"Start", RegType::Dword, L"2")}, {}, true);
    // Without a runner the undo ends in an exception of its own type, so a caller can tell a
    // missing approval from a failure.
    EXPECT_EQ(ThrownMessage<ElevatedUndoNeededException>([&] { f.Undo(entry); }),
              L"T.test: undoing it needs administrator approval");

    std::wstring script;
    // The runner's return value is an error text: an empty optional means the script succeeded.
    f.Undo(entry, [&](const std::wstring& s) {
        script = s;
        return std::optional<std::wstring>();
    });
    // Only the part that writes the value is looked for; the full wording is pinned by the tests
    // of ElevatedScript.
    EXPECT_NE(script.find(L"-Name 'Start' -PropertyType DWord -Value ([int]2)"), std::wstring::npos)
        << WideToUtf8(script);
    // A text returned by the runner becomes the message of the exception unchanged.
    EXPECT_EQ(ThrownMessage<InvalidOperationError>(
                  [&] { f.Undo(entry, [](const std::wstring&) { return std::optional<std::wstring>(L"declined"); }); }),
              L"declined");
    // Nothing was done in this process.
    EXPECT_TRUE(f.registry.Calls().empty());
}
