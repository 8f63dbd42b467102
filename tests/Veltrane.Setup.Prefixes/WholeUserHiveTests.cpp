// Dry runs of the real KestrinSetup.exe change nothing: the whole of the
// user's registry hive and the user's folders are compared before and after.
// CTest's StartupPrefix.WholeUserHive runs this program while no other test
// runs, so nothing else changes them meanwhile.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>

#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/DataFolderMigration.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"
#include "Veltrane.Setup.Prefixes/UserState.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

namespace {

std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

}  // namespace

// Each case takes the user's state, runs the setup and takes the state again; the exit code, the
// error output and the first line of the listing show that the run got as far as planning.
TEST(WholeUserHiveTests, DryRunsWriteNothing) {
    const std::wstring local = Diagnostics::AppPaths::LocalAppData();
    const std::wstring roaming = Diagnostics::AppPaths::RoamingAppData();
    const std::wstring dataDir = Install::DataFolderMigration::Resolve(
        local, [](const std::wstring& p) { return Files::DirectoryExists(p); });
    // The hive exports go to scratch, which is kept apart from the watched runs folder so that
    // they do not count as changes.
    TestFolder scratch(L"hive");
    TestFolder runs(L"hive");
    const std::wstring sandbox = runs / L"sandbox";
    const std::wstring outside = runs / L"outside-data";
    // Created before the first snapshot, so it is part of both. The outside folder is deliberately
    // not created: its absence is checked after each run.
    Files::CreateDirectories(sandbox);
    const std::vector<std::wstring> watched = {local, roaming, runs.Path()};

    struct Case {
        const char* name;
        std::vector<std::wstring> args;
        std::string firstLine;
    } cases[] = {
        {"a sandbox dry run", {L"--sandbox", sandbox, L"--dry-run"},
         "Create folder: " + Narrow(sandbox) + "\\Programs\\Kestrin [journal: installFolderCreated]\r\n"},
        {"a real dry run with an outside data folder", {L"--dry-run"},
         "QVRN_DATA_DIR ignored (not a sandbox); using the real data folder: " + Narrow(dataDir) + "\r\n"},
    };
    for (const auto& c : cases) {
        const UserState before = TakeUserState(scratch, watched);
        const auto result = RunSetup(c.args, {.DataDir = outside});
        const UserState after = TakeUserState(scratch, watched);
        EXPECT_EQ(result.ExitCode, 0u) << c.name;
        EXPECT_EQ(result.StdErr, "") << c.name;
        // Takes the text up to and including the first newline. Without a newline, npos + 1 wraps
        // to 0, the result is empty and the comparison fails.
        EXPECT_EQ(result.StdOut.substr(0, result.StdOut.find('\n') + 1), c.firstLine) << c.name;
        // Compared as a bool so that a failure does not print two whole hives.
        EXPECT_TRUE(before.hive == after.hive) << c.name << ": the user's registry hive changed";
        EXPECT_EQ(before.files, after.files) << c.name;
        EXPECT_FALSE(Files::DirectoryExists(outside)) << c.name;
    }
}
