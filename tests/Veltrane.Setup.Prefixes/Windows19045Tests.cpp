// Runs of the real KestrinSetup.exe in a Wine prefix that reports Windows 10
// build 19045 (CTest's StartupPrefix.Windows19045 starts this program there).
// The prefix is this test's own, so a run that gets past the development-build
// refusal may leave its log in the prefix's own data folder.
#include <gtest/gtest.h>

#include <windows.h>

#include "Veltrane.Setup/SetupFlow.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Setup;
using namespace Veltrane::Tests;

namespace {

const std::string Unsupported =
    "This version of Windows is not supported. Windows 11 22H2 or later is required.\r\n";
const std::string Refusal =
    "This development build would do a real install; for a silent setup pass --real-install "
    "zq7k-apply-on-thisbox or use --sandbox <root> / --dry-run.\r\n";

}  // namespace

TEST(Windows19045Tests, AnOlderWindowsStopsTheRun) {
    ASSERT_EQ(SetupFlow::WindowsBuild(), 19045u) << "run this program in the prefix of build 19045";
    struct Case {
        const char* name;
        std::wstring mode;
        std::wstring language;
        std::string text;
        bool logged;
    } cases[] = {
        {"quiet", L"--quiet", L"en", Unsupported, true},
        {"quiet, Turkish", L"--quiet", L"tr",
         "Bu Windows s\xC3\xBCr\xC3\xBCm\xC3\xBC desteklenmiyor. Windows 11 22H2 ya da \xC3\xBCst\xC3\xBC gerekir.\r\n",
         true},
        {"dry run", L"--dry-run", L"en", Unsupported, false},
    };
    for (const auto& c : cases) {
        TestFolder sandbox(L"old");
        const auto result = RunSetup({L"--sandbox", sandbox.Path(), c.mode}, {.Language = c.language});
        EXPECT_EQ(result.ExitCode, 1u) << c.name;
        EXPECT_EQ(result.StdErr, c.text) << c.name;
        EXPECT_EQ(result.StdOut, c.logged ? c.text : "") << c.name;
        const std::wstring log = sandbox / L"data\\setup.log";
        EXPECT_EQ(Files::FileExists(log), c.logged) << c.name;
        if (c.logged) {
            EXPECT_TRUE(ReadFileBytes(log).ends_with(" " + c.text)) << c.name;
        }
    }
}

TEST(Windows19045Tests, TheInstalledProductsOwnUpdateGetsPastTheDevelopmentBuildRefusal) {
    // A temporary folder inside a working copy: every copy of the setup below it is a development build.
    TestFolder repo(L"repo");
    Files::CreateDirectories(repo / L".git");
    const std::wstring temp = repo / L"tmp";
    for (const wchar_t* folder : {L"Kestrin-update", L"elsewhere"}) {
        CopyBinFileAs(L"KestrinSetup.exe", temp + L"\\" + folder + L"\\KestrinSetup.exe");
    }
    struct Case {
        const char* name;
        const wchar_t* folder;
        std::vector<std::wstring> args;
        std::uint32_t exitCode;
        std::string stderrText;
    } cases[] = {
        // Past the refusal, the run goes on to the Windows check.
        {"the update from Kestrin-update", L"Kestrin-update", {L"--upgrade", L"--from-app", L"--quiet"}, 1, Unsupported},
        {"a quiet run from Kestrin-update", L"Kestrin-update", {L"--quiet"}, 3, Refusal},
        {"an update not started by the product", L"Kestrin-update", {L"--upgrade", L"--quiet"}, 3, Refusal},
        {"the product's update from another folder", L"elsewhere", {L"--upgrade", L"--from-app", L"--quiet"}, 3,
         Refusal},
    };
    for (const auto& c : cases) {
        const auto result = RunSetup(c.args, {.Exe = temp + L"\\" + c.folder + L"\\KestrinSetup.exe",
                                              .Environment = {{L"TMP", temp}, {L"TEMP", temp}}});
        EXPECT_EQ(result.ExitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.StdErr, c.stderrText) << c.name;
    }
}
