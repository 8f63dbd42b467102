// The paged dialog's rules without a window: configurations, and the
// callback's answers to notification sequences, through a recording fake of
// the dialog window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Text/Tx.h"
#include "native/Windowing/TaskDialogs.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Threading;
using namespace Veltrane::Native::Windowing;

namespace {

// Records what the callback sends; answers a navigation the way the platform
// does, with TDN_NAVIGATED before the send returns.
class FakeDialog final : public ITaskDialogWindow {
public:
    // Text is a copy of its own, filled for TDM_SET_ELEMENT_TEXT only. For the other messages L is
    // kept as the bare number that was sent.
    struct Message {
        UINT Id;
        WPARAM W;
        LPARAM L;
        std::wstring Text;
    };

    explicit FakeDialog(TaskDialogs::RunState& state) : state_(state) {}

    HWND Handle() const noexcept override { return nullptr; }
    // Answers in place of a window: each message is recorded, and a navigation is followed at once
    // by its notification. That notification re-enters the RunState while its own call is still
    // sending, so the state has to cope with being called from inside Send.
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) override {
        Message m{message, wParam, lParam, {}};
        if (message == TDM_SET_ELEMENT_TEXT) m.Text = reinterpret_cast<const wchar_t*>(lParam);
        // Recorded before the nested notification below, so the messages which start a new page
        // stand after the TDM_NAVIGATE_PAGE that caused them.
        sent.push_back(m);
        if (message == TDM_NAVIGATE_PAGE) {
            // Copies the structure but not its texts and buttons. The pointers still lead into
            // memory kept by the RunState, so a test may read them only while that state is alive
            // and not disposed.
            navigated.push_back(*reinterpret_cast<const TASKDIALOGCONFIG*>(lParam));
            state_.Notify(*this, TDN_NAVIGATED, 0, 0);
        }
        return 0;
    }
    // Only notes the result and closes nothing, so a test can go on sending notifications after
    // the end and see that they are ignored.
    void End(int result) noexcept override { ended.push_back(result); }

    HRESULT Notify(UINT notification, WPARAM wParam = 0) { return state_.Notify(*this, notification, wParam, 0); }
    // Keeps the order of sending, so an index into the result is the position among messages of
    // that id.
    std::vector<Message> Of(UINT id) const {
        std::vector<Message> found;
        for (const auto& m : sent)
            if (m.Id == id) found.push_back(m);
        return found;
    }

    std::vector<Message> sent;
    std::vector<TASKDIALOGCONFIG> navigated;
    std::vector<int> ended;

private:
    // Held by reference: the state has to be declared before the fake and must outlive it.
    TaskDialogs::RunState& state_;
};

// The page that tests pair with running work. It has two buttons so that a test can see each of
// them disabled, not just the first.
TaskDialogPage Installing() {
    TaskDialogPage page;
    page.Title = L"Kestrin setup";
    page.MainInstruction = L"Installing";
    page.Content = L"Files are being placed.";
    page.Buttons = {{101, L"Close"}, {103, L"Other"}};
    page.Marquee = true;
    return page;
}

// A page without marquee, radios, check box or live function; a test adds just the parts it is
// about.
TaskDialogPage Plain(std::wstring instruction) {
    TaskDialogPage page;
    page.Title = L"Kestrin setup";
    page.MainInstruction = std::move(instruction);
    page.Content = L"content";
    page.Buttons = {{102, L"Close"}};
    return page;
}

// An empty answer means that there is no next page, so the callback lets the click close the
// dialog with S_OK.
TaskDialogs::ButtonHandler Closing() {
    return [](const TaskDialogPage&, const TaskDialogResult&) { return std::optional<TaskDialogNext>(); };
}

// Stands in for the string tables as a TextLookup. An unexpected key comes back with a question
// mark in front, so it shows up in a failed comparison instead of passing as a text.
std::wstring Turkish(std::wstring_view key) {
    if (key == L"nat.dialog.unexpected") return L"Beklenmeyen bir hata oluştu";
    if (key == L"nat.dialog.cancelled") return L"İşlem iptal edildi.";
    if (key == L"nat.dialog.close") return L"Kapat";
    return L"?" + std::wstring(key);
}

}  // namespace

TEST(TaskDialogRunStateTests, FlagsFollowMarqueeWorkExpandedAndCheckbox) {
    struct Case {
        const char* name;
        bool marquee;
        bool work;
        bool expanded;
        bool checkbox;
        bool checkboxDefault;
        // The rows differ by single bits: a marquee adds 0x400, an expanded text 0x80 and a
        // checked box 0x100, while work replaces 0x8 with 0x800. With everything set that makes
        // 0x1000000 + 0x800 + 0x400 + 0x100 + 0x80 = 0x1000D80.
        DWORD flags;
    } cases[] = {
        {"marquee with work", true, true, false, false, false, 0x1000C00},
        {"marquee without work", true, false, false, false, false, 0x1000408},
        {"work without marquee", false, true, false, false, false, 0x1000800},
        {"neither", false, false, false, false, false, 0x1000008},
        {"expanded", false, false, true, false, false, 0x1000088},
        {"check box checked", false, false, false, true, true, 0x1000108},
        {"check box unchecked", false, false, false, true, false, 0x1000008},
        {"default without a check box", false, false, false, false, true, 0x1000008},
        {"everything", true, true, true, true, true, 0x1000D80},
    };
    for (const auto& c : cases) {
        TaskDialogs::RunState state(Closing(), nullptr);
        TaskDialogPage page = Plain(L"p");
        page.Marquee = c.marquee;
        if (c.expanded) page.Expanded = L"more";
        if (c.checkbox) page.Checkbox = L"Remember";
        page.CheckboxDefault = c.checkboxDefault;
        std::optional<Task<TaskDialogPage>> work;
        // Nothing ever completes this task. For the flags it only matters that there is one.
        if (c.work) work = TaskCompletionSource<TaskDialogPage>().GetTask();
        const TASKDIALOGCONFIG* config = state.Build(page, work);
        EXPECT_EQ(config->dwFlags, c.flags) << c.name;
        // Checked() takes the page's default even when no box is shown: the row "default without a
        // check box" has Checked() true but no 0x100 in its flags.
        EXPECT_EQ(state.Checked(), c.checkboxDefault) << c.name;
    }
}

TEST(TaskDialogRunStateTests, ConfigurationCarriesTextsButtonsRadiosAndDefaults) {
    // The number is no real window. It is only carried through to hwndParent, and no dialog is
    // opened here.
    TaskDialogs::RunState state(Closing(), reinterpret_cast<HWND>(0x1234));
    TaskDialogPage page = Plain(L"First");
    page.Expanded = L"Folder: C:\\x";
    page.Buttons = {{100, L"Install"}, {2, L"Cancel"}, {107, L"Türkçe"}};
    page.Radios = std::vector<TaskDialogButton>{{108, L"With"}, {109, L"Without"}};
    const TASKDIALOGCONFIG* first = state.Build(page, std::nullopt);
    EXPECT_EQ(first->cbSize, 160u);
    // Ties the expected size to the 64-bit layout; the structure is full of pointers and handles,
    // so a 32-bit build would have a smaller one.
    EXPECT_EQ(sizeof(TASKDIALOGCONFIG), 160u);
    EXPECT_EQ(first->hwndParent, reinterpret_cast<HWND>(0x1234));
    EXPECT_STREQ(first->pszWindowTitle, L"Kestrin setup");
    EXPECT_STREQ(first->pszMainInstruction, L"First");
    EXPECT_STREQ(first->pszContent, L"content");
    EXPECT_STREQ(first->pszExpandedInformation, L"Folder: C:\\x");
    // A text the page does not have is passed as a null pointer, not as an empty string.
    EXPECT_EQ(first->pszFooter, nullptr);
    EXPECT_EQ(first->pszVerificationText, nullptr);
    EXPECT_EQ(first->pszExpandedControlText, nullptr);
    EXPECT_EQ(first->dwCommonButtons, 0);
    ASSERT_EQ(first->cButtons, 3u);
    EXPECT_EQ(first->pButtons[2].nButtonID, 107);
    EXPECT_STREQ(first->pButtons[2].pszButtonText, L"Türkçe");
    // No default button: the first one; radio default 0: the first radio.
    EXPECT_EQ(first->nDefaultButton, 100);
    ASSERT_EQ(first->cRadioButtons, 2u);
    EXPECT_STREQ(first->pRadioButtons[1].pszButtonText, L"Without");
    EXPECT_EQ(first->nDefaultRadioButton, 108);
    EXPECT_EQ(state.RadioId(), 108);
    EXPECT_EQ(first->pfCallback, &TaskDialogs::Callback);
    // The callback finds its run through this value, so it has to be the state's handle. Once the
    // run is disposed, the same value leads nowhere and the notification is ignored.
    EXPECT_EQ(first->lpCallbackData, state.Handle());

    struct Case {
        const char* name;
        std::vector<TaskDialogButton> buttons;
        std::optional<std::int32_t> defaultButton;
        std::optional<std::vector<TaskDialogButton>> radios;
        std::int32_t radioDefault;
        // A default counts only when there is something to choose from: without buttons the given
        // 101 becomes 0, and with an empty radio list the given 9 becomes 0.
        int expectedDefault;
        int expectedRadio;
    } cases[] = {
        {"given default button", {{100, L"a"}, {101, L"b"}}, 101, std::nullopt, 0, 101, 0},
        {"no buttons", {}, 101, std::nullopt, 0, 0, 0},
        {"given radio", {{100, L"a"}}, std::nullopt, std::vector<TaskDialogButton>{{8, L"x"}, {9, L"y"}}, 9, 100, 9},
        {"empty radios", {{100, L"a"}}, std::nullopt, std::vector<TaskDialogButton>{}, 9, 100, 0},
    };
    for (const auto& c : cases) {
        TaskDialogPage other = Plain(L"Other");
        other.Buttons = c.buttons;
        other.DefaultButton = c.defaultButton;
        other.Radios = c.radios;
        other.RadioDefault = c.radioDefault;
        // The same state is built again for each row, on purpose: the defaults of the previous
        // page must not show through, and the first configuration is still read after the loop.
        const TASKDIALOGCONFIG* config = state.Build(other, std::nullopt);
        EXPECT_EQ(config->nDefaultButton, c.expectedDefault) << c.name;
        EXPECT_EQ(config->nDefaultRadioButton, c.expectedRadio) << c.name;
        // The selected radio starts anew with each Build. It was 108 after the first page and has
        // to be 0 for a page without radios.
        EXPECT_EQ(state.RadioId(), c.expectedRadio) << c.name;
        EXPECT_EQ(config->pButtons == nullptr, c.buttons.empty()) << c.name;
        EXPECT_EQ(config->cRadioButtons, c.radios ? c.radios->size() : 0u) << c.name;
        // An unset list and an empty one end the same way, with a null pointer and a count of 0.
        if (!c.radios || c.radios->empty()) {
            EXPECT_EQ(config->pRadioButtons, nullptr) << c.name;
        }
    }
    // Earlier configurations stay where they were: the platform re-reads them.
    EXPECT_STREQ(first->pszMainInstruction, L"First");
    EXPECT_STREQ(first->pButtons[0].pszButtonText, L"Install");
    // Page() follows the newest Build, while "first" still points into the configuration of the
    // oldest.
    EXPECT_EQ(state.Page().MainInstruction, L"Other");
}

TEST(TaskDialogRunStateTests, WhileWorkRunsButtonsAreDisabledAndClicksIgnored) {
    int handled = 0;
    TaskDialogs::RunState state(
        [&](const TaskDialogPage&, const TaskDialogResult&) {
            ++handled;
            return std::optional<TaskDialogNext>();
        },
        nullptr);
    FakeDialog dialog(state);
    TaskCompletionSource<TaskDialogPage> work;
    state.Build(Installing(), work.GetTask());
    // Creation is the start of the first page. With work present, this is where the marquee is set
    // going and the buttons are switched off.
    EXPECT_EQ(dialog.Notify(TDN_CREATED), S_OK);
    ASSERT_EQ(dialog.Of(TDM_SET_PROGRESS_BAR_MARQUEE).size(), 1u);
    EXPECT_EQ(dialog.Of(TDM_SET_PROGRESS_BAR_MARQUEE)[0].W, static_cast<WPARAM>(TRUE));
    const auto disabled = dialog.Of(TDM_ENABLE_BUTTON);
    ASSERT_EQ(disabled.size(), 2u);
    // The wParam names the button and the lParam tells whether it is enabled, so each button needs
    // its own message.
    EXPECT_EQ(disabled[0].W, 101u);
    EXPECT_EQ(disabled[1].W, 103u);
    EXPECT_EQ(disabled[0].L, FALSE);

    // The button, Escape and the close box (both arrive as id 2).
    EXPECT_EQ(dialog.Notify(TDN_BUTTON_CLICKED, 101), S_FALSE);
    // S_FALSE tells the platform to keep the dialog open. Id 2 needs this answer too, although the
    // page has no such button, or Escape would close the dialog while the work goes on.
    EXPECT_EQ(dialog.Notify(TDN_BUTTON_CLICKED, 2), S_FALSE);
    // Finished, but its page not shown yet: still ignored.
    work.TrySetResult(Plain(L"Done"));
    // A finished task is picked up on TDN_TIMER, and none is sent here, so the page still counts
    // as one with work.
    EXPECT_EQ(dialog.Notify(TDN_BUTTON_CLICKED, 101), S_FALSE);
    EXPECT_EQ(handled, 0);
}

TEST(TaskDialogRunStateTests, TheHandlerGetsTheRadioAndCheckBoxAndNavigates) {
    std::vector<TaskDialogResult> results;
    TaskCompletionSource<TaskDialogPage> work;
    TaskDialogs::RunState state(
        [&](const TaskDialogPage& page, const TaskDialogResult& result) -> std::optional<TaskDialogNext> {
            results.push_back(result);
            // The next page comes together with its task, so the state can treat it as a page with
            // work from its first notification on.
            if (page.MainInstruction == L"First") return TaskDialogNext{Installing(), work.GetTask()};
            return std::nullopt;
        },
        nullptr);
    FakeDialog dialog(state);
    TaskDialogPage first = Plain(L"First");
    first.Radios = std::vector<TaskDialogButton>{{108, L"With"}, {109, L"Without"}};
    first.Checkbox = L"Remember";
    state.Build(first, std::nullopt);
    dialog.Notify(TDN_CREATED);
    // Only notes the choice. It reaches the handler later, as part of the result of a button
    // click.
    dialog.Notify(TDN_RADIO_BUTTON_CLICKED, 109);
    dialog.Notify(TDN_VERIFICATION_CLICKED, 1);
    // The handler answered with a next page, so the click navigates and S_FALSE keeps the dialog
    // from closing. The page itself has only button 102: the result carries whatever id the
    // notification brought.
    EXPECT_EQ(dialog.Notify(TDN_BUTTON_CLICKED, 100), S_FALSE);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (TaskDialogResult{100, true, 109}));
    ASSERT_EQ(dialog.navigated.size(), 1u);
    // The value of the "marquee with work" row in the flags test: the page has a marquee and its
    // task is still running.
    EXPECT_EQ(dialog.navigated[0].dwFlags, 0x1000C00u);
    EXPECT_STREQ(dialog.navigated[0].pszMainInstruction, L"Installing");
    EXPECT_TRUE(state.HasWork());
    // The navigated page's own start: marquee on, its buttons off.
    EXPECT_EQ(dialog.Of(TDM_ENABLE_BUTTON).size(), 2u);

    work.TrySetResult(Plain(L"Done"));
    // Makes sure that the task is complete, so that the single timer notification below finds the
    // result.
    work.GetTask().Wait();
    // The timer is the polling step: it sees the finished task and navigates to the page the task
    // returned.
    dialog.Notify(TDN_TIMER);
    ASSERT_EQ(dialog.navigated.size(), 2u);
    // The work's page has no timer and can be cancelled again.
    EXPECT_EQ(dialog.navigated[1].dwFlags, 0x1000008u);
    EXPECT_STREQ(dialog.navigated[1].pszMainInstruction, L"Done");
    EXPECT_FALSE(state.HasWork());
    EXPECT_EQ(dialog.Notify(TDN_BUTTON_CLICKED, 102), S_OK);
    // Choices do not carry over: the box checked and the radio 109 picked on the first page are
    // gone, because the last page starts from its own defaults, false and 0.
    EXPECT_EQ(results.back(), (TaskDialogResult{102, false, 0}));
}

TEST(TaskDialogRunStateTests, LiveValuesSetTheTextOnceAndClampThePercent) {
    // One entry for each timer notification. An empty entry means no news; a text without a
    // percentage leaves the bar alone.
    std::vector<std::optional<TaskDialogLive>> script = {
        std::nullopt,
        TaskDialogLive{L"Downloading", std::nullopt},
        TaskDialogLive{L"Downloading", 150},
        TaskDialogLive{L"Downloading", -5},
        TaskDialogLive{L"Downloading 2", std::nullopt},
    };
    std::size_t calls = 0;
    TaskDialogPage page = Installing();
    // Takes the next entry on each call, so the counter also proves that the function is asked
    // exactly once per timer notification.
    page.Live = [&]() { return script[calls++]; };
    TaskDialogs::RunState state(Closing(), nullptr);
    FakeDialog dialog(state);
    TaskCompletionSource<TaskDialogPage> work;
    state.Build(page, work.GetTask());
    for (std::size_t i = 0; i < script.size(); ++i) dialog.Notify(TDN_TIMER);
    EXPECT_EQ(calls, script.size());

    const auto texts = dialog.Of(TDM_SET_ELEMENT_TEXT);
    // Four entries carry a text, but "Downloading" comes three times in a row and is sent only
    // when it first appears. That leaves two messages.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].W, static_cast<WPARAM>(TDE_CONTENT));
    EXPECT_EQ(texts[0].Text, L"Downloading");
    EXPECT_EQ(texts[1].Text, L"Downloading 2");

    // The marquee goes off once, before the first position.
    std::vector<std::pair<UINT, WPARAM>> bar;
    // Both kinds of bar message go into one list, as the order between them matters: a position
    // has to come after the switch away from the marquee.
    for (const auto& m : dialog.sent)
        if (m.Id == TDM_SET_MARQUEE_PROGRESS_BAR || m.Id == TDM_SET_PROGRESS_BAR_POS) bar.emplace_back(m.Id, m.W);
    // 150 is cut to 100 and -5 is raised to 0. The last entry has no percentage, and it neither
    // moves the bar nor brings the marquee back.
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {TDM_SET_MARQUEE_PROGRESS_BAR, FALSE}, {TDM_SET_PROGRESS_BAR_POS, 100}, {TDM_SET_PROGRESS_BAR_POS, 0}};
    EXPECT_EQ(bar, expected);

    // Without work the timer does nothing (the platform keeps sending it).
    TaskDialogs::RunState idle(Closing(), nullptr);
    FakeDialog quiet(idle);
    TaskDialogPage withLive = Plain(L"Idle");
    withLive.Live = [&]() -> std::optional<TaskDialogLive> {
        ADD_FAILURE() << "live called without work";
        return std::nullopt;
    };
    idle.Build(withLive, std::nullopt);
    quiet.Notify(TDN_TIMER);
    // No TDN_CREATED was sent to this dialog, so any message found here would come from the timer.
    EXPECT_TRUE(quiet.sent.empty());
}

TEST(TaskDialogRunStateTests, WorkThatFailsOrIsCancelledBecomesTheFailurePage) {
    // The default texts come from the string tables in the UI language.
    Veltrane::Tests::UiLanguageScope language;
    Veltrane::Core::Text::Tx::Use(true);
    struct Case {
        const char* name;
        bool cancelled;
        // Gives the heading, the button text and the text for a cancellation. The content of a
        // failure is the error's own message, which is why "disk full" stays as it is in the
        // Turkish row.
        TaskDialogs::TextLookup texts;
        const wchar_t* main;
        const wchar_t* content;
        const wchar_t* close;
    } cases[] = {
        {"failed", false, &TaskDialogs::DefaultText, L"An unexpected error occurred", L"disk full", L"Close"},
        {"cancelled", true, &TaskDialogs::DefaultText, L"An unexpected error occurred", L"The operation was canceled.",
         L"Close"},
        {"failed, Turkish", false, &Turkish, L"Beklenmeyen bir hata oluştu", L"disk full", L"Kapat"},
        {"cancelled, Turkish", true, &Turkish, L"Beklenmeyen bir hata oluştu", L"İşlem iptal edildi.", L"Kapat"},
    };
    for (const auto& c : cases) {
        TaskDialogs::RunState state(Closing(), nullptr, c.texts);
        FakeDialog dialog(state);
        // Every optional part is filled in, so the comparison below shows which ones the failure
        // page drops and which it keeps.
        TaskDialogPage page = Installing();
        page.Expanded = L"more";
        page.Footer = L"foot";
        page.Checkbox = L"Remember";
        page.CheckboxDefault = true;
        page.DefaultButton = 101;
        page.Radios = std::vector<TaskDialogButton>{{8, L"x"}};
        page.RadioDefault = 8;
        page.Live = [] { return std::optional<TaskDialogLive>(); };
        TaskCompletionSource<TaskDialogPage> work;
        state.Build(page, work.GetTask());
        // Either way the task ends without a page, and the state has to make one itself.
        if (c.cancelled) work.TrySetCancelled();
        else work.TrySetError(std::make_exception_ptr(IoError(L"disk full")));
        dialog.Notify(TDN_TIMER);

        ASSERT_EQ(dialog.navigated.size(), 1u) << c.name;
        // Starts from the failed page, so whatever is not changed below must survive: the title,
        // the default button 101, the check box default and the radio default 8.
        TaskDialogPage expected = page;
        expected.MainInstruction = c.main;
        expected.Content = c.content;
        expected.Expanded.reset();
        expected.Footer.reset();
        // The one button has id 2, which is also what Escape and the close box send, so every way
        // of closing this page gives the same result.
        expected.Buttons = {{2, c.close}};
        expected.Checkbox.reset();
        expected.Marquee = false;
        expected.Radios.reset();
        // The failure page has no work left to report on, so the live function must be gone too.
        // The comparison depends on it, as pages with different live functions are unequal.
        expected.Live = {};
        EXPECT_EQ(state.Page(), expected) << c.name << "\n" << testing::PrintToString(state.Page().ToString());
        // The check box default is still true, but without a box 0x100 stays out, and with the
        // work over, 0x8 takes the place of 0x800 again.
        EXPECT_EQ(dialog.navigated[0].dwFlags, 0x1000008u) << c.name;
        // The platform closes the page with its one button.
        EXPECT_EQ(dialog.Notify(TDN_BUTTON_CLICKED, 2), S_OK) << c.name;
    }
}

TEST(TaskDialogRunStateTests, AnErrorInTheCallbackEndsTheDialogAndNothingRunsAgain) {
    // The handler throws.
    int handled = 0;
    TaskDialogs::RunState state(
        [&](const TaskDialogPage&, const TaskDialogResult&) -> std::optional<TaskDialogNext> {
            ++handled;
            throw IoError(L"handler broke");
        },
        nullptr);
    FakeDialog dialog(state);
    state.Build(Plain(L"First"), std::nullopt);
    // The exception is caught inside Notify and kept in Error(), as it must not pass through the
    // platform's code that calls the callback. The click itself is answered with S_OK.
    EXPECT_EQ(dialog.Notify(TDN_BUTTON_CLICKED, 102), S_OK);
    ASSERT_TRUE(state.Error());
    EXPECT_EQ(dialog.ended, (std::vector<int>{2}));
    dialog.Notify(TDN_BUTTON_CLICKED, 102);
    // The second click came after the error and no longer reaches the handler.
    EXPECT_EQ(handled, 1);

    // The live function throws on a page with work, which nothing else closes.
    int polled = 0;
    TaskDialogs::RunState working(Closing(), nullptr);
    FakeDialog busy(working);
    TaskDialogPage page = Installing();
    page.Live = [&]() -> std::optional<TaskDialogLive> {
        // The first call succeeds and the second throws, so the error strikes a page that has
        // already shown a text and a position.
        if (++polled == 2) throw InvalidDataError(L"live broke");
        return TaskDialogLive{L"t", 5};
    };
    TaskCompletionSource<TaskDialogPage> work;
    working.Build(page, work.GetTask());
    busy.Notify(TDN_TIMER);
    busy.Notify(TDN_TIMER);
    EXPECT_EQ(busy.ended, (std::vector<int>{2}));
    // From here on the count must not change: neither another timer notification nor the finished
    // work may send anything to a dialog that has ended.
    const std::size_t sent = busy.sent.size();
    busy.Notify(TDN_TIMER);
    work.TrySetResult(Plain(L"Done"));
    work.GetTask().Wait();
    busy.Notify(TDN_TIMER);
    // The two notifications after the error did not call the live function again.
    EXPECT_EQ(polled, 2);
    EXPECT_EQ(busy.sent.size(), sent);
    EXPECT_TRUE(busy.navigated.empty());
    // The first error is the one kept.
    try {
        // Throwing it again is how the type is checked along with the text: any other exception
        // would pass the handler below and fail the test.
        std::rethrow_exception(working.Error());
    } catch (const InvalidDataError& e) {
        EXPECT_EQ(e.Message(), L"live broke");
    }
}

TEST(TaskDialogRunStateTests, TheCallbackIgnoresReferencesOfNoLiveRun) {
    // Declared outside the block because the value has to be used after the state it belongs to is
    // destroyed.
    LONG_PTR handle = 0;
    {
        TaskDialogs::RunState state(Closing(), nullptr);
        handle = state.Handle();
        state.Build(Plain(L"p"), std::nullopt);
        // Build has put its configuration into blocks owned by the state. Dispose releases them
        // all, so pointers obtained from Build must not be read after it.
        EXPECT_GT(state.BlockCount(), 0u);
        state.Dispose();
        EXPECT_EQ(state.BlockCount(), 0u);
    }
    // The platform could still hold this value when the run is over. The callback has to look it
    // up and do nothing when no run is found; going straight to the object would touch freed
    // memory.
    EXPECT_EQ(TaskDialogs::Callback(nullptr, TDN_BUTTON_CLICKED, 102, 0, handle), S_OK);
    EXPECT_EQ(TaskDialogs::Callback(nullptr, TDN_BUTTON_CLICKED, 102, 0, 0), S_OK);
}

TEST(TaskDialogRecordsTests, TextFormsNameTheRecordAndItsMembers) {
    EXPECT_EQ(TaskDialogResult({100, true, 0}).ToString(), L"TaskDialogResult { ButtonId = 100, Checked = true, Radio = 0 }");
    // A missing optional is written as "none", so it cannot be taken for an empty text or for 0.
    EXPECT_EQ(TaskDialogLive({L"x", std::nullopt}).ToString(), L"TaskDialogLive { Text = x, Percent = none }");
    const std::wstring page = Plain(L"p").ToString();
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix. The rest of the text is left open, apart from the buttons checked below.
    EXPECT_EQ(page.rfind(L"TaskDialogPage { Title = Kestrin setup, MainInstruction = p, Content = content, Expanded = none", 0), 0u)
        << testing::PrintToString(page);
    EXPECT_NE(page.find(L"Buttons = [Button { Id = 102, Text = Close }]"), std::wstring::npos);
    const TaskDialogs::Page simple{L"T", L"M", L"C", {{102, L"Close"}}, 102};
    EXPECT_EQ(simple.ToString(),
              L"Page { Title = T, MainInstruction = M, Content = C, Buttons = [Button { Id = 102, Text = Close }], "
              L"DefaultButton = 102 }");
    // Copies compare equal; the live function compares by identity.
    TaskDialogPage a = Installing();
    a.Live = [] { return std::optional<TaskDialogLive>(); };
    TaskDialogPage b = a;
    EXPECT_EQ(a, b);
    // The body is the same as that of a.Live, but it is a new function. Contents of functions
    // cannot be compared, so only a copy of the same one counts as equal.
    b.Live = [] { return std::optional<TaskDialogLive>(); };
    EXPECT_NE(a, b);
}
