// Real dry runs of KestrinSetup.exe in a Wine prefix of their own, made anew
// for every run (CTest's StartupPrefix.FreshPrefix): the whole listing of a
// fresh install's plan, nothing changed in the user's folders or HKCU hive,
// the previous generation's data folder listed as a move only outside a
// sandbox, and "--upgrade" with nothing installed still listed with exit code 0.
#include <gtest/gtest.h>

#include <regex>

#include "core/Common/Environment.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"
#include "Veltrane.Setup.Prefixes/UserState.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

namespace {

ProcessResult DryRun(std::vector<std::wstring> args) {
    args.push_back(L"--dry-run");
    return RunSetup(args);
}

std::wstring Variable(const wchar_t* name) {
    const auto value = Environment::Get(name);
    EXPECT_TRUE(value.has_value()) << WideToUtf8(name);
    return value.value_or(L"");
}

}  // namespace

TEST(FreshPrefixTests, DryRunsListThePlanAndTheMoveOfAPreviousDataFolderAndChangeNothing) {
    // The user's folders as the platform hands them to every process.
    const std::wstring local = Variable(L"LOCALAPPDATA");
    const std::wstring roaming = Variable(L"APPDATA");
    const std::wstring legacy = local + L"\\veltrane";
    const std::wstring current = local + L"\\Kestrin";
    ASSERT_FALSE(Files::DirectoryExists(legacy)) << "the prefix is not fresh";
    ASSERT_FALSE(Files::DirectoryExists(current)) << "the prefix is not fresh";
    TestFolder scratch(L"fresh");
    TestFolder sandbox(L"fresh-sandbox");
    const std::vector<std::wstring> watched = {local, roaming, sandbox.Path()};
    const std::string arrow = " \xE2\x86\x92 ";
    const std::string move = "Previous version: move the data folder " + WideToUtf8(legacy) + arrow +
                             WideToUtf8(current) + "\r\n";

    // A fresh install for real: one line per step, the start step last, then the voice rooms line (this
    // build embeds no pins).
    const std::string dir = WideToUtf8(local) + "\\Programs\\Kestrin";
    const std::string startMenu = WideToUtf8(roaming) + "\\Microsoft\\Windows\\Start Menu\\Programs";
    const std::string keys = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion";
    const std::string plan = "Create folder: " + dir + " [journal: installFolderCreated]\r\n"
                             "Copy files: Kestrin.exe, KestrinWatchdog.exe, KestrinPreview.exe, KestrinMedia.exe, "
                             "KestrinTools.exe, KestrinIndex.exe, KestrinRestore.exe" + arrow + dir + "\r\n"
                             "Apps entry: " + keys + "\\Uninstall\\Kestrin [journal: uninstallEntryRegistered]\r\n"
                             "Shortcut: " + startMenu + "\\Kestrin.lnk" + arrow + dir +
                             "\\Kestrin.exe [journal: shortcutCreated]\r\n"
                             "Shortcut: " + startMenu + "\\Uninstall Kestrin.lnk" + arrow + dir +
                             "\\KestrinRestore.exe --uninstall --token \r\n"
                             "Registry: " + keys + "\\Run\\Kestrin = \"" + dir +
                             "\\Kestrin.exe\" --autostart [journal: autostartRegistered]\r\n"
                             "Start: " + dir + "\\Kestrin.exe\r\n"
                             "rooms pack: skipped (NoPins)\r\n";
    // The uninstall shortcut's token is a new id: 32 lower-case hexadecimal digits.
    const std::regex token("--uninstall --token [0-9a-f]{32}\r\n");

    struct Case {
        const char* name;
        bool legacyFolder;
        std::vector<std::wstring> args;
        bool listsMove;
    } cases[] = {
        {"fresh", false, {}, false},
        {"--upgrade with nothing installed", false, {L"--upgrade"}, false},
        {"a previous data folder", true, {}, true},
        {"a previous data folder, sandboxed", true, {L"--sandbox", sandbox.Path()}, false},
    };
    for (const auto& c : cases) {
        if (c.legacyFolder) {
            Files::CreateDirectories(legacy);
            WriteFileBytes(legacy + L"\\notes.txt", "kept");
        }
        const UserState before = TakeUserState(scratch, watched);
        const auto result = DryRun(c.args);
        const UserState after = TakeUserState(scratch, watched);
        EXPECT_EQ(result.ExitCode, 0u) << c.name << "\n" << result.StdErr;
        EXPECT_EQ(result.StdErr, "") << c.name;
        EXPECT_TRUE(result.StdOut.starts_with("Create folder: ")) << c.name << "\n" << result.StdOut;
        if (!c.legacyFolder) {
            EXPECT_EQ(std::regex_replace(result.StdOut, token, "--uninstall --token \r\n"), plan) << c.name;
        }
        EXPECT_EQ(result.StdOut.find(move) != std::string::npos, c.listsMove) << c.name << "\n" << result.StdOut;
        EXPECT_EQ(result.StdOut.find("data folder") != std::string::npos, c.listsMove) << c.name;
        EXPECT_TRUE(before.hive == after.hive) << c.name << ": the user's registry hive changed";
        EXPECT_EQ(before.files, after.files) << c.name;
        if (c.legacyFolder) Veltrane::Tests::DeleteTree(legacy);
    }
    EXPECT_FALSE(Files::DirectoryExists(current));
}
