// The quiet and update front ends: what they ask of the install, what they
// log, when the update shows its result page, and the exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Veltrane.Setup/SilentRuns.h"
#include "core/Common/Errors.h"
#include "core/Text/Tx.h"
#include "drivers/TaskDialogDriver.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using namespace Veltrane::Native::Windowing;
using Veltrane::Core::Text::Tx;

namespace {

// Runs SilentRuns::Quiet and SilentRuns::Update against recording callbacks, so nothing is
// installed. A fixed InstallEnd plays the outcome, and Recorded turns it into the Install, Log and
// ShowResult actions, which note what they were called with. The tests then compare the whole
// lists, so a missing, extra or reordered call fails. The last test leaves ShowResult unset and
// meets the real dialog through TaskDialogDriver instead.
const InstallEnd Succeeded{true, L"guide", {L"note one", L"note two"}};
// The message stands in two fields on purpose. The log lines come from the list, as the successful
// rows show: they log both notes but not "guide".
const InstallEnd Failed{false, L"CreateShortcut: boom", {L"CreateShortcut: boom"}};

// Install and Log write to one list, so their order relative to each other is kept; pages go to a
// separate list.
struct Recorded {
    std::vector<std::wstring> calls;
    std::vector<std::wstring> shown;

    // The callbacks hold a pointer to this object, so it must outlive the returned actions and
    // stay where it is. The outcome is captured as a copy.
    SilentRuns::Actions Actions(const InstallEnd& ended) {
        SilentRuns::Actions actions;
        actions.Install = [this, ended](bool identity, bool fast) {
            // The flags are turned into numbers, so they read as 0 or 1 in the expected lines.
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

TEST(SilentRunsTests, TheQuietRunInstallsAsAskedAndLogsTheOutcomeLines) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    // Expected before the install line: the run says that the request is dropped, then installs
    // with identity=0.
    const std::wstring notOffered =
        L"log identity was requested but is not offered in this setup: The identity for notifications was not "
        L"added; you can turn it on later from the panel.";
    struct Case {
        const char* name;
        // Fields that a row does not name keep their defaults. Leaving IdentityArg out and setting
        // it to false lead to the same calls.
        SilentRuns::Facts facts;
        InstallEnd ended;
        std::vector<std::wstring> calls;
        int exitCode;
    } cases[] = {
        {"plain", {}, Succeeded, {L"install identity=0 fast=0", L"log note one", L"log note two"}, 0},
        {"--identity, not offered", {.IdentityArg = true, .FastSearchWanted = true}, Succeeded,
         {notOffered, L"install identity=0 fast=1", L"log note one", L"log note two"}, 0},
        {"--no-identity says nothing", {.IdentityArg = false}, Succeeded,
         {L"install identity=0 fast=0", L"log note one", L"log note two"}, 0},
        {"identity offered and asked", {.IdentityArg = true, .IdentityOffered = true}, Succeeded,
         {L"install identity=1 fast=0", L"log note one", L"log note two"}, 0},
        {"failed", {.Quiet = true}, Failed, {L"install identity=0 fast=0", L"log CreateShortcut: boom"}, 1},
    };
    for (const auto& c : cases) {
        Recorded recorded;
        EXPECT_EQ(SilentRuns::Quiet(c.facts, recorded.Actions(c.ended)), c.exitCode) << c.name;
        EXPECT_EQ(recorded.calls, c.calls) << c.name;
        EXPECT_TRUE(recorded.shown.empty()) << c.name << ": a quiet run shows no page";
    }
}

TEST(SilentRunsTests, TheUpdateRunSkipsTheElevatedStepsAndShowsAFailureUnlessQuiet) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    const std::wstring ownOther =
        L"log the fast file search service stays at its previous build: a windowless update asks no administrator "
        L"permission; the windowed setup updates it";
    // The first row asks for identity and fast search with identity offered, and still expects
    // both flags as 0. When LegacyKeepsService and OwnServiceOtherBuild are both set, only the
    // kept-service line is logged. Either service line comes after the install and before the
    // notes.
    struct Case {
        const char* name;
        SilentRuns::Facts facts;
        InstallEnd ended;
        std::vector<std::wstring> calls;
        bool pageShown;
        int exitCode;
    } cases[] = {
        {"ok", {.IdentityArg = true, .IdentityOffered = true, .FastSearchWanted = true}, Succeeded,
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
        Recorded recorded;
        EXPECT_EQ(SilentRuns::Update(c.facts, recorded.Actions(c.ended)), c.exitCode) << c.name;
        EXPECT_EQ(recorded.calls, c.calls) << c.name;
        // The page is expected only for a failure without Quiet; the successful rows and the quiet
        // failure must leave the list empty.
        const std::vector<std::wstring> page{L"Setup could not finish | CreateShortcut: boom"};
        EXPECT_EQ(recorded.shown, c.pageShown ? page : std::vector<std::wstring>{}) << c.name;
    }
    // The missing Install is what throws: the next test sets Install alone and its run completes.
    EXPECT_THROW(SilentRuns::Update({}, {}), ArgumentNullError);
}

TEST(SilentRunsTests, AFailedUpdateShowsTheResultPageAsARealDialog) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(false);
    Veltrane::Tests::TaskDialogDriver driver;
    // The page is answered by its main instruction, and this must be set up before Update, which
    // waits for the dialog to close.
    driver.OnPage(Tx::Get(L"setup.text.failureMain"))
        .Screenshot(Veltrane::Tests::TaskDialogDriver::ScreenshotFolder() + L"\\setup-update-failed-tr.png")
        .Click(102);
    SilentRuns::Actions actions;
    actions.Install = [](bool, bool) { return Failed; };
    EXPECT_EQ(SilentRuns::Update({}, actions), 1);
    EXPECT_TRUE(driver.Problems().empty());
    const auto pages = driver.Pages();
    // Stops the test when the count is wrong, since the lines below index the first page.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Title, L"Kestrin kurulumu");
    EXPECT_EQ(pages[0].Content, L"CreateShortcut: boom");
}
