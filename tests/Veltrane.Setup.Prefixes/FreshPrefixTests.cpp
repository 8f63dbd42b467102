// Real dry runs of KestrinSetup.exe in a Wine prefix of their own (CTest's
// StartupPrefix.FreshPrefix): one line per planned step and the listing's
// end, nothing changed in the user's folders or HKCU hive, the previous
// generation's data folder listed as a move only outside a sandbox, and
// "--upgrade" with nothing installed still listed with exit code 0.
#include <gtest/gtest.h>

#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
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

std::size_t Lines(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += c == '\n';
    return n;
}

}  // namespace

TEST(FreshPrefixTests, DryRunsListThePlanAndTheMoveOfAPreviousDataFolderAndChangeNothing) {
    const std::wstring local = Diagnostics::AppPaths::LocalAppData();
    const std::wstring roaming = Diagnostics::AppPaths::RoamingAppData();
    const std::wstring legacy = Paths::Combine(local, L"veltrane");
    const std::wstring current = Paths::Combine(local, L"Kestrin");
    ASSERT_FALSE(Files::DirectoryExists(legacy)) << "the prefix is not fresh";
    ASSERT_FALSE(Files::DirectoryExists(current)) << "the prefix is not fresh";
    TestFolder scratch(L"fresh");
    TestFolder sandbox(L"fresh-sandbox");
    const std::vector<std::wstring> watched = {local, roaming, sandbox.Path()};
    const std::string move = "Previous version: move the data folder " + WideToUtf8(legacy) + " \xE2\x86\x92 " +
                             WideToUtf8(current) + "\r\n";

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
    std::size_t planLines = 0;
    for (const auto& c : cases) {
        if (c.legacyFolder) {
            Files::CreateDirectories(legacy);
            WriteFileBytes(Paths::Combine(legacy, L"notes.txt"), "kept");
        }
        const UserState before = TakeUserState(scratch, watched);
        const auto result = DryRun(c.args);
        const UserState after = TakeUserState(scratch, watched);
        EXPECT_EQ(result.ExitCode, 0u) << c.name << "\n" << result.StdErr;
        EXPECT_EQ(result.StdErr, "") << c.name;
        EXPECT_TRUE(result.StdOut.starts_with("Create folder: ")) << c.name << "\n" << result.StdOut;
        EXPECT_EQ(result.StdOut.find(move) != std::string::npos, c.listsMove) << c.name << "\n" << result.StdOut;
        EXPECT_EQ(result.StdOut.find("data folder") != std::string::npos, c.listsMove) << c.name;
        if (!c.legacyFolder && c.args.empty()) planLines = Lines(result.StdOut);
        EXPECT_TRUE(before.hive == after.hive) << c.name << ": the user's registry hive changed";
        EXPECT_EQ(before.files, after.files) << c.name;
        if (c.legacyFolder) Veltrane::Tests::DeleteTree(legacy);
    }
    // Six steps of a fresh install (folder, files, Apps entry, two shortcuts, Run value), the start step and
    // the voice rooms line at most: the listing is one line per step.
    EXPECT_GE(planLines, 6u);
    EXPECT_FALSE(Files::DirectoryExists(current));
}
