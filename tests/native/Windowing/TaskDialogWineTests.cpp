// Real Task Dialogs under Wine and Xvfb, driven by the page driver: what the
// windows show, what clicks do, and how a run ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Paths.h"
#include "core/Threading/ProgressCounter.h"
#include "core/Threading/Task.h"
#include "drivers/TaskDialogDriver.h"
#include "core/Text/Tx.h"
#include "native/Windowing/TaskDialogs.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Threading;
using namespace Veltrane::Native::Windowing;
using namespace Veltrane::Tests;
using namespace std::chrono_literals;

namespace {

// Content is derived from the instruction, so each test can predict it: L"Install Kestrin" gives
// L"Content of Install Kestrin", which the first test finds in ContentSeen.
TaskDialogPage Page(std::wstring instruction, std::vector<TaskDialogButton> buttons) {
    TaskDialogPage page;
    page.Title = L"Kestrin setup";
    page.MainInstruction = std::move(instruction);
    // Reads the member, because the parameter was moved from two lines above and no longer holds
    // the text.
    page.Content = L"Content of " + page.MainInstruction;
    page.Buttons = std::move(buttons);
    return page;
}

// Joins the driver's complaints and then a dump of each page it recorded, one per line. It is
// streamed into the assertions, so the text is built only when one fails.
std::wstring Problems(const TaskDialogDriver& driver) {
    std::wstring all;
    for (const auto& p : driver.Problems()) all += p + L"\n";
    for (const auto& page : driver.Pages()) all += page.ToString() + L"\n";
    return all;
}

// Waits on another thread for a flag the dialog's thread sets.
bool WaitFor(const std::atomic<bool>& flag) {
    return WaitUntil([&] { return flag.load(); }, 30000);
}

// Folds four bytes into one number, most significant first: 00 00 01 2C becomes 1 and then 1 * 256
// + 44 = 300. There is no bounds check, so the caller has to know that at + 4 lies within the
// string.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended, and the OR
    // would set all the higher bits of the value.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

TEST(TaskDialogWineTests, AChainOfPagesNavigatesAndHandsTheAnswersToTheHandler) {
    TaskDialogDriver driver;
    // The script has to be complete before Run, which returns only once the dialog has closed. The
    // steps after each OnPage belong to the page with that main instruction.
    driver.OnPage(L"Install Kestrin").Radio(109).Check(true).Click(100).OnPage(L"Check for updates?").Click(106);

    TaskDialogPage first = Page(L"Install Kestrin", {{100, L"Install"}, {2, L"Cancel"}, {107, L"Türkçe"}});
    first.Expanded = L"Folder: C:\\Users\\me\\AppData\\Local\\Kestrin";
    first.Footer = L"You can also turn this on later.";
    first.Checkbox = L"Show notifications";
    first.Radios = std::vector<TaskDialogButton>{{108, L"With the rooms pack"}, {109, L"Without"}};
    const TaskDialogPage second = Page(L"Check for updates?", {{105, L"Check"}, {106, L"Do not check"}});

    std::vector<std::pair<std::wstring, TaskDialogResult>> handled;
    // The handler decides what a click leads to. Button 100 returns the second page and the dialog
    // navigates to it; 106 returns nullopt, which closes the dialog and makes 106 the result of
    // Run.
    const TaskDialogResult result = TaskDialogs::Run(first, [&](const TaskDialogPage& page, const TaskDialogResult& r)
                                                                -> std::optional<TaskDialogNext> {
        // Recorded before the decision, so the closing click is in the list too, which makes two
        // entries for two pages.
        handled.emplace_back(page.MainInstruction, r);
        if (r.ButtonId == 100) return TaskDialogNext{second, std::nullopt};
        return std::nullopt;
    });

    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(Problems(driver));
    EXPECT_TRUE(driver.Finished());
    EXPECT_EQ(result.ButtonId, 106);
    // The radio picked on the first page does not reach the final result. The 109 shows up only in
    // what the handler received for that page.
    EXPECT_EQ(result.Radio, 0);
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[0].first, L"Install Kestrin");
    EXPECT_EQ(handled[0].second, (TaskDialogResult{100, true, 109}));
    EXPECT_EQ(handled[1].first, L"Check for updates?");
    EXPECT_EQ(handled[1].second.ButtonId, 106);
    EXPECT_EQ(handled[1].second.Radio, 0);

    const auto pages = driver.Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].Title, L"Kestrin setup");
    EXPECT_EQ(pages[0].Buttons, (std::vector<DialogButtonRecord>{{100, L"Install", true}, {2, L"Cancel", true},
                                                                 {107, L"Türkçe", true}}));
    // No radio default: the first radio is the one selected.
    EXPECT_EQ(pages[0].Radios, (std::vector<DialogRadioRecord>{{108, L"With the rooms pack", true}, {109, L"Without", false}}));
    EXPECT_EQ(pages[0].Checkbox, std::optional<std::wstring>(L"Show notifications"));
    // Checked is the state after the driver's Check(true), whereas the radios above were recorded
    // as first shown, with 108 still selected although the driver then picked 109.
    EXPECT_TRUE(pages[0].Checked);
    EXPECT_EQ(pages[0].ContentSeen, (std::vector<std::wstring>{L"Content of Install Kestrin"}));
    EXPECT_FALSE(pages[0].Marquee);
    EXPECT_EQ(pages[1].MainInstruction, L"Check for updates?");
    EXPECT_EQ(pages[1].Buttons.size(), 2u);
    EXPECT_TRUE(pages[1].Radios.empty());
}

TEST(TaskDialogWineTests, BackgroundWorkShowsItsLiveTextAndPercentWhileClicksAreIgnored) {
    // The work moves a byte counter that the page's live function reads on
    // the dialog's thread; each value is held until the page has polled it
    // twice, so the bar has shown it.
    ProgressCounter bytes(-1);
    // With a total of 200 the percentage is half the counter, so the values held below fall above,
    // below and inside the range of the bar.
    constexpr std::int64_t total = 200;
    // Atomic because the dialog's thread counts the polls while the work waits for the count on
    // another thread.
    std::atomic<int> polls{0};
    std::atomic<bool> photographed{false};
    const std::wstring shot = Paths::Combine(TaskDialogDriver::ScreenshotFolder(), L"installing-page-with-progress.png");

    TaskDialogPage installing = Page(L"Installing…", {{101, L"Close"}});
    installing.Content = L"Files are being placed.";
    installing.Marquee = true;
    installing.Live = [&]() -> std::optional<TaskDialogLive> {
        // Counted even when there is nothing to show, since the work first waits for four polls
        // while the counter is still -1.
        ++polls;
        // Loaded once, so the text and the percentage come from the same value even if the work
        // stores a new one in between.
        const std::int64_t received = bytes.Load();
        if (received == -1) return std::nullopt;
        // The raw values are passed on: 300 gives L"300 of 200 bytes" and 300 * 100 / 200 = 150,
        // and -10 gives -5. Limiting them is left to the dialog code, which is what the
        // ProgressSeen check is about.
        return TaskDialogLive{std::to_wstring(received) + L" of " + std::to_wstring(total) + L" bytes",
                              static_cast<std::int32_t>(received * 100 / total)};
    };
    const TaskDialogPage done = Page(L"Kestrin is installed", {{102, L"Close"}});
    const auto hold = [&](std::int64_t value) {
        bytes.Store(value);
        // Sampled after the store. A poll already counted by then may have loaded the old value,
        // but the next one loads the new value, and once the one after that is counted, the
        // dialog's thread has finished with the answer. Waiting for a single poll could move on
        // before the bar was set.
        const int seen = polls.load();
        return WaitUntil([&] { return polls.load() >= seen + 2; }, 30000);
    };

    TaskDialogDriver driver;
    // On the installing page the click, Escape and the close box come while the work is still
    // running. The driver then waits for the bar to stand at 50, takes the picture and only then
    // sets the flag. The work waits for that flag, so the page cannot be replaced before the
    // screenshot exists.
    driver.OnPage(L"Install Kestrin")
        .Click(100)
        .OnPage(L"Installing…")
        .Click(101)
        .PressEscape()
        .CloseBox()
        .When([](const DialogPageRecord& page) { return !page.ProgressSeen.empty() && page.ProgressSeen.back() == 50; })
        .Screenshot(shot)
        .Call([&] { photographed = true; })
        .OnPage(L"Kestrin is installed")
        .Click(102);

    // Gathers the outcome of each wait in the work. After one has timed out, the && skips the
    // rest, so the work still finishes and the test fails on this flag instead of going through
    // every timeout.
    std::atomic<bool> held{true};
    const TaskDialogResult result = TaskDialogs::Run(
        Page(L"Install Kestrin", {{100, L"Install"}}),
        [&](const TaskDialogPage& page, const TaskDialogResult&) -> std::optional<TaskDialogNext> {
            // The click on the last page arrives here as well, and nullopt lets it close the
            // dialog with 102.
            if (page.MainInstruction != L"Install Kestrin") return std::nullopt;
            // The waiting has to happen in a task. The polls come from the dialog's thread, so a
            // handler that waited for them itself would hold up the very thread that makes them.
            Task<TaskDialogPage> work = StartTask([&] {
                // Quiet first: the marquee runs and the clicks come in.
                held = held && WaitUntil([&] { return polls.load() >= 4; }, 30000);
                held = held && hold(300);  // 150 %
                held = held && hold(-10);  // -5 %
                held = held && hold(100);  // 50 %
                held = held && WaitFor(photographed);
                // Back to the idle value, so polls between here and the change of page return
                // nullopt and add no text or percentage to the record.
                bytes.Store(-1);
                return done;
            });
            return TaskDialogNext{installing, work};
        });
    EXPECT_TRUE(held.load());
    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(Problems(driver));
    EXPECT_EQ(result.ButtonId, 102);
    const auto pages = driver.Pages();
    ASSERT_EQ(pages.size(), 3u) << testing::PrintToString(Problems(driver));
    const DialogPageRecord& page = pages[1];
    EXPECT_TRUE(page.Marquee);
    // Clamped to 0..100, and set only once the marquee was off.
    EXPECT_EQ(page.ProgressSeen, (std::vector<int>{100, 0, 50})) << testing::PrintToString(page.ToString());
    // Unlike the bar, the text is not clamped. The first entry is the page's own content, which
    // stayed while Live returned nullopt.
    EXPECT_EQ(page.ContentSeen, (std::vector<std::wstring>{L"Files are being placed.", L"300 of 200 bytes",
                                                           L"-10 of 200 bytes", L"100 of 200 bytes"}));
    ASSERT_EQ(page.Buttons.size(), 1u);
    EXPECT_FALSE(page.Buttons[0].Enabled);
    // The click reached the page and was ignored; Escape and the close box
    // do nothing on a page that cannot be cancelled.
    EXPECT_EQ(page.IgnoredClicks, (std::vector<std::int32_t>{101}));
    EXPECT_EQ(pages[2].MainInstruction, L"Kestrin is installed");
    EXPECT_TRUE(pages[2].Buttons[0].Enabled);

    // The screenshot is a PNG of the dialog's size, not an empty picture.
    const std::string png = ReadFileBytes(shot);
    // Also guards the reads below, which go up to byte 23.
    ASSERT_GT(png.size(), 400u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // A PNG starts with an 8-byte signature, followed by the length and type of the IHDR chunk, so
    // the width is at byte 16 and the height at byte 20.
    EXPECT_GT(BigEndian(png, 16), 200u);
    EXPECT_GT(BigEndian(png, 20), 80u);
}

TEST(TaskDialogWineTests, WorkThatFailsOrIsCancelledShowsTheFailurePage) {
    Veltrane::Tests::UiLanguageScope language;
    Veltrane::Core::Text::Tx::Use(true);
    // The content differs in origin: an ordinary error shows its own message, while a cancellation
    // shows a general sentence and not the L"stopped" it was thrown with.
    struct Case {
        const char* name;
        bool cancel;
        const wchar_t* content;
        bool escape;
    } cases[] = {
        {"failed", false, L"The payload is damaged.", false},
        {"cancelled", true, L"The operation was canceled.", true},
    };
    for (const auto& c : cases) {
        TaskDialogDriver driver;
        // No handler returns the last page scripted here. Run makes it from the error that the
        // work's task ended with.
        driver.OnPage(L"Install Kestrin").Click(100).OnPage(L"An unexpected error occurred");
        if (c.escape) driver.PressEscape();  // cancellation is back on the failure page
        else driver.Click(2);
        TaskDialogPage installing = Page(L"Installing…", {{101, L"Close"}});
        installing.Marquee = true;
        const TaskDialogResult result = TaskDialogs::Run(
            Page(L"Install Kestrin", {{100, L"Install"}}),
            [&](const TaskDialogPage& page, const TaskDialogResult&) -> std::optional<TaskDialogNext> {
                if (page.MainInstruction != L"Install Kestrin") return std::nullopt;
                return TaskDialogNext{installing, StartTask([&]() -> TaskDialogPage {
                                          ::Sleep(300);
                                          if (c.cancel) throw OperationCanceledError(L"stopped");
                                          throw InvalidDataError(L"The payload is damaged.");
                                      })};
            });
        EXPECT_TRUE(driver.Problems().empty()) << c.name << testing::PrintToString(Problems(driver));
        // Escape counts as button 2, the platform's cancel id, so both ways of closing give the
        // same result.
        EXPECT_EQ(result.ButtonId, 2) << c.name;
        const auto pages = driver.Pages();
        ASSERT_FALSE(pages.empty()) << c.name;
        const DialogPageRecord& failure = pages.back();
        EXPECT_EQ(failure.Title, L"Kestrin setup") << c.name;
        EXPECT_EQ(failure.Content, c.content) << c.name;
        // A single entry shows that the failure page had its final text from the start.
        EXPECT_EQ(failure.ContentSeen, (std::vector<std::wstring>{c.content})) << c.name;
        EXPECT_EQ(failure.Buttons, (std::vector<DialogButtonRecord>{{2, L"Close", true}})) << c.name;
        EXPECT_FALSE(failure.Marquee) << c.name;
    }
}

TEST(TaskDialogWineTests, TurkishTextsReachTheWindowIntact) {
    TaskDialogPage page;
    page.Title = L"Kestrin kurulumu";
    page.MainInstruction = L"Güncellemeler günde birkaç kez denetlensin mi?";
    page.Content = L"Dosyalar yerleştiriliyor; her değişiklik önce deftere yazılıyor. İşlem iptal edildi.";
    page.Buttons = {{105, L"Denetle (önerilen)"}, {106, L"Denetleme"}};
    page.Checkbox = L"Windows bildirimlerini panelde göster";
    // The default is the opposite of what the driver sets, so the false in the result can only
    // come from the click.
    page.CheckboxDefault = true;
    TaskDialogDriver driver;
    driver.OnPage(page.MainInstruction).Check(false).Click(105);
    const TaskDialogResult result = TaskDialogs::Show(page);

    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(Problems(driver));
    EXPECT_EQ(result, (TaskDialogResult{105, false, 0}));
    const auto pages = driver.Pages();
    ASSERT_EQ(pages.size(), 1u);
    // As the window and its controls show them.
    EXPECT_EQ(pages[0].Title, L"Kestrin kurulumu");
    EXPECT_EQ(pages[0].ContentSeen, (std::vector<std::wstring>{page.Content}));
    EXPECT_EQ(pages[0].Buttons, (std::vector<DialogButtonRecord>{{105, L"Denetle (önerilen)", true}, {106, L"Denetleme", true}}));
    EXPECT_FALSE(pages[0].Checked);
}

TEST(TaskDialogWineTests, AThrowingHandlerEndsTheDialogWithItsMessage) {
    TaskDialogDriver driver;
    driver.OnPage(L"Install Kestrin").Click(100);
    int handled = 0;
    try {
        // The exception is thrown inside the dialog's callback, yet it surfaces here, from Run,
        // wrapped in an InvalidOperationError whose message is a fixed prefix plus the original
        // message.
        TaskDialogs::Run(Page(L"Install Kestrin", {{100, L"Install"}, {2, L"Cancel"}}),
                         [&](const TaskDialogPage&, const TaskDialogResult&) -> std::optional<TaskDialogNext> {
                             ++handled;
                             throw AccessDeniedError(L"The folder is locked.");
                         });
        FAIL() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.Message(), L"TaskDialog callback failed: The folder is locked.");
        // The original error travels along as the inner exception, with its type preserved.
        EXPECT_THROW(std::rethrow_exception(e.Inner()), AccessDeniedError);
    }
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(Problems(driver));
}

TEST(TaskDialogWineTests, AThrowingLiveFunctionEndsAPageWithWorkAtOnce) {
    // A page with work has neither a cancel button nor cancellation, so only
    // ending the dialog from the callback closes it; the work goes on.
    std::atomic<int> polls{0};
    std::atomic<bool> release{false};
    TaskDialogPage installing = Page(L"Installing…", {{101, L"Close"}});
    installing.Marquee = true;
    installing.Live = [&]() -> std::optional<TaskDialogLive> {
        // The first two polls answer normally and the third throws. The count staying at 3 then
        // proves that the page was not polled again.
        if (++polls == 3) throw InvalidDataError(L"The counter broke.");
        return TaskDialogLive{L"working", 10};
    };
    TaskDialogDriver driver;
    driver.OnPage(L"Install Kestrin").Click(100).OnPage(L"Installing…");
    // Declared outside the try block, so the test can still wait for the task after Run has
    // thrown.
    Task<TaskDialogPage> work;
    try {
        TaskDialogs::Run(Page(L"Install Kestrin", {{100, L"Install"}}),
                         [&](const TaskDialogPage& page, const TaskDialogResult&) -> std::optional<TaskDialogNext> {
                             if (page.MainInstruction != L"Install Kestrin") return std::nullopt;
                             // The page is copied because the handler's reference may be gone by
                             // the time the work returns it. The flag is captured by reference, so
                             // it has to outlive the work.
                             work = StartTask([&release, result = page] {
                                 WaitFor(release);
                                 return result;
                             });
                             return TaskDialogNext{installing, work};
                         });
        FAIL() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.Message(), L"TaskDialog callback failed: The counter broke.");
    }
    // Ended by the error, not by the driver's watchdog (which would be a problem), and polled no more.
    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(Problems(driver));
    EXPECT_EQ(polls.load(), 3);
    // Let go only after Run has thrown, which shows that Run did not wait for the work. The wait
    // that follows keeps the local flag alive until the task has stopped reading it.
    release = true;
    EXPECT_TRUE(work.WaitFor(30s));
}

TEST(TaskDialogWineTests, ShowAsyncShowsASimplePageOnItsOwnThread) {
    // The process id keeps the search by title from finding a dialog of another test process.
    const std::wstring title = L"Kestrin confirmation " + std::to_wstring(::GetCurrentProcessId());
    const TaskDialogs::Page page{title, L"Add fast file search?", L"It asks for administrator permission once.",
                                 {{100, L"Continue"}, {2, L"Cancel"}}, 2};
    const Task<std::int32_t> shown = TaskDialogs::ShowAsync(nullptr, page);
    HWND dialog = nullptr;
    // The predicate also stores the handle it finds. L"#32770" is the window class of standard
    // dialogs.
    ASSERT_TRUE(WaitUntil([&] { return (dialog = ::FindWindowW(L"#32770", title.c_str())) != nullptr; }, 30000));
    DWORD process = 0;
    const DWORD thread = ::GetWindowThreadProcessId(dialog, &process);
    EXPECT_EQ(process, ::GetCurrentProcessId());
    EXPECT_NE(thread, ::GetCurrentThreadId());
    EXPECT_FALSE(shown.IsFinished());
    ::PostMessageW(dialog, TDM_CLICK_BUTTON, 100, 0);
    // Bounds the wait, so a click that went missing fails here instead of blocking in Get.
    ASSERT_TRUE(shown.WaitFor(30s));
    EXPECT_EQ(shown.Get(), 100);
}
