// One install run in a sandbox, in this process, with the real payload of
// KestrinSetup.exe: the rollback of a fresh install and of a reinstall, the
// previous generation's pieces undone afterwards (one of them refused), a
// running shell that stops the install before any change, a failure after
// the point of no return that stays a note, and the settings writes over a
// settings file that cannot be read.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "Veltrane.Setup/SetupFlow.h"
#include "Veltrane.Setup/SetupPayload.h"
#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/InstallNames.h"
#include "core/Install/SetupArgs.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Settings/SettingsStore.h"
#include "native/Install/AutostartRegistry.h"
#include "support/SandboxInstall.h"
#include "native/Install/UninstallRegistry.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"
#include "Veltrane.Setup/SandboxRun.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Setup;
using namespace Veltrane::Tests;
using Veltrane::Core::Diagnostics::AppPaths;
using Veltrane::Native::Install::AutostartRegistry;
using Veltrane::Native::Install::UninstallRegistry;

namespace {

// The result page's guide after a success, as the user reads it.
const std::wstring SuccessGuide =
    L"\u2022 Move to the bottom edge of the screen: the strip.\n\u2022 Push to the right edge or press Win+A: the "
    L"panel.\n\u2022 If something goes wrong, Ctrl+Shift+Win+Esc brings the Windows look back at once.\n\u2022 To "
    L"remove it later: type \"Uninstall Kestrin\" in Start, or use Settings > Apps.";

// The sign-in command of a shell in a folder: its quoted path, then the option.
std::wstring AutostartOf(const std::wstring& folder, const std::wstring& shell = L"Kestrin.exe") {
    return L"\"" + folder + L"\\" + shell + L"\" --autostart";
}

// A program that ignores every request, running under a product program's path.
std::unique_ptr<ChildProcess> SleeperAs(const std::wstring& path) {
    // The sleeper is copied to the wanted path before it starts, so the running process carries
    // that path as its own. The install recognises the product's programs by where they run from,
    // as the log check in the running shell test shows. The caller must keep the returned object
    // while the process is needed.
    return std::make_unique<ChildProcess>(CopyBinFileAs(L"Sleeper.exe", path), std::vector<std::wstring>{L"120000"});
}

}  // namespace

TEST(InstallRunTests, ASandboxInstallRegistersEverythingWithItsFourEntries) {
    SandboxRun run;
    ASSERT_NE(run.context.Payload, nullptr);
    const SetupFlow::Outcome outcome = run.Install();
    ASSERT_TRUE(outcome.Ok) << WideToUtf8(outcome.ToString());
    EXPECT_EQ(outcome.Lines, std::vector<std::wstring>{});
    EXPECT_EQ(outcome.Text, SuccessGuide);
    EXPECT_TRUE(run.Installed());
    const auto pending = run.Pending();
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_TRUE(pending[0].Is<InstallFolderCreated>());
    EXPECT_TRUE(InstallFolders::MarkerMatches(run.Current.InstallDir, pending[0].Id()));
    EXPECT_EQ(UninstallRegistry::StringOf(run.Current.UninstallKey, L"InstallLocation"), run.Current.InstallDir);
    EXPECT_EQ(run.RunValue(), AutostartOf(run.Current.InstallDir));
    EXPECT_TRUE(Files::FileExists(run.Current.ShortcutPath()));
    EXPECT_TRUE(Files::FileExists(run.Current.UninstallShortcutIn(true)));
}

// The failure is forced late enough that there is something to undo: the shortcut step fails, and
// then the folder, the Apps entry, the Run value and the journal's pending records must all be
// gone.
TEST(InstallRunTests, AFailureBeforeThePointOfNoReturnPutsAFreshInstallBack) {
    SandboxRun run;
    // A plain file takes the folder's name, so creating the folder fails with ERROR_ALREADY_EXISTS
    // without any hook or fake in the install itself.
    WriteFileBytes(run.Current.StartMenuDir, "a file where the Start menu folder should be");
    const SetupFlow::Outcome outcome = run.Install();
    ASSERT_FALSE(outcome.Ok);
    // A failed outcome carries one line, and it is the same string as its text.
    ASSERT_EQ(outcome.Lines, std::vector<std::wstring>{outcome.Text});
    const std::wstring rolledBack = L"\nEverything it did was undone.";
    EXPECT_FALSE(Files::DirectoryExists(run.Current.InstallDir));
    EXPECT_FALSE(UserKeyExists(run.Current.UninstallKey));
    EXPECT_EQ(run.RunValue(), std::nullopt);
    // Undoing must also settle the records, not just remove the pieces. An entry left pending here
    // would describe something that no longer exists.
    EXPECT_EQ(run.Pending().size(), 0u);
    // The Start menu folder cannot be made where the file stands.
    const std::wstring error = L"create folder " + run.Current.StartMenuDir + L": " + PlatformMessage(ERROR_ALREADY_EXISTS);
    // The text is put together from the step name, the error and the rollback sentence, while the
    // log line below holds the step name and error with its own ending.
    EXPECT_EQ(outcome.Text, L"CreateShortcut: " + error + rolledBack);
    EXPECT_TRUE(run.Logged(L"CreateShortcut: failed: " + error + L"; undoing what this setup did")) << run.Log();
}

TEST(InstallRunTests, AFailedReinstallLeavesTheEarlierInstallAsItWas) {
    SandboxRun run;
    ASSERT_TRUE(run.Install().Ok);
    const auto before = IdsOf(run.Pending());
    const std::string shellBytes = ReadFileBytes(run.Current.InstallDir + L"\\Kestrin.exe");
    Veltrane::Tests::DeleteTree(run.Current.StartMenuDir);
    WriteFileBytes(run.Current.StartMenuDir, "in the way");

    const SetupFlow::Outcome outcome = run.Install();
    ASSERT_FALSE(outcome.Ok);
    EXPECT_TRUE(run.Installed());
    EXPECT_EQ(ReadFileBytes(run.Current.InstallDir + L"\\Kestrin.exe"), shellBytes);
    EXPECT_EQ(UninstallRegistry::StringOf(run.Current.UninstallKey, L"InstallLocation"), run.Current.InstallDir);
    EXPECT_EQ(run.RunValue(), AutostartOf(run.Current.InstallDir));
    // The pending entries of the first install stay as they were, reused and not undone.
    EXPECT_EQ(IdsOf(run.Pending()), before);
    EXPECT_EQ(before.size(), 4u);
}

TEST(InstallRunTests, ThePreviousGenerationsPiecesGoAfterTheInstallAndWhatIsRefusedIsANote) {
    SandboxRun run;
    const auto& legacy = run.Legacy;
    // Its install folder with its marker, its Run value, an Apps entry record
    // whose key carries a trailing backslash (as it wrote some), and a verbs
    // record naming a key that is not one of its verbs (a piece, but refused)
    // under the sandbox's classes root, the one a sandbox run may clean.
    const Guid folderId = Guid::New();
    Files::CreateDirectories(legacy.InstallDir);
    WriteFileBytes(legacy.InstallDir + L"\\Tarnel.exe", "MZ");
    WriteFileBytes(legacy.InstallDir + L"\\.veltrane", WideToUtf8(folderId.ToCompact()));
    AutostartRegistry::Write(legacy.RunKey, L"veltrane", AutostartOf(legacy.InstallDir, L"Tarnel.exe"));
    UninstallRegistry::Write(legacy.UninstallKey,
                             UninstallInfo::For(legacy.InstallDir, L"0.9.0", 10, CalendarDate{2024, 1, 2}, Guid::New()));
    const DateTimeOffset at = DateTimeOffset::Now();
    const JournalEntry folder = InstallFolderCreated{.Path = legacy.InstallDir, .Id = folderId, .At = at};
    const JournalEntry autostart = AutostartRegistered{.RunKey = legacy.RunKey,
                                                       .ValueName = L"veltrane",
                                                       .ApprovedKey = legacy.ApprovedKey,
                                                       .Id = Guid::New(),
                                                       .At = at};
    const JournalEntry apps = UninstallEntryRegistered{.KeyPath = legacy.UninstallKey + L"\\", .Id = Guid::New(), .At = at};
    const std::wstring classes = L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes";
    const JournalEntry verbs = ExplorerVerbsRegistered{.ClassesRoot = classes,
                                                       .Keys = MakeList<Journal::Text>({L"*\\shell\\OtherApp"}),
                                                       .SendToFiles = MakeList<Journal::Text>({}),
                                                       .ExePath = legacy.InstallDir + L"\\TarnelTools.exe",
                                                       .Id = Guid::New(),
                                                       .At = at};
    {
        Files::CreateDirectories(run.Folder / L"data");
        ChangeJournal journal(std::make_shared<FileJournalStore>(run.Data(L"journal.jsonl")));
        for (const auto& entry : {folder, autostart, apps, verbs}) journal.Record(entry);
    }

    const SetupFlow::Outcome outcome = run.Install();
    ASSERT_TRUE(outcome.Ok) << WideToUtf8(outcome.ToString());
    const std::wstring verbsText = L"File Explorer right-click items and Send to shortcuts added";
    EXPECT_EQ(outcome.Lines, std::vector<std::wstring>{L"Some pieces of the previous version could not be removed; "
                                                       L"uninstalling Kestrin cleans them up: " + verbsText});
    EXPECT_FALSE(Files::DirectoryExists(legacy.InstallDir));
    EXPECT_EQ(AutostartRegistry::Read(legacy.RunKey, legacy.ApprovedKey, L"veltrane").Command, std::nullopt);
    EXPECT_FALSE(UserKeyExists(legacy.UninstallKey));
    const std::wstring removedPieces[] = {L"Program folder created: " + legacy.InstallDir, L"Sign-in startup entry added",
                                          L"Added to the installed apps list"};
    for (const std::wstring& removed : removedPieces)
        EXPECT_TRUE(run.Logged(L"previous version: removed: " + removed)) << run.Log();
    EXPECT_TRUE(run.Logged(L"previous version: left: " + verbsText +
                           L": A key in the record is not ours, left untouched: *\\shell\\OtherApp"))
        << run.Log();
    // The refused record stays for the restore tool beside this install's four.
    const auto pending = IdsOf(run.Pending());
    EXPECT_EQ(pending.size(), 5u);
    EXPECT_EQ(pending.count(verbs.Id()), 1u);
}

TEST(InstallRunTests, ARunningShellStopsTheInstallBeforeAnyChange) {
    SandboxRun run;
    const std::wstring shell = run.Current.InstallDir + L"\\Kestrin.exe";
    const auto running = SleeperAs(shell);

    const SetupFlow::Outcome outcome = run.Install();
    EXPECT_EQ(outcome, SetupFlow::Outcome::Failed(L"The running Kestrin did not close. Close it and try again."));
    EXPECT_FALSE(running->Wait(0).has_value()) << "a shell is never ended by force";
    EXPECT_FALSE(Files::FileExists(run.Data(L"journal.jsonl")));
    EXPECT_FALSE(UserKeyExists(run.Current.UninstallKey));
    EXPECT_NE(run.Log().find("processes running from the folder did not close: " + std::to_string(running->Id()) + " " +
                             WideToUtf8(shell)),
              std::string::npos)
        << run.Log();
}

TEST(InstallRunTests, TheProductsOtherProgramsAreEndedAlsoInASandboxAndTheInstallGoesOn) {
    SandboxRun run;
    // A program of the previous generation that ignores every request.
    const auto running = SleeperAs(run.Legacy.InstallDir + L"\\TarnelTools.exe");

    const SetupFlow::Outcome outcome = run.Install();
    EXPECT_TRUE(outcome.Ok) << WideToUtf8(outcome.ToString());
    // Both the end and the exit code are checked: an empty optional would mean that the program
    // was still running when the wait ran out.
    EXPECT_EQ(running->Wait(10000), std::optional<std::uint32_t>(1u)) << "ended by force with exit code 1";
    EXPECT_TRUE(run.Installed());
}

TEST(InstallRunTests, AFailureAfterThePointOfNoReturnIsANoteNotAFailedInstall) {
    SandboxRun run;
    run.context.RunHooks.PlaceRoomsPack = [](SetupFlow::Context&) -> std::optional<std::wstring> {
        throw InvalidDataError(L"the pack's manifest is damaged");
    };
    const SetupFlow::Outcome outcome = run.Install();
    ASSERT_TRUE(outcome.Ok) << WideToUtf8(outcome.ToString());
    const std::wstring note = L"PlaceRoomsPack: InvalidDataException: the pack's manifest is damaged";
    EXPECT_EQ(outcome.Lines, std::vector<std::wstring>{note});
    EXPECT_EQ(outcome.Text, SuccessGuide + L"\n" + note);
    EXPECT_TRUE(run.Installed());
    EXPECT_EQ(run.Pending().size(), 4u);
    EXPECT_TRUE(run.Logged(L"after the install: " + note)) << run.Log();
}

TEST(InstallRunTests, SettingsWritesLeaveAnUnreadableFileAsItIs) {
    SandboxRun run;
    ASSERT_TRUE(run.Install().Ok);
    // The text starts as a valid object and then breaks off, so it cannot be parsed. Writing a new
    // file over it would lose the language that can still be read in it by eye.
    const std::string broken = "{\"Language\": \"tr\", oops";
    WriteFileBytes(run.Data(L"settings.json"), broken);
    // None of the three calls may throw here. Each one reports its failure only in the log, under
    // its own label in brackets.
    SetupFlow::RecordUpdateCheckOff(run.context);
    SetupFlow::RecordLanguage(run.context, L"en");
    SetupFlow::RecordRoomsChoice(run.context, true);
    EXPECT_EQ(ReadFileBytes(run.Data(L"settings.json")), broken);
    for (const auto* prefix : {L"settings.json not written (update check): ", L"settings.json not written (language): ",
                               L"settings.json not written (voice rooms): "})
        EXPECT_TRUE(run.Logged(prefix + std::wstring(L"the existing settings file could not be read, so it was left as it is")))
            << WideToUtf8(prefix) << "\n"
            << run.Log();
}

// The writers work on the context alone, so no install is run first.
TEST(InstallRunTests, SettingsWritesChangeOneMemberAndSkipAnUnchangedRoomsChoice) {
    SandboxRun run;
    SetupFlow::RecordUpdateCheckOff(run.context);
    SetupFlow::RecordLanguage(run.context, L"tr");
    const std::string written = ReadFileBytes(run.Data(L"settings.json"));
    // Loading the file afresh shows that the second write kept the member set by the first: the
    // update check is still off after the language was saved.
    const auto saved = Veltrane::Core::Settings::SettingsStore(run.Data(L"settings.json")).Load();
    EXPECT_TRUE(saved.UpdateCheckOff()) << written;
    EXPECT_EQ(saved.Language(), std::optional<std::wstring>(L"tr")) << written;
    EXPECT_FALSE(saved.RoomsPackSkipped()) << written;
    EXPECT_TRUE(run.Logged(L"update check: off chosen in setup"));
    EXPECT_TRUE(run.Logged(L"language: tr chosen in setup"));

    // The same voice rooms choice as saved: nothing written, nothing logged.
    run.context.SavedRoomsSkipped = true;
    const std::string logBefore = run.Log();
    SetupFlow::RecordRoomsChoice(run.context, true);
    // An empty choice means that nothing was chosen, so it is passed over like an unchanged one.
    SetupFlow::RecordRoomsChoice(run.context, std::nullopt);
    EXPECT_EQ(run.Log(), logBefore);
    EXPECT_EQ(ReadFileBytes(run.Data(L"settings.json")), written);
    // The argument says whether the rooms are skipped, so false is logged as "with" and true as
    // "without". False differs from the saved true, so this call does write.
    SetupFlow::RecordRoomsChoice(run.context, false);
    EXPECT_TRUE(run.Logged(L"voice rooms: with chosen in setup"));
    // The field is set by hand so that the next choice, true, counts as a change again.
    run.context.SavedRoomsSkipped = false;
    SetupFlow::RecordRoomsChoice(run.context, true);
    EXPECT_TRUE(Veltrane::Core::Settings::SettingsStore(run.Data(L"settings.json")).Load().RoomsPackSkipped());
    EXPECT_TRUE(run.Logged(L"voice rooms: without chosen in setup"));
}
