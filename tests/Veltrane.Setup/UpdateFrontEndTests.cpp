// The update front end: what it asks of the install, what it logs, when it
// shows its result page, and the exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Veltrane.Setup/UpdateFrontEnd.h"
#include "core/Common/Errors.h"
#include "core/Text/Tx.h"
#include "drivers/TaskDialogDriver.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using namespace Veltrane::Native::Windowing;
using Veltrane::Core::Text::Tx;

namespace {

// Two ends fed to the cases. The failure carries the same words as its text and as its single
// note, so one string can be looked for both in the log and on the result page.
const InstallEnd Succeeded{true, L"guide", {L"note one", L"note two"}};
const InstallEnd Failed{false, L"CreateShortcut: boom", {L"CreateShortcut: boom"}};

// Install and log calls go into one list, so the tests pin their order against each other as well
// as their wording. Pages are kept apart in their own list.
struct Recorded {
    std::vector<std::wstring> calls;
    std::vector<std::wstring> shown;

    // The lambdas keep a pointer to this recorder, so it must outlive the run that uses them. The
    // chosen end is copied in.
    UpdateFrontEnd::Actions Actions(const InstallEnd& ended) {
        UpdateFrontEnd::Actions actions;
        actions.Install = [this, ended](bool identity, bool fast) {
            // A bool is widened to int here, so false reads as 0: "install identity=0 fast=0".
            calls.push_back(L"install identity=" + std::to_wstring(identity) + L" fast=" + std::to_wstring(fast));
            return ended;
        };
        actions.Log = [this](std::wstring_view line) { calls.push_back(L"log " + std::wstring(line)); };
        actions.ShowResult = [this](const TaskDialogPage& page) {
            shown.push_back(page.MainInstruction + L" | " + page.Content);
        };
        return actions;
    }
};

}  // namespace

TEST(UpdateFrontEndTests, TheUpdateRunSkipsTheElevatedStepsAndShowsAFailureUnlessQuiet) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    const std::wstring ownOther =
        L"log the fast file search service stays at its previous build: a windowless update asks no administrator "
        L"permission; the windowed setup updates it";
    // The row with both LegacyKeepsService and OwnServiceOtherBuild set expects just the
    // kept-service line, so the first flag wins over the second. The service line comes after the
    // install and before the notes, and the closing line is last.
    struct Case {
        const char* name;
        UpdateFrontEnd::Facts facts;
        InstallEnd ended;
        std::vector<std::wstring> calls;
        bool pageShown;
        int exitCode;
    } cases[] = {
        {"ok", {}, Succeeded,
         {L"install identity=0 fast=0", L"log note one", L"log note two", L"log update finished"}, false, 0},
        {"previous service kept", {.LegacyKeepsService = true, .OwnServiceOtherBuild = true}, Succeeded,
         {L"install identity=0 fast=0", L"log " + Tx::Get(L"setup.migrate.serviceKept"), L"log note one",
          L"log note two", L"log update finished"},
         false, 0},
        {"own service at another build", {.OwnServiceOtherBuild = true}, Succeeded,
         {L"install identity=0 fast=0", ownOther, L"log note one", L"log note two", L"log update finished"}, false, 0},
        {"failed, windowed", {}, Failed,
         {L"install identity=0 fast=0", L"log CreateShortcut: boom", L"log update could not finish"}, true, 1},
        {"failed, quiet", {.Quiet = true}, Failed,
         {L"install identity=0 fast=0", L"log CreateShortcut: boom", L"log update could not finish"}, false, 1},
    };
    for (const auto& c : cases) {
        // Each case gets a new recorder; a shared one would carry the lines of earlier rows into
        // the comparison.
        Recorded recorded;
        EXPECT_EQ(UpdateFrontEnd::Run(c.facts, recorded.Actions(c.ended)), c.exitCode) << c.name;
        EXPECT_EQ(recorded.calls, c.calls) << c.name;
        const std::vector<std::wstring> page{L"Setup could not finish | CreateShortcut: boom"};
        EXPECT_EQ(recorded.shown, c.pageShown ? page : std::vector<std::wstring>{}) << c.name;
    }
    // With no actions at all the run throws instead of returning an exit code.
    EXPECT_THROW(UpdateFrontEnd::Run({}, {}), ArgumentNullError);
}

TEST(UpdateFrontEndTests, AFailedUpdateShowsTheResultPageAsARealDialog) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(false);
    Veltrane::Tests::TaskDialogDriver driver;
    driver.OnPage(Tx::Get(L"setup.text.failureMain"))
        .Screenshot(Veltrane::Tests::TaskDialogDriver::ScreenshotFolder() + L"\\setup-update-failed-tr.png")
        .Click(102);
    // Log and ShowResult stay empty here and the run still ends with 1 and one real page, so
    // Install is the action that cannot be left out.
    UpdateFrontEnd::Actions actions;
    actions.Install = [](bool, bool) { return Failed; };
    EXPECT_EQ(UpdateFrontEnd::Run({}, actions), 1);
    EXPECT_TRUE(driver.Problems().empty());
    const auto pages = driver.Pages();
    // The size is asserted first because the lines below index the list.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Title, L"Kestrin kurulumu");
    EXPECT_EQ(pages[0].Content, L"CreateShortcut: boom");
}
