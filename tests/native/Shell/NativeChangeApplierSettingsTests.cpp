// The change applier's undo of settings entries, each recorded in a real
// journal file and undone through it against Wine's real registry and
// system parameters: tweaks (their values below the product's test roots),
// crash fixes, GPU preferences, system parameters, the focus lock, Explorer
// verbs and Send To shortcuts, power plans and power modes. What is not ours
// is refused and stays in the journal with nothing touched; a setting that
// was changed since is left alone and the entry leaves the journal.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <memory>

#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Health/PowerModes.h"
#include "core/Install/InstallTargets.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Text/Tx.h"
#include "native/Input/FocusProbe.h"
#include "native/Shell/NativeChangeApplier.h"
#include "native/Tweaks/NativeSpi.h"
#include "native/Tweaks/SpiRestore.h"
#include "support/TestRegistryKey.h"
#include "support/TweakPriors.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"
#include "ApplierFixture.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;
using Veltrane::Core::Text::Tx;
using Veltrane::Core::Tweaks::RegHive;
using Veltrane::Core::Tweaks::RegType;
using Veltrane::Native::Input::FocusProbe;
using Veltrane::Native::Tweaks::NativeSpi;
using OptionalText = Veltrane::Core::Journal::Text;
namespace Game = Veltrane::Native::Game;
namespace Tweaks = Veltrane::Core::Tweaks;

namespace {

// Each test puts the system into the state a change would have left, then hands a matching record
// to RecordAndUndo, which writes it to the journal and undoes it through a newly built
// NativeChangeApplier. The optional it returns carries the verdict: nullopt means the entry left
// the journal, a text is the first failure's message and the entry stayed pending. The test then
// reads back the registry, system parameter or file to see what was really touched. Targets and
// gameModeSystem are read again at every undo, so a test sets them before the call they should
// affect.
struct SettingsFixture {
    UiLanguageScope language;
    // Declared before log and journal: members are initialised in declaration order and both build
    // their paths from it.
    TestFolder root{L"settings"};
    std::wstring log = root / L"setup.log";
    // Null unless a test sets it; only the power test does, to count the calls that reach it.
    std::shared_ptr<Game::IGameModeSystem> gameModeSystem;
    // None: a real run's (the current generation's real targets).
    std::optional<Install::InstallTargets> targets;
    // One journal serves all undos of a test, so a refused entry is still pending when the next
    // one is recorded.
    ChangeJournal journal{std::make_shared<FileJournalStore>(root / L"data\\journal.jsonl")};

    // The refusals are compared word for word with English texts, so the choice of text is fixed
    // before an undo can produce one. The language scope is a member and therefore already in
    // place here.
    SettingsFixture() { Tx::Use(true); }

    // Built anew for each undo from the fixture's current members; a change to targets or
    // gameModeSystem reaches the next applier, not one already made.
    NativeChangeApplier Applier() const {
        return NativeChangeApplier({.LogPath = log,
                                    .TrayKeyRoot = L"Control Panel\\NotifyIconSettings",
                                    .Targets = targets,
                                    .GameModeSystem = gameModeSystem});
    }
    // Records the entry and undoes it; the error of the undo, or none when it left the journal.
    std::optional<std::wstring> RecordAndUndo(const JournalEntry& entry) {
        // Recording comes first because UndoOne is given only the id and has to find the entry in
        // the journal.
        journal.Record(entry);
        NativeChangeApplier applier = Applier();
        const RestoreReport report = journal.UndoOne(entry.Id(), applier);
        bool pending = false;
        // Looks for this entry's id instead of expecting an empty journal, since entries refused
        // earlier in the same test are still in it.
        for (const auto& e : journal.Pending()) pending = pending || e.Id() == entry.Id();
        if (report.Ok()) {
            // The report and the journal have to agree in both outcomes. These are EXPECT checks
            // because gtest's ASSERT macros can't be used in a function that returns a value.
            EXPECT_FALSE(pending) << WideToUtf8(entry.ToString());
            return std::nullopt;
        }
        EXPECT_TRUE(pending) << WideToUtf8(entry.ToString());
        // A failed report without a failed element still yields a text, so it can't pass for
        // success and the index is never taken on an empty list.
        return Elements(report.Failed).empty() ? L"?" : Elements(report.Failed)[0].Error;
    }
    std::string Log() const { return Files::FileExists(log) ? ReadFileBytes(log) : std::string(); }
};

// Every call makes a new Id, which keeps records apart in the journal even when they name the same
// tweak. The TweakId is plain text that can turn up in a refusal, as in "HB.fast: undoing it needs
// administrator approval".
TweakApplied Tweak(std::wstring id, std::vector<std::optional<RegistryPrior>> priors, bool elevated = false) {
    return {.TweakId = std::move(id),
            .Registry = MakeList(std::move(priors)),
            .Elevated = elevated,
            .Id = Guid::New(),
            .At = DateTimeOffset::Now()};
}

// Agrees to everything and counts, so a plan switch that should not have been tried would go
// through and show up in Calls.
class FakeGameModeSystem final : public Game::IGameModeSystem {
public:
    int Calls = 0;
    // The comma operator counts the call first and then gives true as the result.
    bool SchemeExists(const Guid&) override { return ++Calls, true; }
    bool SetActiveScheme(const Guid&) override { return ++Calls, true; }
};

}  // namespace

// Covers the three kinds of prior in one record: a string goes from "0" back to "400", a DWORD
// from 40 back to 4 (recorded as the decimal text "4"), and a value that did not exist before is
// deleted along with the keys made for it.
TEST(NativeChangeApplierSettingsTests, ATweakRecordIsUndoneValueByValueAndItsCreatedKeysGo) {
    SettingsFixture f;
    const TestRegistryKey key = TestRegistryKey::UniqueUnder(L"Software\\QVRN.Tests", L"tweak");
    // Shaped like the real desktop key but below the unique test root, so the user's own menu
    // delay and drag height stay out of it.
    const std::wstring desktop = key / L"Control Panel\\Desktop";
    const std::wstring created = key / L"Created";
    SetUserString(desktop, L"MenuShowDelay", L"0");
    WriteUserValue(desktop, L"DragHeight", REG_DWORD, DwordBytes(40));
    // The value sits one level below the key that the record names as created, so the undo has to
    // remove both Deeper and Created.
    SetUserString(created + L"\\Deeper", L"Flag", L"1");
    const JournalEntry entry = Tweak(L"T.menu", {Had(desktop, L"MenuShowDelay", RegType::String, L"400"),
                                                 Had(desktop, L"DragHeight", RegType::Dword, L"4"),
                                                 Missing(created + L"\\Deeper", L"Flag", created)});
    EXPECT_EQ(f.RecordAndUndo(entry), std::nullopt);
    EXPECT_EQ(ReadUserString(desktop, L"MenuShowDelay"), std::optional<std::wstring>(L"400"));
    EXPECT_EQ(ReadUserValue(desktop, L"DragHeight"), (StoredValue{REG_DWORD, DwordBytes(4)}));
    EXPECT_FALSE(UserKeyExists(created));
    // The cleanup ends at the recorded created key; the parent, which was there before the tweak,
    // must survive.
    EXPECT_TRUE(UserKeyExists(key.Path()));
}

// The allowed prior is listed before the forbidden one on purpose: an applier that checked and
// wrote one value at a time would have restored the first before reaching the second.
TEST(NativeChangeApplierSettingsTests, ATweakRecordNamingAKeyOutsideTheGuardIsRefusedWithNothingTouched) {
    SettingsFixture f;
    const TestRegistryKey allowed = TestRegistryKey::UniqueUnder(L"Software\\QVRN.Tests", L"tweak");
    const TestRegistryKey outside = TestRegistryKey::Unique(L"tweak");
    SetUserString(allowed.Path(), L"v", L"applied");
    SetUserString(outside.Path(), L"v", L"applied");
    const JournalEntry entry = Tweak(L"T.bad", {Had(allowed.Path(), L"v", RegType::String, L"before"),
                                                Missing(outside.Path(), L"v", outside.Path())});
    EXPECT_EQ(f.RecordAndUndo(entry), L"This key isn't written (outside the allowed settings): " + outside.Path());
    // Still "applied", not "before": one bad key refuses the whole record, including the value
    // that could have been restored.
    EXPECT_EQ(ReadUserString(allowed.Path(), L"v"), std::optional<std::wstring>(L"applied"));
    EXPECT_EQ(ReadUserString(outside.Path(), L"v"), std::optional<std::wstring>(L"applied"));

    // An elevated record needs the elevated runner the setup never has.
    const JournalEntry elevated = Tweak(
        L"HB.fast",
        {Had(L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power", L"HiberbootEnabled", RegType::Dword, L"1")},
        true);
    EXPECT_EQ(f.RecordAndUndo(elevated), L"HB.fast: undoing it needs administrator approval");
}

TEST(NativeChangeApplierSettingsTests, TheFocusLockTimeOutComesBackInTheRegistryAndLive) {
    SettingsFixture f;
    // This is the user's real key, not one below a test root, so the test has to save and restore
    // it itself.
    const std::wstring desktop = L"Control Panel\\Desktop";
    const auto registryBefore = ReadUserValue(desktop, L"ForegroundLockTimeout");
    const auto liveBefore = FocusProbe::Get();
    // Stops before the first write. Leaving here changes nothing, and the later *liveBefore relies
    // on a value being present.
    ASSERT_TRUE(liveBefore.has_value());
    // The tweak as applied: the value and the live time-out at 200000.
    WriteUserValue(desktop, L"ForegroundLockTimeout", REG_DWORD, DwordBytes(200000));
    FocusProbe::Set(200000);
    // 4321 differs from the applied 200000, so finding it in both places afterwards shows that the
    // undo wrote the recorded prior to the registry and to the live setting.
    const JournalEntry entry = Tweak(L"FG.lock", {Had(desktop, L"ForegroundLockTimeout", RegType::Dword, L"4321")});
    // The outcome is kept in locals and checked only at the end, which leaves room to put the
    // user's values back in between.
    const auto error = f.RecordAndUndo(entry);
    const auto registryAfter = ReadUserValue(desktop, L"ForegroundLockTimeout");
    const auto liveAfter = FocusProbe::Get();
    // The real values go back before anything is checked.
    if (registryBefore)
        WriteUserValue(desktop, L"ForegroundLockTimeout", registryBefore->Type, registryBefore->Bytes);
    else
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, desktop.c_str(), L"ForegroundLockTimeout");
    FocusProbe::Set(*liveBefore);

    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(registryAfter, (StoredValue{REG_DWORD, DwordBytes(4321)}));
    EXPECT_EQ(liveAfter, 4321u);
}

// Both kinds of record compare the present value with the applied one first. A mismatch is no
// failure: the undo returns nullopt and the entry leaves the journal, but the value stays.
TEST(NativeChangeApplierSettingsTests, CrashFixesAndGpuPreferencesGoBackOnlyWhileTheyHoldTheAppliedValue) {
    SettingsFixture f;
    const TestRegistryKey sandbox = TestRegistryKey::UniqueUnder(L"Software\\Kestrin.Sandbox", L"fix");
    const std::wstring layers =
        sandbox / L"HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
    const std::wstring gpu = sandbox / L"HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences";
    const std::wstring game = L"C:\\Games\\game.exe", other = L"C:\\Games\\other.exe";

    // Holds exactly the applied data, and its record has no PreviousData, so undoing it deletes
    // the value.
    SetUserString(layers, game, L"~ RUNASADMIN");
    SetUserString(layers, other, L"~ HIGHDPIAWARE");  // changed since the fix
    EXPECT_EQ(f.RecordAndUndo(HkcuValueSet{.KeyPath = layers,
                                           .Name = game,
                                           .AppliedData = L"~ RUNASADMIN",
                                           .Id = Guid::New(),
                                           .At = DateTimeOffset::Now()}),
              std::nullopt);
    // The value is now "~ HIGHDPIAWARE" while the record applied "~ RUNASADMIN", so the previous
    // data "x" must not be written over it.
    EXPECT_EQ(f.RecordAndUndo(HkcuValueSet{.KeyPath = layers,
                                           .Name = other,
                                           .PreviousData = L"x",
                                           .AppliedData = L"~ RUNASADMIN",
                                           .Id = Guid::New(),
                                           .At = DateTimeOffset::Now()}),
              std::nullopt);
    EXPECT_EQ(UserValueNames(layers), std::vector<std::wstring>{other});
    EXPECT_EQ(ReadUserString(layers, other), std::optional<std::wstring>(L"~ HIGHDPIAWARE"));
    // The parent of the Layers key is no crash-fix key.
    const std::wstring parent = sandbox / L"HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags";
    // The value equals the record's applied data, which leaves the key path as the only reason to
    // refuse it.
    SetUserString(parent, game, L"x");
    EXPECT_EQ(
        f.RecordAndUndo(HkcuValueSet{
            .KeyPath = parent, .Name = game, .AppliedData = L"x", .Id = Guid::New(), .At = DateTimeOffset::Now()}),
        L"crash fix: not a crash fix key: " + parent);
    EXPECT_EQ(ReadUserString(parent, game), std::optional<std::wstring>(L"x"));

    // Only the GpuPreference part is compared and put back. The stored text has one setting more
    // than the applied "GpuPreference=2;" and still counts as unchanged; 2 becomes 1 and
    // SwapEffectUpgradeEnable=1 is kept.
    SetUserString(gpu, game, L"GpuPreference=2;SwapEffectUpgradeEnable=1;");
    EXPECT_EQ(f.RecordAndUndo(GpuPreferenceSet{.KeyPath = gpu,
                                               .ExePath = game,
                                               .PreviousValue = L"GpuPreference=1;",
                                               .AppliedValue = L"GpuPreference=2;",
                                               .Id = Guid::New(),
                                               .At = DateTimeOffset::Now()}),
              std::nullopt);
    EXPECT_EQ(ReadUserString(gpu, game), std::optional<std::wstring>(L"GpuPreference=1;SwapEffectUpgradeEnable=1;"));
    // The name is a bare file name instead of a full path, which is enough to refuse it even below
    // the key accepted just before.
    EXPECT_EQ(f.RecordAndUndo(GpuPreferenceSet{.KeyPath = gpu,
                                               .ExePath = L"game.exe",
                                               .AppliedValue = L"GpuPreference=2;",
                                               .Id = Guid::New(),
                                               .At = DateTimeOffset::Now()}),
              L"gpu preference: not an app preference: " + gpu + L"\\game.exe");
}

// Runs three records against one parameter: state off with Applied 0 goes back to Previous 1;
// state on with Applied 0 no longer matches and stays; an action that isn't ours is refused. The
// refusal prints the action in decimal, so 0x2001 appears as 8193.
TEST(NativeChangeApplierSettingsTests, ASystemParameterGoesBackOnlyWhileItHoldsTheAppliedState) {
    SettingsFixture f;
    // Reads the state before the test changes it and sets it again in its destructor, so the
    // user's setting also comes back when a check fails.
    const SpiRestore restore(0x1024, 0x1025);  // drop shadows
    ASSERT_TRUE(restore.Before().has_value());
    NativeSpi& spi = NativeSpi::Instance();

    // Applied: off, was on. It comes back on.
    spi.Set(0x1025, false);
    EXPECT_EQ(f.RecordAndUndo(Tweaks::SpiSet{.TweakId = L"EK.shadows",
                                             .SetAction = 0x1025,
                                             .Previous = 1,
                                             .Applied = 0,
                                             .Id = Guid::New(),
                                             .At = DateTimeOffset::Now()}),
              std::nullopt);
    EXPECT_EQ(spi.Get(0x1024), true);
    // Switched on by the user since an "off" applied later: left as it is.
    EXPECT_EQ(f.RecordAndUndo(Tweaks::SpiSet{.TweakId = L"EK.shadows",
                                             .SetAction = 0x1025,
                                             .Previous = 0,
                                             .Applied = 0,
                                             .Id = Guid::New(),
                                             .At = DateTimeOffset::Now()}),
              std::nullopt);
    // Previous was 0 here, so a restore made without comparing would have switched the parameter
    // off.
    EXPECT_EQ(spi.Get(0x1024), true);
    // Another parameter is not ours.
    EXPECT_EQ(
        f.RecordAndUndo(Tweaks::SpiSet{
            .SetAction = 0x2001, .Previous = 0, .Applied = 200000, .Id = Guid::New(), .At = DateTimeOffset::Now()}),
        L"SystemParametersInfo: not one of our actions: 8193");
}

TEST(NativeChangeApplierSettingsTests, ExplorerVerbsAndSendToShortcutsOfTheSandboxRootAndFolderGo) {
    SettingsFixture f;
    const ScopedEnvironment dataDir(L"QVRN_DATA_DIR", f.root / L"data");
    // Has to follow the environment variable, so that the product's paths are taken from the
    // test's data folder and its sendto-sandbox counts as an allowed place.
    Diagnostics::AppPaths::Refresh();
    const std::wstring classes = L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes";
    // Fixed key names instead of unique ones, because the record lists the verbs by exactly these
    // names.
    const TestRegistryKey lock = TestRegistryKey::Adopt(classes + L"\\*\\shell\\Kestrin.Lock");
    const TestRegistryKey other = TestRegistryKey::Adopt(classes + L"\\*\\shell\\Kestrin.Rename");
    SetUserString(lock.Path(), L"MUIVerb", L"Who is using this file?");
    // The command runs the record's ExePath, which marks the verb as still ours.
    SetUserString(lock / L"command", L"", L"\"C:\\P\\Kestrin\\KestrinTools.exe\" lock \"%1\"");
    // The record lists this verb too, but its command now starts another program, so the undo has
    // to leave the key.
    SetUserString(other / L"command", L"", L"\"C:\\Other\\tool.exe\" \"%1\"");  // someone else's since
    const std::wstring sendTo = f.root / L"data\\sendto-sandbox";
    const std::wstring link = sendTo + L"\\Kestrin - Who is using this file.lnk";
    // The comma expression creates the folder before the file is written and passes the link's
    // path on as the argument.
    WriteFileBytes((Files::CreateDirectories(sendTo), link), "L");

    // Both verbs are in every record; only the root and the shortcuts vary, so a refusal comes
    // from one of those two.
    const auto entry = [&](std::wstring root, std::vector<OptionalText> files) {
        return ExplorerVerbsRegistered{
            .ClassesRoot = std::move(root),
            .Keys = MakeList<OptionalText>({L"*\\shell\\Kestrin.Lock", L"*\\shell\\Kestrin.Rename"}),
            .SendToDir = sendTo,
            .SendToFiles = MakeList(std::move(files)),
            .ExePath = L"C:\\P\\Kestrin\\KestrinTools.exe",
            .Id = Guid::New(),
            .At = DateTimeOffset::Now()};
    };
    // Refused first: a root of its own, and a shortcut outside the allowed folders.
    EXPECT_EQ(f.RecordAndUndo(entry(L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes\\x", {link})),
              L"The registry root in the record is not ours, left untouched: "
              L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes\\x");
    // Same file name as the accepted shortcut but a different folder, so it is the location that
    // gets it refused.
    const std::wstring stray = f.root / L"Kestrin - Who is using this file.lnk";
    WriteFileBytes(stray, "L");
    EXPECT_EQ(f.RecordAndUndo(entry(classes, {link, stray})),
              L"A shortcut in the record is not ours, not deleted: " + stray);
    // The good verb and the good shortcut were in the refused record as well. That both still
    // exist shows the checks are finished before the first deletion.
    EXPECT_TRUE(UserKeyExists(lock / L"command"));
    EXPECT_TRUE(Files::FileExists(link));

    // Backslashes around the root don't make it a different one: this names the same key as
    // classes and is accepted.
    EXPECT_EQ(f.RecordAndUndo(entry(L"\\" + classes + L"\\", {link})), std::nullopt);
    EXPECT_FALSE(UserKeyExists(lock.Path()));
    EXPECT_FALSE(Files::FileExists(link));
    // The undo succeeds although one listed verb stays; a key taken over by another program is
    // skipped, not reported as an error.
    EXPECT_TRUE(UserKeyExists(other / L"command"));
    EXPECT_TRUE(Files::FileExists(stray));
    Diagnostics::AppPaths::Refresh();
}

TEST(NativeChangeApplierSettingsTests, ASandboxRunsVerbRecordsReachOnlyTheSandboxsClassesRootAndSendToFolder) {
    SettingsFixture f;
    const ScopedEnvironment dataDir(L"QVRN_DATA_DIR", f.root / L"data");
    Diagnostics::AppPaths::Refresh();
    const std::wstring classes = L"Software\\Classes";
    const std::wstring sandboxClasses = L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes";
    const std::wstring name = L"Kestrin - Batch rename.lnk";
    // Never made: every check comes before any change, so these refusals touch nothing.
    const std::wstring userLink =
        Diagnostics::AppPaths::KnownFolder(FOLDERID_SendTo, L"the Send To folder") + L"\\" + name;
    const std::wstring sandboxLink = f.root / (L"data\\sendto-sandbox\\" + name);
    const std::wstring stray = f.root / name;
    const auto entry = [&](const std::wstring& root, std::vector<OptionalText> keys, std::vector<OptionalText> files) {
        return ExplorerVerbsRegistered{.ClassesRoot = root,
                                       .Keys = MakeList(std::move(keys)),
                                       .SendToDir = sandboxLink,
                                       .SendToFiles = MakeList(std::move(files)),
                                       .ExePath = L"C:\\P\\Kestrin\\KestrinTools.exe",
                                       .Id = Guid::New(),
                                       .At = DateTimeOffset::Now()};
    };
    // Each case ends in a refusal, and its text tells how far the checks got. With userLink,
    // sandboxLink and stray in that order, a message naming stray means the first two were
    // accepted. That way acceptance of the user's real places is tested without deleting anything
    // there.
    const struct {
        const char* name;
        bool sandbox;
        ExplorerVerbsRegistered record;
        std::wstring refusal;
    } cases[] = {
        {"the user's classes root in a sandbox run", true, entry(classes, {}, {}),
         L"The registry root in the record is not ours, left untouched: " + classes},
        {"the user's Send To folder in a sandbox run", true, entry(sandboxClasses, {}, {userLink}),
         L"A shortcut in the record is not ours, not deleted: " + userLink},
        // The sandbox's own places pass in a sandbox run: the stray shortcut after them is what is refused.
        {"the sandbox's places in a sandbox run", true, entry(sandboxClasses, {}, {sandboxLink, stray}),
         L"A shortcut in the record is not ours, not deleted: " + stray},
        // A real run keeps both: the key and the stray shortcut after them are what is refused.
        {"the user's classes root in a real run", false, entry(classes, {L"Other\\shell\\Kestrin.Lock"}, {}),
         L"A key in the record is not ours, left untouched: Other\\shell\\Kestrin.Lock"},
        {"the user's Send To folder in a real run", false, entry(sandboxClasses, {}, {userLink, sandboxLink, stray}),
         L"A shortcut in the record is not ours, not deleted: " + stray},
    };
    for (const auto& c : cases) {
        // Set before the undo because the applier takes the targets when it is built. Sandbox
        // targets limit the record to the sandbox's places; nullopt is a real run, which accepts
        // the user's places too.
        f.targets = c.sandbox ? std::optional(Install::InstallTargets::SandboxedFor(f.root.Path())) : std::nullopt;
        EXPECT_EQ(f.RecordAndUndo(c.record), c.refusal) << c.name;
    }
    Diagnostics::AppPaths::Refresh();
}

// The two kinds treat an unreadable current state differently: a power plan record fails and stays
// pending, while a power mode record has nothing to put back and leaves the journal.
TEST(NativeChangeApplierSettingsTests, PowerPlansAndPowerModesReachThePlatformsPowerFunctions) {
    // Where the power functions do answer, the expected texts would not hold and an undo could act
    // on the machine's real power settings.
    if (!RunningUnderWine()) GTEST_SKIP() << "holds what a platform without the power functions answers";
    SettingsFixture f;
    // Set before the first undo, so the applier is built with the fake and the calls can be
    // counted.
    f.gameModeSystem = std::make_shared<FakeGameModeSystem>();
    const Guid balanced = *Guid::ParseHyphenated(L"381b4222-f694-41f0-9685-ff5bb260df2e");
    const Guid high = *Guid::ParseHyphenated(L"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
    // No active plan to compare with: not counted as undone, and nothing is switched.
    EXPECT_EQ(f.RecordAndUndo(
                  PowerSchemeSwitched{.Before = balanced, .Set = high, .Id = Guid::New(), .At = DateTimeOffset::Now()}),
              L"The power plan could not be put back: the active power plan cannot be read");
    // Zero means the fake wasn't even asked whether the scheme exists: the undo gave up before
    // reaching it.
    EXPECT_EQ(static_cast<FakeGameModeSystem&>(*f.gameModeSystem).Calls, 0);
    // A copy for other targets keeps the same system.
    EXPECT_EQ(f.Applier().WithInstallTargets(Veltrane::Core::Install::InstallTargets::SandboxedFor(f.root.Path()))
                  .GameModeSystem(),
              f.gameModeSystem);

    // No power mode to compare with: nothing to put back.
    EXPECT_EQ(f.RecordAndUndo(PowerModeSet{.PreviousAcMode = Health::PowerModes::Balanced,
                                           .AppliedAcMode = Health::PowerModes::BestPerformance,
                                           .Id = Guid::New(),
                                           .At = DateTimeOffset::Now()}),
              std::nullopt);
    // A random Guid is refused even though no current mode can be read, while the known mode above
    // passed under the same conditions. The recorded mode is therefore checked before any
    // comparison with the current one.
    EXPECT_EQ(f.RecordAndUndo(PowerModeSet{.PreviousAcMode = Health::PowerModes::Balanced,
                                           .AppliedAcMode = Guid::New(),
                                           .Id = Guid::New(),
                                           .At = DateTimeOffset::Now()}),
              L"power mode: not a Windows power mode");
}
