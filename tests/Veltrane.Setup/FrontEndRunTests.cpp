// The quiet and update front ends: through the real KestrinSetup.exe under
// Wine (the exit code of a quiet install that succeeds and of one that fails,
// the identity that is not offered, a failed quiet update; the exit codes of
// the stops before the front end are StartupRunTests' and CommandLineRunTests'),
// and in this process with the page driver (a failed update shows its result
// page, a quiet one none).
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "Veltrane.Setup/SetupFlow.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/InstallNames.h"
#include "core/Install/SetupArgs.h"
#include "core/Text/Tx.h"
#include "drivers/TaskDialogDriver.h"
#include "support/SandboxInstall.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"
#include "Veltrane.Setup/SandboxRun.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Setup;
using namespace Veltrane::Tests;
using Veltrane::Core::Diagnostics::AppPaths;
using Veltrane::Core::Text::Tx;

namespace {

ProcessResult RunSandboxed(const SandboxInstall& sandbox, std::vector<std::wstring> args) {
    args.insert(args.begin(), {L"--sandbox", sandbox.Root()});
    return RunSetup(args);
}

bool Has(const std::string& text, const std::string& line) { return text.find(line + "\r\n") != std::string::npos; }

// Makes the next install fail before its point of no return: a file stands
// where the Start menu folder must be.
void BlockStartMenu(const SandboxInstall& sandbox) {
    if (Files::DirectoryExists(sandbox.Current.StartMenuDir)) Veltrane::Tests::DeleteTree(sandbox.Current.StartMenuDir);
    WriteFileBytes(sandbox.Current.StartMenuDir, "in the way");
}

}  // namespace

TEST(FrontEndRunTests, QuietRunsEndWithTheExitCodeOfTheirOutcome) {
    SandboxInstall sandbox(L"codes");
    const auto installed = RunSandboxed(sandbox, {L"--quiet", L"--identity"});
    EXPECT_EQ(installed.ExitCode, 0u) << installed.StdOut << installed.StdErr;
    EXPECT_TRUE(Has(installed.StdOut,
                    "identity was requested but is not offered in this setup: The identity for notifications was not "
                    "added; you can turn it on later from the panel."))
        << installed.StdOut;
    for (const auto name : InstallNames::PayloadFiles)
        EXPECT_TRUE(Files::FileExists(Paths::Combine(sandbox.Current.InstallDir, name))) << WideToUtf8(name);

    BlockStartMenu(sandbox);
    // A quiet install that fails: rolled back, its failure on standard output, exit code 1.
    const auto failedInstall = RunSandboxed(sandbox, {L"--quiet"});
    EXPECT_FALSE(failedInstall.TimedOut) << "a quiet install shows no page";
    EXPECT_EQ(failedInstall.ExitCode, 1u) << failedInstall.StdOut;
    EXPECT_TRUE(Has(failedInstall.StdOut, "CreateShortcut: failed: create folder " +
                                              WideToUtf8(sandbox.Current.StartMenuDir) + ": " +
                                              WideToUtf8(PlatformMessage(ERROR_ALREADY_EXISTS)) +
                                              "; undoing what this setup did"))
        << failedInstall.StdOut;

    const auto failedUpdate = RunSandboxed(sandbox, {L"--upgrade", L"--quiet"});
    EXPECT_FALSE(failedUpdate.TimedOut) << "a quiet update shows no page";
    EXPECT_EQ(failedUpdate.ExitCode, 1u) << failedUpdate.StdOut;
    EXPECT_TRUE(Has(failedUpdate.StdOut, "update could not finish")) << failedUpdate.StdOut;
}

TEST(FrontEndRunTests, AFailedUpdateShowsTheResultPageUnlessQuiet) {
    for (const bool quiet : {false, true}) {
        SandboxRun run(L"update", quiet);
        run.context.Args.Upgrade = true;
        ASSERT_TRUE(run.Install().Ok);
        run.context.Mode = SetupMode::Reinstall;
        BlockStartMenu(run);
        SetupFlow::Context& context = run.context;

        int exitCode = -1;
        std::vector<DialogPageRecord> pages;
        {
            TaskDialogDriver driver;
            if (!quiet)
                driver.OnPage(L"Setup could not finish")
                    .Screenshot(Paths::Combine(TaskDialogDriver::ScreenshotFolder(), L"setup-update-failed-en.png"))
                    .Click(102);
            exitCode = SetupFlow::UpdateRun(context);
            pages = driver.Pages();
            EXPECT_TRUE(driver.Problems().empty()) << quiet;
        }
        EXPECT_EQ(exitCode, 1) << quiet;
        ASSERT_EQ(pages.size(), quiet ? 0u : 1u);
        if (!quiet) {
            EXPECT_EQ(pages[0].Content.rfind(L"CreateShortcut: ", 0), 0u) << WideToUtf8(pages[0].Content);
        }
    }
}
