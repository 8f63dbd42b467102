// Runs of the real KestrinSetup.exe on both sides of the first supported
// Windows build, 22621 (CTest's StartupPrefix.FirstSupportedBuild starts this
// program in a Wine prefix of its own). Wine reports the build that the
// prefix's registry names, read by every process when it starts, so each run
// is preceded by writing the build it is to see.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

namespace {

constexpr const wchar_t* VersionKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion";

// The build that processes started from now on report.
::testing::AssertionResult ReportBuild(std::uint32_t build) {
    const std::wstring text = std::to_wstring(build);
    for (const wchar_t* name : {L"CurrentBuildNumber", L"CurrentBuild"}) {
        const LSTATUS status = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, VersionKey, name, REG_SZ, text.c_str(),
                                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) return ::testing::AssertionFailure() << "write " << WideToUtf8(name) << ": " << status;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(FirstSupportedBuildTests, Build22620IsRefusedAndBuild22621Accepted) {
    const struct {
        std::uint32_t build;
        std::uint32_t exitCode;
        std::string stdErr;
    } cases[] = {
        {22620, 1, "This version of Windows is not supported. Windows 11 22H2 or later is required.\r\n"},
        {22621, 0, ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ReportBuild(c.build));
        TestFolder sandbox(L"build");
        const auto result = RunSetup({L"--sandbox", sandbox.Path(), L"--dry-run"});
        EXPECT_EQ(result.ExitCode, c.exitCode) << c.build << "\n" << result.StdOut << result.StdErr;
        EXPECT_EQ(result.StdErr, c.stdErr) << c.build;
        // Past the check, the dry run lists the plan; refused, it lists nothing.
        EXPECT_EQ(result.StdOut.rfind("Create folder: ", 0) == 0, c.exitCode == 0) << c.build << "\n" << result.StdOut;
    }
    // The prefix's own build again.
    EXPECT_TRUE(ReportBuild(22621));
}
