// A restore of a journal that holds entries of all twenty kinds, through the
// real change applier, as the product's restore tool runs it: a real journal
// file, Wine's real registry, files, windows, system parameters and
// certificate stores below the test's own roots, and stand-ins only where Wine
// lacks the platform (the power functions, the app-bar state, the display
// configuration, the package manager). What is the product's own is undone
// newest first and leaves the journal; what is not, or cannot be undone here,
// stays in the file byte for byte and in the report with its message.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Common/Base64.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Health/PowerModes.h"
#include "core/Install/InstallCommands.h"
#include "core/Journal/CertificateMarker.h"
#include "core/Journal/ChangeJournal.h"
#include "native/Displays/DisplayFakes.h"
#include "drivers/PackageShelf.h"
#include "drivers/TestCertificates.h"
#include "native/Shell/NativeChangeApplier.h"
#include "native/Tweaks/NativeSpi.h"
#include "native/Tweaks/SpiRestore.h"
#include "support/FakeSystemAccess.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"
#include "support/TweakPriors.h"
#include "ApplierFixture.h"
#include "StandInWindows.h"

using namespace std::string_literals;
using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;
using namespace Veltrane::Tests::DisplayFakes;
using Veltrane::Core::Health::PowerModes;
using Veltrane::Core::Install::InstallCommands;
using Veltrane::Core::Tweaks::RegHive;
using Veltrane::Core::Tweaks::RegType;
using Veltrane::Native::Identity::Certificate;
using Veltrane::Native::Identity::StoreLocation;
using Veltrane::Native::Tweaks::NativeSpi;
using OptionalText = Veltrane::Core::Journal::Text;

namespace {

Guid G(const wchar_t* text) { return *Guid::ParseHyphenated(text); }

// The messages of the log's entries in order, without their time stamps.
std::vector<std::wstring> LogMessages(const std::string& log) {
    std::vector<std::wstring> messages;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find("\r\n", at);
        const std::string entry = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end + 2;
        const std::size_t blank = entry.find(' ');
        messages.push_back(Utf8ToWide(blank == std::string::npos ? entry : entry.substr(blank + 1)));
    }
    return messages;
}

// The file's lines, each with its line feed.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

// Reads the data folder afresh when it goes, after the variable is restored.
struct DataFolderRefresh {
    ~DataFolderRefresh() { Diagnostics::AppPaths::Refresh(); }
};

}  // namespace

TEST(NativeChangeApplierRestoreTests, AllTwentyKindsOursUndoneNewestFirstTheRestKeptWithTheirMessages) {
    ApplierFixture f;
    const DataFolderRefresh refresh;
    // The sandbox Send To folder lies in the data folder; with a data folder set, power plans are switched dry.
    const ScopedEnvironment dataDir(L"QVRN_DATA_DIR", f.root / L"data");
    Diagnostics::AppPaths::Refresh();

    const Guid balancedPlan = G(L"381b4222-f694-41f0-9685-ff5bb260df2e");
    const Guid highPlan = G(L"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
    const Guid powerSaverPlan = G(L"a1841308-3541-4fab-bc81-f71556f20b4a");
    const Guid processor = G(L"54533251-82be-4824-96c1-47b60b740d00");
    const Guid maxProcessorState = G(L"bc5038f7-23e0-4960-96da-33abaf5935ec");
    const Guid display = G(L"7516b95f-f776-4464-8c53-06167f40cc99");
    const Guid displayOff = G(L"3c0bc021-c8a8-4e07-a973-6b14cbcb2b7e");

    // The stand-ins: taskbars of the test's own classes in a helper process
    // each, an app bar that reads auto-hide off, displays whose adapter has a
    // new LUID, power functions with the high-performance plan active.
    const TaskbarWindowClasses classes{UniqueClass(L"Tray"), UniqueClass(L"SecondaryTray")};
    StandInTaskbar tray(classes.Primary);
    StandInTaskbar secondTray(classes.Secondary);
    ASSERT_NE(tray.Handle(), nullptr);
    ASSERT_NE(secondTray.Handle(), nullptr);
    FakeAppBar appBar;
    FakeDisplays displays;
    const SavedLayout saved;
    const auto power = std::make_shared<FakePower>();
    power->Active = highPlan;
    const auto powerMode = std::make_shared<FakePowerMode>();
    const auto shelf = std::make_shared<PackageShelf>(std::vector<PackageShelf::Package>{
        {L"Morvik.Kestrin", L"CN=Morvik", L"Morvik.Kestrin_1.0.0.0_neutral__m1"},
        {L"Contoso.Notes", L"CN=Contoso", L"Contoso.Notes_2.0.0.0_neutral__c1"},
    });
    const std::wstring trayRoot = f.key / L"NotifyIconSettings";
    const auto applier = [&](bool dryRun) {
        return NativeChangeApplier(
                   {.LogPath = f.log,
                    .TrayKeyRoot = trayRoot,
                    .DryRun = dryRun,
                    // The file index service is still there.
                    .IndexServiceRemover = [] { return Index::IndexServiceState{.ServiceExists = true}; },
                    .PackageDeployment = shelf,
                    .Power = power,
                    .PowerMode = powerMode,
                    .Taskbar = TaskbarController(classes, appBar.Call()),
                    .DisplayCalls = displays.Calls()})
            .WithInstallTargets(f.targets);
    };

    // The journal, oldest first: each entry with the message it must stay with, none when it is ours.
    struct Row {
        JournalEntry Entry;
        std::optional<std::wstring> Kept;
    };
    std::vector<Row> rows;
    const auto ours = [&](JournalEntry entry) { rows.push_back({std::move(entry), std::nullopt}); };
    const auto stays = [&](JournalEntry entry, std::wstring message) { rows.push_back({std::move(entry), message}); };
    const auto now = [] { return DateTimeOffset::Now(); };

    // The install's own registrations, in the order an install makes them.
    const InstallFolderCreated folder{.Path = f.targets.InstallDir, .Id = Guid::New(), .At = now()};
    f.MakeInstallFolder(f.targets, folder.Id);
    ours(folder);
    SetUserString(f.targets.UninstallKey, L"DisplayName", L"Kestrin");
    ours(AppsEntry(f.targets.UninstallKey));
    const auto uninstallLinks = f.targets.UninstallShortcutPaths();
    ASSERT_NO_FATAL_FAILURE(f.Link(f.targets.ShortcutPath(), f.targets.InstallDir + L"\\Kestrin.exe"));
    ASSERT_NO_FATAL_FAILURE(f.Link(uninstallLinks[0], f.targets.InstallDir + L"\\KestrinRestore.exe"));
    const std::string earlierLink = "L\0\0\0 the shortcut that stood there before"s;
    ours(ShortcutEntry(f.targets.ShortcutPath(), Base64::Encode(earlierLink)));
    SetUserString(f.targets.RunKey, L"Kestrin", InstallCommands::Autostart(f.targets.InstallDir));
    SetUserBinary(f.targets.ApprovedKey, L"Kestrin", "\x03\0\0\0"s);
    ours(AutostartEntry(f.targets, f.targets.RunKey, L"Kestrin", L"\"C:\\old.exe\"", L"0200"));

    // A crash fix, changed again by a newer one at the end of the journal.
    const TestRegistryKey sandbox = TestRegistryKey::UniqueUnder(L"Software\\Kestrin.Sandbox", L"restore");
    const std::wstring layers =
        sandbox / L"HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
    const std::wstring game = L"C:\\Games\\game.exe";
    ours(HkcuValueSet{.KeyPath = layers, .Name = game, .AppliedData = L"~ RUNASADMIN", .Id = Guid::New(), .At = now()});

    // The strip took the taskbar's place: hid it, left auto-hide on, took its taskband, demoted an icon.
    ASSERT_FALSE(::IsWindowVisible(tray.Handle()));
    ASSERT_FALSE(::IsWindowVisible(secondTray.Handle()));
    ours(TaskbarHidden{.Id = Guid::New(), .At = now()});
    ours(TaskbarAutoHideSet{.PreviousState = 0, .Id = Guid::New(), .At = now()});
    LocalWindow strip(L"Kestrin.Taskband");
    LocalWindow explorers(UniqueClass(L"Explorer.Taskband"));
    ASSERT_TRUE(::SetPropW(tray.Handle(), L"TaskbandHWND", strip.Handle())) << "across processes";
    ours(TaskbandRedirected{.OriginalHwnd = explorers.Value(), .Id = Guid::New(), .At = now()});
    WriteUserValue(trayRoot + L"\\5512", L"IsPromoted", REG_DWORD, DwordBytes(0));
    ours(TrayIconDemoted{.SubKey = L"5512",
                         .ExecutablePath = L"C:\\Elsewhere\\other.exe",
                         .PreviousIsPromoted = 1,
                         .Id = Guid::New(),
                         .At = now()});

    // A display layout of ours: two monitors, saved when the adapter had its old LUID.
    const DisplayConfigChanged layout = Entry(saved.paths, saved.modes);
    ours(layout);

    const std::wstring otherFolder = f.root / L"Programs\\Other";
    Write(otherFolder + L"\\doc.txt", "mine");
    stays(FolderEntry(otherFolder), L"The recorded folder is not the install folder; not deleted: " + otherFolder);

    // Settings: a tweak with a registry value, a key it created and a power setting.
    const TestRegistryKey tweakKey = TestRegistryKey::UniqueUnder(L"Software\\QVRN.Tests", L"restore");
    const std::wstring desktop = tweakKey / L"Control Panel\\Desktop";
    SetUserString(desktop, L"MenuShowDelay", L"0");
    SetUserString(tweakKey / L"Created\\Deeper", L"Flag", L"1");
    power->Readings[{highPlan, display, displayOff}] = {.Ac = 0, .Dc = 0};
    ours(TweakApplied{.TweakId = L"DS.menu",
                      .Title = L"Menus at once",
                      .Registry = MakeList<std::optional<RegistryPrior>>(
                          {Had(desktop, L"MenuShowDelay", RegType::String, L"400"),
                           Missing(tweakKey / L"Created\\Deeper", L"Flag", tweakKey / L"Created")}),
                      .Power = MakeList<std::optional<PowerPrior>>(
                          {PowerPrior{.Subgroup = display, .Setting = displayOff, .Ac = 600, .Dc = 300}}),
                      .Id = Guid::New(),
                      .At = now()});
    const SpiRestore underline(0x100A, 0x100B);
    ASSERT_TRUE(underline.Before().has_value());
    NativeSpi::Instance().Set(0x100B, false);
    ours(Tweaks::SpiSet{
        .TweakId = L"ER.underline", .SetAction = 0x100B, .Previous = 1, .Applied = 0, .Id = Guid::New(), .At = now()});
    const std::wstring gpu = sandbox / L"HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences";
    SetUserString(gpu, game, L"GpuPreference=2;SwapEffectUpgradeEnable=1;");
    ours(GpuPreferenceSet{.KeyPath = gpu,
                          .ExePath = game,
                          .PreviousValue = L"GpuPreference=1;",
                          .AppliedValue = L"GpuPreference=2;",
                          .Id = Guid::New(),
                          .At = now()});
    powerMode->Mode = PowerModes::BestPerformance;
    ours(PowerModeSet{.PreviousAcMode = PowerModes::Balanced,
                      .AppliedAcMode = PowerModes::BestPerformance,
                      .Id = Guid::New(),
                      .At = now()});
    power->Readings[{balancedPlan, processor, maxProcessorState}] = {.Ac = 100, .Dc = 100};
    ours(PowerSchemeSwitched{.Before = balancedPlan, .Set = highPlan, .Id = Guid::New(), .At = now()});

    // Identity: our certificate in a current-user store beside another one of our subject, and our package.
    // A certificate of ours trusted in the store, with its entry's marker.
    const auto trust = [&](const TestCertificateStore& store, const Certificate& certificate) {
        const CertificateTrusted entry{
            .StoreLocation = store.Location() == StoreLocation::LocalMachine ? L"LocalMachine" : L"CurrentUser",
            .StoreName = store.Name(),
            .Subject = L"CN=Morvik",
            .Thumbprint = certificate.Thumbprint(),
            .Id = Guid::New(),
            .At = now()};
        store.Put(certificate, CertificateMarker::Of(entry.Id));
        return entry;
    };
    TestCertificateStore userStore;
    const Certificate ourCertificate = SelfSigned(L"CN=Morvik");
    const Certificate otherCertificate = SelfSigned(L"CN=Morvik");
    const CertificateTrusted trusted = trust(userStore, ourCertificate);
    userStore.Put(otherCertificate, CertificateMarker::Of(Guid::New()));
    ours(trusted);
    ours(PackageIdentityRegistered{
        .PackageName = L"Morvik.Kestrin", .Publisher = L"CN=Morvik", .Id = Guid::New(), .At = now()});

    // Explorer verbs under the sandbox classes root and their Send To shortcut; one verb starts another program now.
    const std::wstring classesRoot = L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes";
    const TestRegistryKey directoryVerb = TestRegistryKey::Adopt(classesRoot + L"\\Directory\\shell\\Kestrin.DiskMap");
    const TestRegistryKey driveVerb = TestRegistryKey::Adopt(classesRoot + L"\\Drive\\shell\\Kestrin.DiskMap");
    const TestRegistryKey resizeVerb =
        TestRegistryKey::Adopt(classesRoot + L"\\SystemFileAssociations\\image\\shell\\Kestrin.Resize");
    const TestRegistryKey legacyVerb = TestRegistryKey::Adopt(classesRoot + L"\\Drive\\shell\\TarnelKestrin.DiskMap");
    const std::wstring tools = L"C:\\P\\Kestrin\\KestrinTools.exe";
    SetUserString(directoryVerb.Path(), L"MUIVerb", L"What's taking space here?");
    SetUserString(directoryVerb / L"command", L"", L"\"" + tools + L"\" diskmap \"%1\"");
    SetUserString(driveVerb / L"command", L"", L"\"" + tools + L"\" diskmap \"%1\"");
    SetUserString(resizeVerb / L"command", L"", L"\"C:\\Other\\resizer.exe\" \"%1\"");
    SetUserString(legacyVerb / L"command", L"", L"\"C:\\P\\Tarnel\\TarnelTools.exe\" diskmap \"%1\"");
    const std::wstring sendTo = f.root / L"data\\sendto-sandbox";
    const std::wstring sendToLink = sendTo + L"\\Kestrin - What's taking space here.lnk";
    Write(sendToLink, "L");
    const auto verbs = [&](std::vector<OptionalText> keys) {
        return ExplorerVerbsRegistered{.ClassesRoot = classesRoot,
                                       .Keys = MakeList(std::move(keys)),
                                       .SendToDir = sendTo,
                                       .SendToFiles = MakeList<OptionalText>({sendToLink}),
                                       .ExePath = tools,
                                       .Id = Guid::New(),
                                       .At = now()};
    };
    ours(verbs({L"Directory\\shell\\Kestrin.DiskMap", L"Drive\\shell\\Kestrin.DiskMap",
                L"SystemFileAssociations\\image\\shell\\Kestrin.Resize"}));
    ours(CleanupDone{.Item = L"TempFiles", .Bytes = 1048576, .Files = 12, .Id = Guid::New(), .At = now()});
    ours(TrayIconDemoted{.SubKey = L"5512\\x", .PreviousIsPromoted = 0, .Id = Guid::New(), .At = now()});

    // What must stay.
    stays(TaskbarAutoHideSet{.PreviousState = 1, .Id = Guid::New(), .At = now()},
          L"The auto-hide setting could not be verified (expected 1, read 0)");
    stays(TweakApplied{.TweakId = L"HB.fast",
                       .Registry = MakeList<std::optional<RegistryPrior>>(
                           {RegistryPrior{.Hive = RegHive::LocalMachine,
                                          .Path = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power",
                                          .Name = L"HiberbootEnabled",
                                          .Type = RegType::Dword,
                                          .Data = L"1"}}),
                       .Elevated = true,
                       .Id = Guid::New(),
                       .At = now()},
          L"HB.fast: undoing it needs administrator approval");
    TestCertificateStore machineStore(StoreLocation::LocalMachine);
    const Certificate machineCertificate = SelfSigned(L"CN=Morvik");
    stays(trust(machineStore, machineCertificate),
          L"Administrator permission is needed; remove Kestrin from Settings > Apps");
    stays(
        IndexServiceInstalled{
            .OwnerSid = L"S-1-5-21-0-0-0-1000", .ExeSha256 = std::wstring(64, L'A'), .Id = Guid::New(), .At = now()},
        L"The index service could not be removed");
    // A layout changed with its topology, saved on an adapter that is no longer there.
    const DisplayConfigChanged waiting =
        Entry(saved.paths, saved.modes, false, true, L"\\\\?\\PCI#VEN_1002&DEV_744C#gone");
    stays(waiting, L"The old display layout cannot be restored right now: an adapter of the saved layout is gone");
    stays(
        PackageIdentityRegistered{
            .PackageName = L"Contoso.Notes", .Publisher = L"CN=Contoso", .Id = Guid::New(), .At = now()},
        L"The recorded package is not our identity package; left alone: Contoso.Notes (CN=Contoso)");
    stays(PowerSchemeSwitched{.Before = powerSaverPlan, .Set = highPlan, .Id = Guid::New(), .At = now()},
          L"The power plan could not be put back");
    stays(GpuPreferenceSet{.KeyPath = gpu,
                           .ExePath = L"game.exe",
                           .AppliedValue = L"GpuPreference=2;",
                           .Id = Guid::New(),
                           .At = now()},
          L"gpu preference: not an app preference: " + gpu + L"\\game.exe");
    stays(verbs({L"Drive\\shell\\TarnelKestrin.DiskMap", L"Directory\\shell\\Kestrin.Resize"}),
          L"A key in the record is not ours, left untouched: Directory\\shell\\Kestrin.Resize");
    SetUserString(f.targets.RunKey, L"OtherApp", L"other.exe");
    stays(AutostartEntry(f.targets, f.targets.RunKey, L"OtherApp"),
          L"The recorded startup value is not ours; left alone: HKCU\\" + f.targets.RunKey + L" : OtherApp");
    const TestRegistryKey outside = TestRegistryKey::Unique(L"restore");
    SetUserString(outside.Path(), L"v", L"applied");
    stays(TweakApplied{.TweakId = L"T.outside",
                       .Registry = MakeList<std::optional<RegistryPrior>>(
                           {Had(outside.Path(), L"v", RegType::String, L"before")}),
                       .Id = Guid::New(),
                       .At = now()},
          L"This key isn't written (outside the allowed settings): " + outside.Path());

    // The newest entry: the crash fix changed again.
    SetUserString(layers, game, L"~ RUNASADMIN HIGHDPIAWARE");
    ours(HkcuValueSet{.KeyPath = layers,
                      .Name = game,
                      .PreviousData = L"~ RUNASADMIN",
                      .AppliedData = L"~ RUNASADMIN HIGHDPIAWARE",
                      .Id = Guid::New(),
                      .At = now()});

    for (const Row& row : rows) f.journal.Record(row.Entry);
    std::set<std::size_t> kinds;
    for (const Row& row : rows) kinds.insert(row.Entry.Kind().index());
    ASSERT_EQ(kinds.size(), 20u) << "every kind of entry is in the journal";
    const std::vector<std::string> recorded = LinesOf(ReadFileBytes(f.journalPath));
    ASSERT_EQ(recorded.size(), rows.size());

    NativeChangeApplier restoreTool = applier(false);
    const RestoreReport report = f.journal.Restore(restoreTool);

    // The report: how many were undone, and each kept entry with its message, newest first.
    EXPECT_EQ(report.Undone, 21);
    EXPECT_EQ(report.StoreError, std::nullopt);
    std::vector<std::pair<Guid, std::wstring>> expectedFailures;
    std::string keptLines;
    for (std::size_t i = rows.size(); i-- > 0;)
        if (rows[i].Kept) expectedFailures.emplace_back(rows[i].Entry.Id(), *rows[i].Kept);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Kept) keptLines += recorded[i];
    std::vector<std::pair<Guid, std::wstring>> failures;
    for (const auto& failure : Elements(report.Failed)) failures.emplace_back(failure.Entry.Id(), failure.Error);
    ASSERT_EQ(failures.size(), 12u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].first, expectedFailures[i].first) << i;
        EXPECT_EQ(failures[i].second, expectedFailures[i].second) << i;
    }
    // The journal keeps exactly the kept entries, their lines as they were written.
    EXPECT_EQ(ReadFileBytes(f.journalPath), keptLines);

    // Newest first, in the log: each line the undos write, nothing else.
    EXPECT_EQ(LogMessages(f.Log()),
              (std::vector<std::wstring>{
                  L"install: autostart record refused, not our Run value: HKCU\\" + f.targets.RunKey + L" : OtherApp",
                  L"identity: package record refused, not our identity package: \"Contoso.Notes\" \"CN=Contoso\"",
                  L"displays: revert of " + waiting.Id.ToHyphenated() +
                      L" waits: an adapter of the saved layout is gone (kept; tried again on the next display change)",
                  L"tray: journal record names no single NotifyIconSettings subkey (\"5512\\x\"); nothing restored",
                  L"game mode: power plan switch (dry run)",
                  L"install: folder record refused, not our program folder: \"" + otherFolder + L"\"",
                  L"displays: restored the layout of " + layout.Id.ToHyphenated(),
              }));
    // Newest first, in the system: the newer crash fix went back before the older one, so the value is gone;
    // the kept auto-hide entry was tried before ours.
    EXPECT_EQ(ReadUserValue(layers, game), std::nullopt);
    ASSERT_EQ(appBar.sent.size(), 4u);
    EXPECT_EQ(std::make_pair(appBar.sent[0].Message, appBar.sent[0].Param), std::make_pair(DWORD{10}, LPARAM{1}));
    EXPECT_EQ(std::make_pair(appBar.sent[2].Message, appBar.sent[2].Param), std::make_pair(DWORD{10}, LPARAM{0}));
    for (const auto& sent : appBar.sent) EXPECT_EQ(sent.Window, tray.Handle());

    // Ours is back as it was.
    EXPECT_FALSE(Files::DirectoryExists(f.targets.InstallDir));
    EXPECT_FALSE(UserKeyExists(f.targets.UninstallKey));
    EXPECT_EQ(ReadFileBytes(f.targets.ShortcutPath()), earlierLink);
    EXPECT_FALSE(Files::FileExists(uninstallLinks[0]));
    EXPECT_EQ(ReadUserString(f.targets.RunKey, L"Kestrin"), std::optional<std::wstring>(L"\"C:\\old.exe\""));
    EXPECT_EQ(UserBinary(f.targets.ApprovedKey, L"Kestrin"), std::optional<std::string>("\x02\0"s));
    EXPECT_TRUE(::IsWindowVisible(tray.Handle()));
    EXPECT_TRUE(::IsWindowVisible(secondTray.Handle()));
    EXPECT_EQ(::GetPropW(tray.Handle(), L"TaskbandHWND"), static_cast<HANDLE>(explorers.Handle()));
    EXPECT_EQ(ReadUserValue(trayRoot + L"\\5512", L"IsPromoted"), (StoredValue{REG_DWORD, DwordBytes(1)}));
    ASSERT_EQ(displays.SetFlags(), (std::vector<std::uint32_t>{0x60, 0x2A0})) << "validated, then applied";
    for (const auto& set : displays.sets) {
        EXPECT_EQ(set.paths, ExpectedPaths());
        EXPECT_EQ(set.modes, ExpectedModes());
    }
    EXPECT_EQ(ReadUserString(desktop, L"MenuShowDelay"), std::optional<std::wstring>(L"400"));
    EXPECT_FALSE(UserKeyExists(tweakKey / L"Created"));
    EXPECT_EQ(power->Writes, (std::vector<FakePower::WriteCall>{{{highPlan, display, displayOff}, 600, 300}}));
    EXPECT_EQ(NativeSpi::Instance().Get(0x100A), std::optional<bool>(true));
    EXPECT_EQ(ReadUserString(gpu, game), std::optional<std::wstring>(L"GpuPreference=1;SwapEffectUpgradeEnable=1;"));
    EXPECT_EQ(powerMode->Sets, std::vector<Guid>{PowerModes::Balanced});
    EXPECT_EQ(userStore.Thumbprints(), std::vector<std::wstring>{otherCertificate.Thumbprint()});
    EXPECT_EQ(shelf->FullNames(), std::vector<std::wstring>{L"Contoso.Notes_2.0.0.0_neutral__c1"});
    EXPECT_FALSE(UserKeyExists(directoryVerb.Path()));
    EXPECT_FALSE(UserKeyExists(driveVerb.Path()));
    EXPECT_FALSE(Files::FileExists(sendToLink));

    // What is not ours is untouched.
    EXPECT_EQ(ReadFileBytes(otherFolder + L"\\doc.txt"), "mine");
    EXPECT_EQ(machineStore.Thumbprints(), std::vector<std::wstring>{machineCertificate.Thumbprint()});
    EXPECT_EQ(ReadUserString(resizeVerb / L"command", L""),
              std::optional<std::wstring>(L"\"C:\\Other\\resizer.exe\" \"%1\""));
    EXPECT_TRUE(UserKeyExists(legacyVerb / L"command"));
    EXPECT_EQ(ReadUserString(f.targets.RunKey, L"OtherApp"), std::optional<std::wstring>(L"other.exe"));
    EXPECT_EQ(ReadUserString(outside.Path(), L"v"), std::optional<std::wstring>(L"applied"));

    // Again in a dry run, with another layout of ours: every display record stays, the rest as before.
    const DisplayConfigChanged later = Entry(saved.paths, saved.modes);
    f.journal.Record(later);
    const std::string before = ReadFileBytes(f.journalPath);
    NativeChangeApplier dryRun = applier(true);
    const RestoreReport again = f.journal.Restore(dryRun);
    EXPECT_EQ(again.Undone, 0);
    const std::wstring dryRunText = L"displays: dry run: the display record stays for a normal run";
    expectedFailures.insert(expectedFailures.begin(), std::make_pair(later.Id, dryRunText));
    for (auto& [id, message] : expectedFailures)
        if (id == waiting.Id) message = dryRunText;
    failures.clear();
    for (const auto& failure : Elements(again.Failed)) failures.emplace_back(failure.Entry.Id(), failure.Error);
    EXPECT_EQ(failures, expectedFailures);
    EXPECT_EQ(ReadFileBytes(f.journalPath), before);
    EXPECT_EQ(displays.sets.size(), 2u) << "nothing applied in a dry run";
}
