// Start-up checks through the real KestrinSetup.exe in sandbox runs: the
// stops before the front end, the mode from what is installed, the setup
// lock, the development-build refusal and the dry-run listing.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Install/AppVersion.h"
#include "core/Install/SetupGuard.h"
#include "core/Install/SetupModes.h"
#include "core/Journal/JournalJsonContext.h"
#include "support/SandboxInstall.h"
#include "support/SetupRuns.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Tests;

namespace {

std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

// A sandbox of one test: its test folder as the root, keys named after it.
struct Sandbox : SandboxInstall {
    Sandbox() : SandboxInstall(L"sb") {}
};

// Builds the run's first output line to the byte, line end included. An older 1.3.9 gives "Upgrade
// (installed: 1.3.9)", an install of unknown version gives "(installed: )", and "none" is passed
// when nothing is there.
std::string StartLine(const std::string& mode, const std::string& installed, const Sandbox& sandbox) {
    return "KestrinSetup " + Narrow(AppVersion::Current()) + ": " + mode + " (installed: " + installed +
           "), folder " + Narrow(sandbox.Current.InstallDir) + ", sandbox True\r\n";
}

// Writes one JSON entry per line and creates the data folder first, since a new sandbox has none.
// The file is written in one go from the entries given, so a test passes all it wants in a single
// call.
void WriteJournal(const std::wstring& dataDir, const std::vector<JournalEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += JournalJsonContext::Serialize(e) + "\n";
    Files::CreateDirectories(dataDir);
    WriteFileBytes(dataDir + L"\\journal.jsonl", text);
}

const DateTimeOffset At = DateTimeOffset::FromCivil({2024, 1, 2, 3, 4, 5}, 0);

}  // namespace

TEST(StartupRunTests, StopsBeforeTheFrontEnd) {
    struct Case {
        const char* name;
        std::vector<std::wstring> extra;
        // Left empty when a case needs no preparation; the loop tests it before the call, because
        // calling an empty std::function throws.
        std::function<void(const Sandbox&)> arrange;
        std::string text;
        // The defaults let most cases stop after the text. Only the Turkish case and the damaged
        // payload name a language, and only the latter another program.
        std::wstring language = L"en";
        std::wstring exe = L"KestrinSetup.exe";
    } cases[] = {
        {"--upgrade with nothing installed", {L"--quiet", L"--upgrade"}, {}, "There is no installation to update."},
        {"--upgrade with nothing installed, Turkish", {L"--quiet", L"--upgrade"}, {},
         "G\xC3\xBC" "ncellenecek bir kurulum bulunamad\xC4\xB1.", L"tr"},
        {"a quiet run that would downgrade", {L"--quiet"},
         [](const Sandbox& s) {
             WriteUserValue(s.CurrentKeys.Path() + L"\\Uninstall\\Kestrin", L"DisplayVersion", REG_SZ, StringBytes(L"9.0.0"));
         },
         "A newer version is installed (9.0.0). Silent setup does not install an older version; open setup with its "
         "window and choose \"Install anyway\"."},
        {"an update run that would downgrade from the previous generation's version", {L"--quiet", L"--upgrade"},
         [](const Sandbox& s) {
             // The version sits under the previous generation's keys only, so it must count for
             // the downgrade check too. The message repeats it as it was written, "2.0" and not
             // "2.0.0".
             WriteUserValue(s.LegacyKeys.Path() + L"\\Uninstall\\veltrane", L"DisplayVersion", REG_SZ, StringBytes(L"2.0"));
         },
         "A newer version is installed (2.0). Silent setup does not install an older version; open setup with its "
         "window and choose \"Install anyway\"."},
        {"the installed product's own update that would downgrade", {L"--quiet", L"--upgrade", L"--from-app"},
         [](const Sandbox& s) {
             WriteUserValue(s.CurrentKeys.Path() + L"\\Uninstall\\Kestrin", L"DisplayVersion", REG_SZ, StringBytes(L"9.0.0"));
         },
         "A newer version is installed (9.0.0). Silent setup does not install an older version; open setup with its "
         "window and choose \"Install anyway\"."},
        {"a damaged embedded payload", {L"--quiet"}, {},
         "The setup file is damaged: its SHA-256 hash does not match. Download the setup file again.", L"en",
         L"KestrinSetupDamaged.exe"},
    };
    for (const auto& c : cases) {
        // A new sandbox for each case keeps a version entry written by one case from deciding the
        // outcome of the next.
        Sandbox sandbox;
        if (c.arrange) c.arrange(sandbox);
        std::vector<std::wstring> args = {L"--sandbox", sandbox.Root()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = RunSetup(args, {.Language = c.language, .Exe = c.exe});
        EXPECT_EQ(result.ExitCode, 1u) << c.name;
        // The whole stream is compared, so the message has to be the only thing written there.
        EXPECT_EQ(result.StdErr, c.text + "\r\n") << c.name;
        // A quiet run's log lines go to standard output too.
        EXPECT_EQ(result.StdOut, c.text + "\r\n") << c.name;
        // A log that was never written reads as empty text, so the next check fails under the
        // case's name.
        const std::string log = Files::FileExists(sandbox.LogPath()) ? ReadFileBytes(sandbox.LogPath()) : "";
        EXPECT_TRUE(log.ends_with(" " + c.text + "\r\n")) << c.name << ": " << log;
        EXPECT_FALSE(Files::DirectoryExists(sandbox.Current.InstallDir)) << c.name;
    }
}

TEST(StartupRunTests, ADryRunListsEvenWhereARunWouldStop) {
    Sandbox sandbox;
    // With this version installed, both --upgrade and --quiet would end with 1, as the stops above
    // show. Exit code 0 below is therefore the work of --dry-run.
    WriteUserValue(sandbox.CurrentKeys.Path() + L"\\Uninstall\\Kestrin", L"DisplayVersion", REG_SZ, StringBytes(L"9.0.0"));
    for (const auto& extra : {std::vector<std::wstring>{L"--upgrade"}, std::vector<std::wstring>{L"--quiet"}}) {
        std::vector<std::wstring> args = {L"--sandbox", sandbox.Root(), L"--dry-run"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = RunSetup(args);
        EXPECT_EQ(result.ExitCode, 0u) << Narrow(extra[0]);
        EXPECT_EQ(result.StdErr, "") << Narrow(extra[0]);
        EXPECT_TRUE(result.StdOut.starts_with("Create folder: ")) << result.StdOut;
    }
    // The damaged payload stops a dry run too, on standard error, without a log.
    const auto damaged = RunSetup({L"--sandbox", sandbox.Root(), L"--dry-run"}, {.Exe = L"KestrinSetupDamaged.exe"});
    EXPECT_EQ(damaged.ExitCode, 1u);
    EXPECT_EQ(damaged.StdErr,
              "The setup file is damaged: its SHA-256 hash does not match. Download the setup file again.\r\n");
    EXPECT_EQ(damaged.StdOut, "");
    // Holds for all three runs of this test, since they share one sandbox: neither the two
    // listings nor the stop on the damaged payload created the data folder.
    EXPECT_FALSE(Files::DirectoryExists(sandbox.DataDir()));
}

// A known version is compared with this build's: lower gives Upgrade, equal gives Reinstall. Where
// only a folder or a pending entry is found, the version is unknown and the mode is Upgrade; with
// no trace of either generation it is Fresh.
TEST(StartupRunTests, TheModeComesFromWhatIsInstalled) {
    struct Case {
        const char* name;
        std::function<void(const Sandbox&)> arrange;
        std::string mode;
        std::string installed;
    } cases[] = {
        {"nothing installed", {}, "Fresh", "none"},
        {"an older version", [](const Sandbox& s) {
             WriteUserValue(s.CurrentKeys.Path() + L"\\Uninstall\\Kestrin", L"DisplayVersion", REG_SZ, StringBytes(L"1.3.9"));
         }, "Upgrade", "1.3.9"},
        {"the same version", [](const Sandbox& s) {
             // Takes the build's own version instead of a literal, so the case keeps meaning "the
             // same version" when the number changes.
             WriteUserValue(s.CurrentKeys.Path() + L"\\Uninstall\\Kestrin", L"DisplayVersion", REG_SZ,
                            StringBytes(AppVersion::Current()));
         }, "Reinstall", Narrow(AppVersion::Current())},
        {"an install folder without an Apps entry",
         [](const Sandbox& s) { Files::CreateDirectories(s.Current.InstallDir); }, "Upgrade", ""},
        {"a pending entry of an install folder that is gone",
         [](const Sandbox& s) {
             // The entry's path has a trailing backslash and its folder does not exist, so the
             // match must ignore the separator and must not depend on the folder being there.
             WriteJournal(s.DataDir(), {InstallFolderCreated{.Path = s.Current.InstallDir + L"\\", .Id = Guid::New(), .At = At}});
         }, "Upgrade", ""},
        {"only the previous generation's Apps entry", [](const Sandbox& s) {
             WriteUserValue(s.LegacyKeys.Path() + L"\\Uninstall\\veltrane", L"DisplayVersion", REG_SZ, StringBytes(L"1.2.0"));
         }, "Upgrade", "1.2.0"},
        {"only the previous generation's install folder",
         [](const Sandbox& s) { Files::CreateDirectories(s.Root() + L"\\Programs\\veltrane"); }, "Upgrade", ""},
        {"only a pending entry of the previous generation",
         [](const Sandbox& s) {
             // The key path starts with a backslash and the value name is in upper case, so the
             // entry has to be recognised as the previous generation's despite how it is spelled.
             WriteJournal(s.DataDir(), {AutostartRegistered{.RunKey = L"\\" + s.LegacyKeys.Path() + L"\\Run",
                                                            .ValueName = L"VELTRANE", .Id = Guid::New(), .At = At}});
         }, "Upgrade", ""},
        {"a pending entry of something else", [](const Sandbox& s) {
             // A pending entry alone is not enough to count as installed; it has to concern the
             // product's own installation.
             WriteJournal(s.DataDir(), {TweakApplied{.TweakId = L"x", .Id = Guid::New(), .At = At}});
         }, "Fresh", "none"},
    };
    for (const auto& c : cases) {
        // These runs really install into the sandbox, so a shared one would turn the following
        // cases into reinstalls.
        Sandbox sandbox;
        if (c.arrange) c.arrange(sandbox);
        const auto result = RunSetup({L"--sandbox", sandbox.Root(), L"--quiet"});
        EXPECT_EQ(result.StdErr, "") << c.name;
        // The quiet run goes on to install; the mode is in its first line.
        const std::string start = StartLine(c.mode, c.installed, sandbox);
        // Only the start of the output is compared, because the installation adds its own lines
        // after it.
        EXPECT_EQ(result.StdOut.substr(0, start.size()), start) << c.name;
        EXPECT_EQ(result.ExitCode, 0u) << c.name << "\n" << result.StdOut;
        const std::string log = ReadFileBytes(sandbox.LogPath());
        EXPECT_NE(log.find(StartLine(c.mode, c.installed, sandbox)), std::string::npos) << c.name;
    }
}

TEST(StartupRunTests, ASecondSetupStopsWhileTheFirstHoldsTheLockAndTakesOverAnAbandonedOne) {
    Sandbox sandbox;
    // The lock is per folder, however its letter case or trailing separator is written.
    const std::wstring name = SetupModes::LockName(Strings::ToUpperInvariant(sandbox.Current.InstallDir) + L"\\");
    TestFolder scratch(L"lock");
    const std::wstring ready = scratch / L"held";
    ChildProcess holder(BinFile(L"MutexHolder.exe"), {name, ready});
    // Waits until the helper's file shows that it holds the mutex. Without this, the setup could
    // start first and find the lock free.
    ASSERT_TRUE(WaitUntil([&] { return Files::FileExists(ready); }, 30'000));

    const auto stopped = RunSetup({L"--sandbox", sandbox.Root(), L"--quiet"});
    EXPECT_EQ(stopped.ExitCode, 1u);
    EXPECT_EQ(stopped.StdErr, "Another Kestrin setup is running. Try again when it finishes.\r\n");
    // A dry run takes no lock.
    EXPECT_EQ(RunSetup({L"--sandbox", sandbox.Root(), L"--dry-run"}).ExitCode, 0u);

    // Killing the helper ends the lock's owner without a release, as when a setup is ended by
    // force.
    holder.Kill();
    // The kill may return before the process is gone, and until then the mutex is still held. The
    // next run may start only after the exit.
    ASSERT_TRUE(holder.Wait(30'000).has_value());
    const auto next = RunSetup({L"--sandbox", sandbox.Root(), L"--quiet"});
    EXPECT_EQ(next.StdErr, "");
    const std::string start = StartLine("Fresh", "none", sandbox);
    EXPECT_EQ(next.StdOut.substr(0, start.size()), start);
    EXPECT_EQ(next.ExitCode, 0u) << next.StdOut;
    // The lock was released at the end of that run.
    EXPECT_EQ(RunSetup({L"--sandbox", sandbox.Root(), L"--quiet"}).StdErr, "");
}

TEST(StartupRunTests, ADevelopmentBuildRefusesASilentRealInstall) {
    // The line end is part of the text, as standard error is compared whole.
    const std::string refusal =
        "This development build would do a real install; for a silent setup pass --real-install "
        "zq7k-apply-on-thisbox or use --sandbox <root> / --dry-run.\r\n";
    // The last list does give a phrase, but in upper case, and is still refused: the letter case
    // of the phrase counts.
    const std::vector<std::wstring> runs[] = {
        {L"--quiet"},
        {L"--upgrade"},
        {L"--upgrade", L"--from-app"},
        {L"--quiet", L"--real-install", L"ZQ7K-APPLY-ON-THISBOX"},
    };
    for (const auto& args : runs) {
        TestFolder data(L"dev");
        // An empty folder is passed as the data folder, so a log or journal written before the
        // refusal would turn up in it.
        const auto result = RunSetup(args, {.DataDir = data.Path()});
        EXPECT_EQ(result.ExitCode, 3u) << Narrow(args[0]) << args.size();
        EXPECT_EQ(result.StdErr, refusal) << Narrow(args[0]) << args.size();
        EXPECT_EQ(result.StdOut, "") << Narrow(args[0]) << args.size();
        EXPECT_TRUE(FolderEntries(data.Path()).empty()) << Narrow(args[0]) << args.size();
    }
}

TEST(StartupRunTests, ASandboxDryRunPrintsThePlanLinesAndWritesNothing) {
    Sandbox sandbox;
    // A pending entry of the previous generation is listed; a sandbox never lists a data-folder move.
    WriteJournal(sandbox.DataDir(), {ShortcutCreated{.Path = sandbox.Root() + L"\\StartMenu\\veltrane.lnk",
                                                     .Id = Guid::New(), .At = At}});
    // The bytes are kept to compare after the run, since a rewritten journal could still have the
    // same name and entries.
    const std::string journal = ReadFileBytes(sandbox.DataDir() + L"\\journal.jsonl");
    // --fast-search is passed although the expected lines hold nothing for it: a sandbox run
    // neither offers nor wants fast file search, whatever the option says.
    const auto result = RunSetup({L"--sandbox", sandbox.Root(), L"--dry-run", L"--fast-search"});
    EXPECT_EQ(result.ExitCode, 0u);
    EXPECT_EQ(result.StdErr, "");

    const std::string root = Narrow(sandbox.Root()), dir = Narrow(sandbox.Current.InstallDir), leaf = Narrow(sandbox.Leaf());
    // The UTF-8 bytes of the right arrow, U+2192, since the output is compared as bytes.
    const std::string arrow = " \xE2\x86\x92 ";
    // The order matters as well as the text, because the lines are joined and compared as one
    // string.
    const std::vector<std::string> expected = {
        "Create folder: " + dir + " [journal: installFolderCreated]",
        "Copy files: Kestrin.exe, KestrinWatchdog.exe, KestrinPreview.exe, KestrinMedia.exe, KestrinTools.exe, "
        "KestrinIndex.exe, KestrinRestore.exe" + arrow + dir,
        "Apps entry: HKCU\\Software\\Kestrin-sandbox\\" + leaf + "\\Uninstall\\Kestrin [journal: uninstallEntryRegistered]",
        "Shortcut: " + root + "\\StartMenu\\Kestrin.lnk" + arrow + dir + "\\Kestrin.exe [journal: shortcutCreated]",
        "Shortcut: " + root + "\\StartMenu\\Uninstall Kestrin.lnk" + arrow + dir +
            "\\KestrinRestore.exe --uninstall --token ",
        "Registry: HKCU\\Software\\Kestrin-sandbox\\" + leaf + "\\Run\\Kestrin = \"" + dir +
            "\\Kestrin.exe\" --autostart [journal: autostartRegistered]",
        "Previous version: undo [journal: shortcutCreated]",
        // This build embeds no voice rooms pins.
        "rooms pack: skipped (NoPins)",
    };
    std::string expectedText;
    for (const auto& line : expected) expectedText += line + "\r\n";
    // The token is a new id: 32 lower-case hexadecimal digits.
    const std::regex token("--uninstall --token [0-9a-f]{32}\r\n");
    // Takes the random id out, so "--uninstall --token " with its 32 digits becomes the same text
    // without them, which is how the expected line ends. An id of another form is not matched,
    // stays in the output and fails the comparison.
    const std::string output = std::regex_replace(result.StdOut, token, "--uninstall --token \r\n");
    EXPECT_EQ(output, expectedText);

    // The "data" folder is the one made by this test's own WriteJournal, so a shortcut or program
    // folder created by the run would appear beside it.
    EXPECT_EQ(FolderEntries(sandbox.Root()), std::vector<std::wstring>{L"data"});
    EXPECT_EQ(FolderEntries(sandbox.DataDir()), std::vector<std::wstring>{L"journal.jsonl"});
    EXPECT_EQ(ReadFileBytes(sandbox.DataDir() + L"\\journal.jsonl"), journal);
    // The listing names registry entries under the sandbox's keys, yet neither key may exist
    // afterwards.
    EXPECT_FALSE(UserKeyExists(sandbox.CurrentKeys.Path()));
    EXPECT_FALSE(UserKeyExists(sandbox.LegacyKeys.Path()));
}
