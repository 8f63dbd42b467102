// The windowed setup over a real install in a sandbox, in this process,
// driven by the page driver under Wine and Xvfb: a fresh install that turns
// the update check off and switches to Turkish, cancel, a reinstall, a
// downgrade and a failed install with its undo report.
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
#include "core/Settings/SettingsStore.h"
#include "core/Text/Tx.h"
#include "drivers/TaskDialogDriver.h"
#include "support/SandboxInstall.h"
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

// A windowed run's context over a sandbox of its own, in English.
struct WindowedSandbox : SandboxRun {
    WindowedSandbox() : SandboxRun(L"win", false) {}
};

// The "setup-install-" prefix keeps these pictures apart from those of the page tests: "done-tr"
// becomes setup-install-done-tr.png in the screenshot folder.
std::wstring Shot(const std::wstring& name) {
    return Paths::Combine(TaskDialogDriver::ScreenshotFolder(), L"setup-install-" + name + L".png");
}

}  // namespace

TEST(WindowedInstallTests, AFreshInstallInTurkishTurnsTheUpdateCheckOffAndSavesTheLanguage) {
    WindowedSandbox run;
    // A fresh install needs the payload, so its absence ends the test here and not halfway through
    // the dialog script.
    ASSERT_NE(run.context.Payload, nullptr);
    TaskDialogDriver driver;
    // The script is set before the run because Windowed returns after the dialog has closed. 107
    // switches the language and brings the first page back, 100 goes on, 106 declines the update
    // check and 102 closes the result. Every page after the first is matched by its Turkish
    // heading, so a page left in English would not fit the script.
    driver.OnPage(L"Install Kestrin")
        .Click(107)
        .OnPage(L"Kestrin'u kur")
        .Click(100)
        .OnPage(L"G\u00fcncellemeler g\u00fcnde birka\u00e7 kez denetlensin mi?")
        .Click(106)
        .OnPage(L"Kestrin kuruldu")
        .Screenshot(Shot(L"done-tr"))
        .Click(102);
    EXPECT_EQ(SetupFlow::Windowed(run.context), 0);
    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(driver.Report());
    EXPECT_TRUE(run.Installed());
    ASSERT_TRUE(run.HasSettings());
    EXPECT_TRUE(run.Saved().UpdateCheckOff());
    EXPECT_EQ(run.Saved().Language(), std::optional<std::wstring>(L"tr"));
    EXPECT_TRUE(run.Logged(L"finished")) << run.Log();
    // back() on an empty list is undefined, hence the assertion before it is used.
    const auto pages = driver.Pages();
    ASSERT_FALSE(pages.empty());
    // rfind with position 0 can match at the start alone, so this is a "starts with" test; more
    // text may follow the guide. The guide is looked up after the run, in the language the run
    // ended in.
    EXPECT_EQ(pages.back().Content.rfind(Tx::Get(L"setup.text.successGuide"), 0), 0u);
}

TEST(WindowedInstallTests, CancelOnTheFirstPageInstallsAndWritesNothing) {
    WindowedSandbox run;
    TaskDialogDriver driver;
    // Button 2 is Cancel. The exit code 1 is the same as for a failed install, so the log line
    // "cancelled" is what tells the two ends apart.
    driver.OnPage(L"Install Kestrin").Click(2);
    EXPECT_EQ(SetupFlow::Windowed(run.context), 1);
    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(driver.Report());
    // The three checks cover the separate places an install would leave traces: the program
    // folder, the settings and the journal.
    EXPECT_FALSE(Files::DirectoryExists(run.Current.InstallDir));
    EXPECT_FALSE(run.HasSettings());
    EXPECT_FALSE(Files::FileExists(run.Data(L"journal.jsonl")));
    EXPECT_TRUE(run.Logged(L"cancelled")) << run.Log();
}

TEST(WindowedInstallTests, AReinstallAndADowngradeGoStraightToTheInstall) {
    // The versions are made up for the headings. Mode and InstalledVersion are set by hand on the
    // context, so no comparison with the real build decides which page opens.
    struct Case {
        const char* name;
        SetupMode mode;
        const wchar_t* installed;
        const wchar_t* first;
    } cases[] = {
        {"reinstall", SetupMode::Reinstall, L"1.4.0", L"Reinstall Kestrin (1.4.0)"},
        {"downgrade", SetupMode::Downgrade, L"9.0.0", L"A newer version is installed (9.0.0)"},
    };
    for (const auto& c : cases) {
        WindowedSandbox run;
        // A real install goes in first, without any dialog, so that the windowed run works over
        // files that are already there.
        ASSERT_TRUE(SetupFlow::Install(run.context, false, false).Ok) << c.name;
        run.context.Mode = c.mode;
        run.context.InstalledVersion = c.installed;
        TaskDialogDriver driver;
        // The script goes from the first page to the result and has no step for the installing
        // page, which passes by without needing a click.
        driver.OnPage(c.first)
            .Screenshot(Shot(Utf8ToWide(c.name)))
            .Click(100)
            .OnPage(L"Kestrin is installed")
            .Click(102);
        EXPECT_EQ(SetupFlow::Windowed(run.context), 0) << c.name;
        EXPECT_TRUE(driver.Problems().empty()) << c.name << testing::PrintToString(driver.Report());
        const auto pages = driver.Pages();
        // The three pages are the first, the installing one and the result. An update question in
        // between would make four.
        ASSERT_EQ(pages.size(), 3u) << c.name << ": no update-check page outside a fresh install";
        // FindButton gives a pointer that may be null, so it is checked before the text is read
        // through it.
        ASSERT_NE(pages[0].FindButton(100), nullptr);
        EXPECT_EQ(pages[0].FindButton(100)->Text, c.mode == SetupMode::Downgrade ? L"Install anyway" : L"Install")
            << c.name;
        EXPECT_TRUE(run.Installed()) << c.name;
        // No language was switched and no update question answered, so the run had no choice to
        // store and no settings may appear.
        EXPECT_FALSE(run.HasSettings()) << c.name << ": nothing was chosen that the settings keep";
    }
}

TEST(WindowedInstallTests, AFailedInstallNamesTheStepAndTheUndoAndWritesNoUpdateCheck) {
    WindowedSandbox run;
    // A plain file takes the path where the Start menu folder has to be, so the shortcut step
    // fails for real and the run has earlier steps to undo.
    WriteFileBytes(run.Current.StartMenuDir, "a file where the Start menu folder should be");
    TaskDialogDriver driver;
    // The script declines the update check with 106 on purpose. After a successful install that
    // answer is saved, so the missing settings at the end show that a failure drops it.
    driver.OnPage(L"Install Kestrin")
        .Click(100)
        .OnPage(L"Check for updates a few times a day?")
        .Click(106)
        .OnPage(L"Setup could not finish")
        .Screenshot(Shot(L"failed-en"))
        .Click(102);
    EXPECT_EQ(SetupFlow::Windowed(run.context), 1);
    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(driver.Report());
    const auto pages = driver.Pages();
    ASSERT_FALSE(pages.empty());
    const std::wstring content = pages.back().Content;
    // The text is checked at both ends: the name of the failed step in front and the undo report
    // behind. The error wording between them is left open.
    EXPECT_EQ(content.rfind(L"CreateShortcut: ", 0), 0u) << WideToUtf8(content);
    const std::wstring undone = L"\nEverything it did was undone.";
    // Without this check a shorter text would make the unsigned subtraction below wrap round to a
    // huge position, and substr would throw.
    ASSERT_GE(content.size(), undone.size());
    EXPECT_EQ(content.substr(content.size() - undone.size()), undone) << WideToUtf8(content);
    // The report alone is just text; the missing folder shows that the undo took place.
    EXPECT_FALSE(Files::DirectoryExists(run.Current.InstallDir));
    EXPECT_FALSE(run.HasSettings()) << "a failed install writes nothing about the update check";
    EXPECT_TRUE(run.Logged(L"could not finish")) << run.Log();
}
