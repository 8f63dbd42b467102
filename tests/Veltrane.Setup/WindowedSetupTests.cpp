// The windowed front end without a window: the pages built for each run, and
// the handler's walk through them with the answers it hands to the install.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Veltrane.Setup/SetupTexts.h"
#include "Veltrane.Setup/WindowedSetup.h"
#include "core/Common/Errors.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"
#include "Veltrane.Setup/WindowedRecorder.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using namespace Veltrane::Native::Windowing;
using Veltrane::Core::Install::SetupMode;
using Veltrane::Core::Text::Tx;

namespace {

// Describes a first-time install and is the common starting point that the tests then change. No
// installed version, fast search or identity offer is set here. The default radio is 109, so a
// test that clicks with 108 proves that the answer came from the click and not from the default.
WindowedSetup::Facts FreshFacts() {
    WindowedSetup::Facts facts;
    facts.Mode = SetupMode::Fresh;
    facts.CurrentVersion = L"2.0.0";
    facts.InstallDir = L"C:\\Users\\me\\AppData\\Local\\Programs\\Kestrin";
    facts.RoomsRadios = std::vector<TaskDialogButton>{{108, L"with"}, {109, L"without"}};
    facts.RoomsRadioDefault = 109;
    return facts;
}

// The arguments run button, radio, checkbox, while the result struct is filled button, checkbox,
// radio, so Click(100, 108, true) becomes {100, true, 108}. The radio stays 0 where a test gives
// no radio answer.
TaskDialogResult Click(std::int32_t id, std::int32_t radio = 0, bool checked = false) {
    return TaskDialogResult{id, checked, radio};
}

}  // namespace

// Checks the built pages as plain data. BuildPages words them in whichever language Tx holds at
// the moment of the call, so each Tx::Use has to come before the build it is meant to affect.
TEST(WindowedSetupTests, PagesCarryTheirTextsButtonsAndTheFirstPageItsRadios) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    WindowedSetup::Facts facts = FreshFacts();
    facts.Mode = SetupMode::Downgrade;
    facts.InstalledVersion = L"3.0.0";
    const auto pages = WindowedSetup::BuildPages(facts, true, 109);

    EXPECT_EQ(pages.First.Title, L"Kestrin setup");
    EXPECT_EQ(pages.First.MainInstruction, L"A newer version is installed (3.0.0)");
    EXPECT_EQ(pages.First.Expanded,
              L"Folder: C:\\Users\\me\\AppData\\Local\\Programs\\Kestrin\nStarts when you sign in; you can turn it off "
              L"in Task Manager > Startup apps.\nA shortcut is added to the Start menu.");
    // Whole vectors are compared, so ids and order count as well as texts. The language button
    // comes last and names the language it would switch to: Türkçe while the pages are English,
    // English while they are Turkish. Later checks rely on that place when they read
    // Buttons.back().
    EXPECT_EQ(pages.First.Buttons,
              (std::vector<TaskDialogButton>{{100, L"Install anyway"}, {2, L"Cancel"}, {107, L"T\u00fcrk\u00e7e"}}));
    // The radios are taken from the facts as they are, while the preselected one is the 109 passed
    // to BuildPages.
    EXPECT_EQ(pages.First.Radios, facts.RoomsRadios);
    EXPECT_EQ(pages.First.RadioDefault, 109);
    EXPECT_FALSE(pages.First.Checkbox.has_value()) << "identity is never offered";
    EXPECT_FALSE(pages.First.Footer.has_value());

    EXPECT_EQ(pages.Installing.MainInstruction, L"Installing\u2026");
    EXPECT_TRUE(pages.Installing.Marquee);
    EXPECT_EQ(pages.Installing.Buttons, (std::vector<TaskDialogButton>{{101, L"Close"}}));
    EXPECT_EQ(pages.FastSearch.Buttons, (std::vector<TaskDialogButton>{{103, L"Add"}, {104, L"Not now"}}));
    EXPECT_EQ(pages.UpdateCheck.MainInstruction, L"Check for updates a few times a day?");
    EXPECT_EQ(pages.UpdateCheck.Buttons,
              (std::vector<TaskDialogButton>{{105, L"Check (recommended)"}, {106, L"Do not check"}}));

    // The result page is built apart from the others because its text is known only once the
    // install has ended. Its heading follows the success flag and the second argument becomes the
    // content.
    const TaskDialogPage failed = WindowedSetup::ResultPage(false, L"x: y");
    EXPECT_EQ(failed.MainInstruction, L"Setup could not finish");
    EXPECT_EQ(failed.Content, L"x: y");
    EXPECT_EQ(failed.Buttons, (std::vector<TaskDialogButton>{{102, L"Close"}}));
    EXPECT_EQ(WindowedSetup::ResultPage(true, L"").MainInstruction, L"Kestrin is installed");

    Tx::Use(false);
    const auto turkish = WindowedSetup::BuildPages(facts, true, 108);
    EXPECT_EQ(turkish.First.Buttons.back().Text, L"English");
    EXPECT_EQ(turkish.First.Title, L"Kestrin kurulumu");

    // An identity route in the facts is what brings up the checkbox, and it then starts ticked.
    facts.IdentityOffer = Notifications::IdentityRoute::TrustThenRegister;
    const auto offered = WindowedSetup::BuildPages(facts, true, 108);
    // Still in Turkish: the machine-wide road asks for administrator permission once.
    EXPECT_EQ(offered.First.Checkbox,
              std::optional<std::wstring>(L"Windows bildirimlerini panelde g\u00f6ster (bir kez y\u00f6netici izni ister)"));
    EXPECT_TRUE(offered.First.CheckboxDefault);
}

// Plays a user's clicks by handing each page the handler returns back to it as the page now shown.
// Fresh with clicks 100, 105, 103 goes first page, update check, fast search, installing, and ends
// in an install with fast=1.
TEST(WindowedSetupTests, TheHandlerWalksThePagesOfEachKindOfRun) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    struct Case {
        const char* name;
        SetupMode mode;
        bool fastOffered;
        bool fastWanted;
        // Must be as long as pagesAfterClicks, since one index reads both.
        std::vector<std::int32_t> clicks;           // on the pages in turn
        std::vector<std::wstring> pagesAfterClicks;  // main instruction of each page the handler returns
        // The recorder's line for the install, with flags as 0 or 1. The fast flag is 1 after
        // button 103 and 0 after 104. Where no page asks, it equals FastSearchWanted, as in the
        // reinstall case, which expects 1 after a single click.
        std::wstring install;
        bool updateCheckOff;
    } cases[] = {
        {"fresh, no fast search page", SetupMode::Fresh, false, false, {100, 106},
         {L"Check for updates a few times a day?", L"Installing\u2026"}, L"install identity=0 fast=0", true},
        {"fresh with the fast search page", SetupMode::Fresh, true, false, {100, 105, 103},
         {L"Check for updates a few times a day?", L"Fast file search", L"Installing\u2026"},
         L"install identity=0 fast=1", false},
        {"upgrade skips the update check", SetupMode::Upgrade, true, false, {100, 104},
         {L"Fast file search", L"Installing\u2026"}, L"install identity=0 fast=0", false},
        {"reinstall where no page asks", SetupMode::Reinstall, false, true, {100}, {L"Installing\u2026"},
         L"install identity=0 fast=1", false},
    };
    for (const auto& c : cases) {
        // Declared before the run because the actions capture a pointer to the recorder, which
        // therefore has to outlive them. A new one for each case keeps the recorded calls apart.
        Veltrane::Tests::WindowedRecorder recorder;
        WindowedSetup::Facts facts = FreshFacts();
        facts.Mode = c.mode;
        facts.InstalledVersion = c.mode == SetupMode::Fresh ? std::nullopt : std::optional<std::wstring>(L"1.0.0");
        facts.FastSearchOffered = c.fastOffered;
        facts.FastSearchWanted = c.fastWanted;
        WindowedSetup run(facts, recorder.Actions());
        EXPECT_EQ(run.AsksAboutUpdates(), c.mode == SetupMode::Fresh) << c.name;

        TaskDialogPage shown = run.CurrentPages().First;
        std::optional<TaskDialogNext> next;
        for (std::size_t i = 0; i < c.clicks.size(); ++i) {
            // Every click carries radio 108 and a ticked checkbox. The install is still expected
            // with identity=0, because these facts offer no identity and a tick alone must not
            // turn it on.
            next = run.OnButton(shown, Click(c.clicks[i], 108, true));
            ASSERT_TRUE(next.has_value()) << c.name << " click " << i;
            EXPECT_EQ(next->Page.MainInstruction, c.pagesAfterClicks[i]) << c.name << " click " << i;
            shown = next->Page;
        }
        ASSERT_TRUE(next->Then.has_value()) << c.name << ": the installing page carries the install";
        // Get returns only when the install has its result page, so the recorder's calls can be
        // read below without taking its mutex.
        const TaskDialogPage result = next->Then->Get();
        EXPECT_EQ(result.MainInstruction, L"Kestrin is installed") << c.name;
        EXPECT_EQ(result.Content, L"done") << c.name;
        EXPECT_TRUE(run.InstallStarted()) << c.name;
        EXPECT_TRUE(run.InstallSucceeded()) << c.name;
        // The list is exact: the rooms answer is taken once and before the install, and the
        // refusal of update checks is recorded after it. Agreeing with button 105 records nothing.
        std::vector<std::wstring> expected{L"rooms 108", c.install};
        if (c.updateCheckOff) expected.push_back(L"update check off");
        EXPECT_EQ(recorder.calls, expected) << c.name;
    }
}

TEST(WindowedSetupTests, TheLanguageButtonRebuildsThePagesKeepsTheAnswersAndIsRecordedWhenTheInstallStarts) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    Veltrane::Tests::WindowedRecorder recorder;
    WindowedSetup run(FreshFacts(), recorder.Actions());
    EXPECT_EQ(run.CurrentPages().First.RadioDefault, 109);

    auto next = run.OnButton(run.CurrentPages().First, Click(107, 108));
    ASSERT_TRUE(next.has_value());
    // Switching language leads to a rebuilt first page and must not carry an install.
    EXPECT_FALSE(next->Then.has_value());
    EXPECT_FALSE(Tx::English());
    EXPECT_EQ(next->Page.MainInstruction, L"Kestrin'u kur");
    EXPECT_EQ(next->Page.RadioDefault, 108) << "the radio chosen before the switch stays chosen";
    EXPECT_EQ(next->Page.Buttons.back().Text, L"English");
    // The handler replaces its whole set of pages, so pages not yet shown change language too.
    EXPECT_EQ(run.CurrentPages().UpdateCheck.MainInstruction,
              L"G\u00fcncellemeler g\u00fcnde birka\u00e7 kez denetlensin mi?");

    next = run.OnButton(next->Page, Click(107, 108));
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(Tx::English());
    EXPECT_EQ(run.ChosenLanguage(), L"en") << "switching back still counts as a choice";

    next = run.OnButton(next->Page, Click(100, 108));
    next = run.OnButton(next->Page, Click(105));
    ASSERT_TRUE(next.has_value() && next->Then.has_value());
    next->Then->Wait();
    // Two switches leave a single language line, holding the last choice and written just before
    // the install rather than at the click.
    EXPECT_EQ(recorder.calls, (std::vector<std::wstring>{L"rooms 108", L"language en", L"install identity=0 fast=0"}));
}

TEST(WindowedSetupTests, TheVoiceRoomsRadiosAreWordedAgainInTheNewLanguage) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    Veltrane::Tests::WindowedRecorder recorder;
    auto actions = recorder.Actions();
    // This action is optional, and the recorder leaves it unset. It looks up its texts when
    // called, so the Turkish wording expected below shows that the handler calls it after changing
    // the language. Its radios take the place of those in the facts.
    actions.RoomsRadios = [] {
        return std::optional<std::vector<TaskDialogButton>>(
            {{108, SetupTexts::RoomsWith(L"1.5 MB")}, {109, Tx::Get(L"setup.rooms.without")}});
    };
    WindowedSetup run(FreshFacts(), actions);
    const auto next = run.OnButton(run.CurrentPages().First, Click(107, 109));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->Page.Radios,
              (std::vector<TaskDialogButton>{{108, L"Sesli zozuvela birlikte (1.5 MB indirilir)"},
                                             {109, L"Sesli zozuve olmadan (sonra Zozuve sekmesinden eklenebilir)"}}));
    EXPECT_EQ(next->Page.RadioDefault, 109);
}

// An empty return from OnButton tells the dialog to close. Button ids count only on the page that
// owns them: 100 starts the walk on the first page but closes the dialog on the update check page.
TEST(WindowedSetupTests, CancelAndUnknownClicksCloseTheDialogWithNothingStarted) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    Veltrane::Tests::WindowedRecorder recorder;
    WindowedSetup run(FreshFacts(), recorder.Actions());
    EXPECT_FALSE(run.OnButton(run.CurrentPages().First, Click(2)).has_value());
    EXPECT_FALSE(run.OnButton(run.CurrentPages().UpdateCheck, Click(100)).has_value()) << "100 only on the first page";
    EXPECT_FALSE(run.OnButton(WindowedSetup::ResultPage(true, L""), Click(102)).has_value());
    EXPECT_FALSE(run.InstallTask().has_value());
    EXPECT_TRUE(recorder.calls.empty());
    // Actions with no functions set are refused in the constructor, before any page could be
    // clicked.
    EXPECT_THROW(WindowedSetup(FreshFacts(), WindowedSetup::Actions{}), ArgumentNullError);
}

// An install can fail by returning an end marked false or by throwing, and both must end on the
// failure page instead of an exception reaching the dialog.
TEST(WindowedSetupTests, FailuresAndErrorsOfTheInstallBecomeTheFailurePage) {
    Veltrane::Tests::UiLanguageScope scope;
    Tx::Use(true);
    {
        Veltrane::Tests::WindowedRecorder recorder;
        recorder.ended = {false, SetupTexts::FailureContent(L"CreateShortcut", L"boom", false)};
        WindowedSetup run(FreshFacts(), recorder.Actions());
        run.OnButton(run.CurrentPages().First, Click(100, 109));
        run.OnButton(run.CurrentPages().UpdateCheck, Click(106));
        // The task is fetched from the run here because the pages returned by the two clicks were
        // dropped. It exists only once the install has been started by the last click.
        const TaskDialogPage page = run.InstallTask()->Get();
        EXPECT_EQ(page.MainInstruction, L"Setup could not finish");
        EXPECT_EQ(page.Content, recorder.ended.Text);
        EXPECT_TRUE(run.InstallStarted());
        EXPECT_FALSE(run.InstallSucceeded());
        EXPECT_EQ(recorder.calls, (std::vector<std::wstring>{L"rooms 109", L"install identity=0 fast=0"}))
            << "a failed install writes nothing about the update check";
    }
    {
        Veltrane::Tests::WindowedRecorder recorder;
        recorder.throwInInstall = true;
        WindowedSetup run(FreshFacts(), recorder.Actions());
        // Called directly, without pages or clicks, so the result comes back as a plain return
        // value. The recorder notes the install before throwing, which leaves the log line last in
        // the list.
        const TaskDialogPage page = run.InstallAndReport(false, false);
        EXPECT_EQ(page.MainInstruction, L"Setup could not finish");
        EXPECT_EQ(page.Content, L"IOException: disk gone");
        EXPECT_FALSE(run.InstallSucceeded());
        EXPECT_EQ(recorder.calls.back(), L"log setup: unexpected error: IOException: disk gone");
    }
}
