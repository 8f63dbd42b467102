// The windowed setup's pages as real Task Dialogs under Wine and Xvfb,
// driven by the page driver: each road through the pages, what each page
// shows, and the run's exit code. A screenshot of each page, in both
// languages, goes to the build folder's "screenshots".
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Veltrane.Setup/SetupTexts.h"
#include "Veltrane.Setup/WindowedSetup.h"
#include "core/Common/Errors.h"
#include "core/Common/Paths.h"
#include "core/Text/Tx.h"
#include "drivers/TaskDialogDriver.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"
#include "Veltrane.Setup/WindowedRecorder.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using namespace Veltrane::Native::Windowing;
using namespace Veltrane::Tests;
using Veltrane::Core::Install::SetupMode;
using Veltrane::Core::Text::Tx;

namespace {

// A recorder whose install waits until the script lets it go.
struct FakeRun : WindowedRecorder {
    // With holdInstall set, the install waits for release, for at most 30 seconds; after that it
    // adds "never released" to the calls, which breaks the exact comparisons below. The success
    // text is looked up here, so the language must be set before a FakeRun is built.
    FakeRun() {
        holdInstall = true;
        ended = {true, SetupTexts::SuccessContent({}, false)};
    }
};

// The radio texts are looked up during this call, so it too has to come after Tx::Use. The default
// is 108, and the scripts pick 109 to show that a choice was made.
WindowedSetup::Facts Facts(SetupMode mode, std::optional<std::wstring> installed) {
    WindowedSetup::Facts facts;
    facts.Mode = mode;
    facts.InstalledVersion = std::move(installed);
    facts.CurrentVersion = L"2.0.0";
    facts.InstallDir = L"C:\\Users\\me\\AppData\\Local\\Programs\\Kestrin";
    facts.RoomsRadios = std::vector<TaskDialogButton>{{108, SetupTexts::RoomsWith(L"48 MB")},
                                                      {109, Tx::Get(L"setup.rooms.without")}};
    facts.RoomsRadioDefault = 108;
    return facts;
}

std::wstring Shot(const std::wstring& name) {
    return Paths::Combine(TaskDialogDriver::ScreenshotFolder(), L"setup-" + name + L".png");
}

}  // namespace

TEST(WindowedSetupWineTests, AFreshInstallWalksEveryPageInBothLanguages) {
    for (const bool english : {true, false}) {
        UiLanguageScope scope;
        // The language comes first in each round, since the recorder, the facts and the pages all
        // take their texts while they are being built.
        Tx::Use(english);
        const std::wstring lang = english ? L"en" : L"tr";
        FakeRun fake;
        WindowedSetup::Facts facts = Facts(SetupMode::Fresh, std::nullopt);
        facts.FastSearchOffered = true;
        WindowedSetup run(facts, fake.Actions());
        // The headings for the script are taken from the run's own pages, so one script serves
        // both languages.
        const auto pages = run.CurrentPages();
        const std::wstring success = Tx::Get(L"setup.text.successMain");

        TaskDialogDriver driver;
        // The held install keeps the installing page open long enough for its picture and for the
        // click on 101, which must have no effect. Only then does the script set release, and the
        // result page can follow. Without that step the install would sit out its whole wait.
        driver.OnPage(pages.First.MainInstruction)
            .Screenshot(Shot(L"first-" + lang))
            .Radio(109)
            .Click(100)
            .OnPage(pages.UpdateCheck.MainInstruction)
            .Screenshot(Shot(L"update-check-" + lang))
            .Click(106)
            .OnPage(pages.FastSearch.MainInstruction)
            .Screenshot(Shot(L"fast-search-" + lang))
            .Click(104)
            .OnPage(pages.Installing.MainInstruction)
            .Screenshot(Shot(L"installing-" + lang))
            .Click(101)
            .Call([&] { fake.release = true; })
            .OnPage(success)
            .Screenshot(Shot(L"result-" + lang))
            .Click(102);
        // Run returns after the dialog has closed, so the whole script has to be in place before
        // this call.
        const int exitCode = run.Run();

        EXPECT_TRUE(driver.Problems().empty()) << lang << "\n" << testing::PrintToString(driver.Report());
        EXPECT_TRUE(driver.Finished()) << lang;
        EXPECT_EQ(exitCode, 0) << lang;
        // The expected list also shows which answers were used: radio 109, no fast search after
        // 104, and the update check turned off after 106.
        EXPECT_EQ(fake.Calls(), (std::vector<std::wstring>{L"rooms 109", L"install identity=0 fast=0",
                                                           L"update check off", L"log finished"}))
            << lang;
        const auto seen = driver.Pages();
        // The indexes below follow the order of the pages: 0 first, 1 update check, 2 fast search,
        // 3 installing, 4 result.
        ASSERT_EQ(seen.size(), 5u) << lang;
        EXPECT_EQ(seen[0].Title, Tx::Get(L"setup.text.title")) << lang;
        EXPECT_EQ(seen[0].Radios.size(), 2u) << lang;
        // The record shows the page as it opened, so 108 is still checked here although the script
        // then picks 109.
        EXPECT_TRUE(seen[0].Radios[0].Checked) << lang << ": radio 108 is the default";
        EXPECT_TRUE(seen[3].Marquee) << lang;
        ASSERT_NE(seen[3].FindButton(101), nullptr);
        EXPECT_FALSE(seen[3].FindButton(101)->Enabled) << lang << ": Close is disabled while installing";
        // The driver keeps clicks that had no effect in a list of their own, so the click on the
        // disabled Close is expected there and not among the problems.
        EXPECT_EQ(seen[3].IgnoredClicks, std::vector<std::int32_t>{101}) << lang;
        EXPECT_EQ(seen[4].MainInstruction, success) << lang;
    }
}

TEST(WindowedSetupWineTests, TheLanguageSwitchRebuildsTheFirstPageWithTheAnswersKept) {
    UiLanguageScope scope;
    Tx::Use(true);
    FakeRun fake;
    WindowedSetup run(Facts(SetupMode::Upgrade, L"1.0.0"), fake.Actions());
    TaskDialogDriver driver;
    // The heading joins the installed and the new version, 1.0.0 and 2.0.0. The radio is picked
    // once, before the first switch, and must then last through two rebuilt pages without being
    // picked again.
    driver.OnPage(L"Update Kestrin (1.0.0 \u2192 2.0.0)")
        .Radio(109)
        .Click(107)
        .OnPage(L"Kestrin'u g\u00fcncelle (1.0.0 \u2192 2.0.0)")
        .Click(107)
        .OnPage(L"Update Kestrin (1.0.0 \u2192 2.0.0)")
        .Click(100)
        .OnPage(L"Installing\u2026")
        .Call([&] { fake.release = true; })
        .OnPage(L"Kestrin is installed")
        .Click(102);
    EXPECT_EQ(run.Run(), 0);
    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(driver.Report());
    const auto seen = driver.Pages();
    // Three records of the first page come before the install: English, Turkish and English again.
    // The checks read the second and the third.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[1].Buttons.back().Text, L"English");
    ASSERT_EQ(seen[1].Radios.size(), 2u);
    // Index 1 is radio 109, the second in the list; the default 108 would show as checked at index
    // 0.
    EXPECT_TRUE(seen[1].Radios[1].Checked) << "the radio chosen before the switch";
    EXPECT_TRUE(seen[2].Radios[1].Checked) << "and after switching back";
    EXPECT_EQ(fake.Calls(), (std::vector<std::wstring>{L"rooms 109", L"language en", L"install identity=0 fast=0",
                                                       L"log finished"}))
        << "an upgrade asks no update question; the language goes to the settings when the install starts";
}

TEST(WindowedSetupWineTests, CancelDowngradeAndAFailedInstallEndAsTheyShould) {
    UiLanguageScope scope;
    Tx::Use(true);
    {
        // This recorder is never released, which does no harm: Cancel ends the run before an
        // install is started, so nothing waits for it.
        FakeRun fake;
        WindowedSetup run(Facts(SetupMode::Reinstall, L"2.0.0"), fake.Actions());
        TaskDialogDriver driver;
        driver.OnPage(L"Reinstall Kestrin (2.0.0)").Screenshot(Shot(L"reinstall-en")).Click(2);
        EXPECT_EQ(run.Run(), 1);
        EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(driver.Report());
        // The comparison is with the full list, so it also shows that neither the rooms answer nor
        // an install was recorded.
        EXPECT_EQ(fake.Calls(), std::vector<std::wstring>{L"log cancelled"});
    }
    {
        FakeRun fake;
        // Replaces the success set by the constructor. This has to happen before the run, because
        // the install returns whatever stands here when it ends.
        fake.ended = {false, SetupTexts::FailureContent(L"CreateShortcut", L"access denied", false)};
        WindowedSetup run(Facts(SetupMode::Downgrade, L"3.0.0"), fake.Actions());
        TaskDialogDriver driver;
        // The heading alone would not show that button 100 is worded differently for a downgrade,
        // so the script also looks at its text. The pointer is tested first because a page may
        // lack that button.
        driver.OnPage(L"A newer version is installed (3.0.0)")
            .Screenshot(Shot(L"downgrade-en"))
            .When([](const DialogPageRecord& page) {
                const auto* install = page.FindButton(100);
                return install && install->Text == L"Install anyway";
            })
            .Click(100)
            .OnPage(L"Installing\u2026")
            .Call([&] { fake.release = true; })
            .OnPage(L"Setup could not finish")
            .Screenshot(Shot(L"failed-en"))
            .Click(102);
        EXPECT_EQ(run.Run(), 1);
        EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(driver.Report());
        const auto seen = driver.Pages();
        // A downgrade has no update question and these facts offer no fast search, so only the
        // first, installing and result pages remain.
        ASSERT_EQ(seen.size(), 3u);
        // Step and error are joined by a colon. The second line comes from the false given to
        // FailureContent, which stands for an undo that was not complete.
        EXPECT_EQ(seen[2].Content, L"CreateShortcut: access denied\nSome of it could not be undone; try uninstalling "
                                   L"Kestrin from Settings > Apps.");
        // Only the last call is compared, since the closing line in the log is what tells a failed
        // run from a cancelled one; both return 1.
        EXPECT_EQ(fake.Calls().back(), L"log could not finish");
    }
}
