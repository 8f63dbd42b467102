// A test driver for the paged dialogs of the Task Dialog engine, for test
// programs only (the product never installs an observer).
//
// While a driver lives it is the process-wide dialog observer. It records each
// page shown (title as the window shows it, texts, buttons with their enabled
// state, radios, check box, marquee, the content texts and progress positions
// seen) and plays a script of clicks on the dialog's own thread, from a 50 ms
// window timer of its own, so actions never run inside the engine's callback.
// Window facts come from the child controls that Wine builds for a Task
// Dialog; where a control is missing the page's own value is kept.
//
// Every waiting step gives up after 30 s: the driver then notes a problem and
// ends the dialog, so a broken script fails its test instead of hanging it.
// The same happens when the dialog stays open 30 s after the script ended.
// Build the script before the dialog runs; read the records after it ended
// (or from Call actions, which run on the dialog's thread). One driver at a
// time per process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/Windowing/TaskDialogHooks.h"

namespace Veltrane::Tests {

struct DialogButtonRecord {
    std::int32_t Id = 0;
    std::wstring Text;
    // As last seen.
    bool Enabled = true;
    bool operator==(const DialogButtonRecord&) const = default;
};

struct DialogRadioRecord {
    std::int32_t Id = 0;
    std::wstring Text;
    // Selected when the page appeared.
    bool Checked = false;
    bool operator==(const DialogRadioRecord&) const = default;
};

// Readable failure messages in tests.
void PrintTo(const DialogButtonRecord& button, std::ostream* out);
void PrintTo(const DialogRadioRecord& radio, std::ostream* out);

struct DialogPageRecord {
    // The window's title as shown.
    std::wstring Title;
    std::wstring MainInstruction;
    // The page's content (live texts are in ContentSeen).
    std::wstring Content;
    std::optional<std::wstring> Expanded;
    std::optional<std::wstring> Footer;
    std::vector<DialogButtonRecord> Buttons;
    std::vector<DialogRadioRecord> Radios;
    std::optional<std::wstring> Checkbox;
    // The check box as last seen.
    bool Checked = false;
    // The bar ran as a marquee when the page appeared.
    bool Marquee = false;
    // The content texts shown, in order, without repeats.
    std::vector<std::wstring> ContentSeen;
    // The positions of the normal (not marquee) bar shown, in order, without repeats.
    std::vector<int> ProgressSeen;
    // Clicks the engine ignored on this page.
    std::vector<std::int32_t> IgnoredClicks;

    const DialogButtonRecord* FindButton(std::int32_t id) const;
    std::wstring ToString() const;
};

class TaskDialogDriver final : public Native::Windowing::ITaskDialogObserver {
public:
    using Condition = std::function<bool(const DialogPageRecord&)>;

    TaskDialogDriver();
    ~TaskDialogDriver() override;
    TaskDialogDriver(const TaskDialogDriver&) = delete;
    TaskDialogDriver& operator=(const TaskDialogDriver&) = delete;

    // Waits for a page, shown after the one the previous OnPage matched, with
    // this main instruction.
    TaskDialogDriver& OnPage(std::wstring mainInstruction);
    // Waits until the current page's record satisfies the condition.
    TaskDialogDriver& When(Condition condition);
    TaskDialogDriver& Click(std::int32_t buttonId);
    // Selects a radio button the way a mouse click does (WM_COMMAND).
    TaskDialogDriver& Radio(std::int32_t radioId);
    TaskDialogDriver& Check(bool checked);
    TaskDialogDriver& PressEscape();
    // The window's close box (WM_CLOSE).
    TaskDialogDriver& CloseBox();
    // Saves a PNG of the dialog as the screen shows it and waits until the
    // file is there.
    TaskDialogDriver& Screenshot(std::wstring path);
    // Runs the function on the dialog's thread.
    TaskDialogDriver& Call(std::function<void()> action);

    std::vector<DialogPageRecord> Pages() const;
    // Steps that timed out, failed screenshots, a dialog left open.
    std::vector<std::wstring> Problems() const;
    // The problems, then the pages, one a line: what a failed test prints.
    std::wstring Report() const;
    // The whole script ran.
    bool Finished() const;

    // The build folder's "screenshots" folder, created when missing.
    static std::wstring ScreenshotFolder();

    // ITaskDialogObserver
    void PageShown(HWND dialog, const Native::Windowing::TaskDialogPage& page) override;
    void ButtonClicked(HWND dialog, std::int32_t buttonId, bool ignored) override;

private:
    struct Step;
    static void CALLBACK OnTick(HWND dialog, UINT, UINT_PTR, DWORD) noexcept;
    void Tick(HWND dialog);
    void LookAtWindow(HWND dialog, DialogPageRecord& record, bool first);
    bool RunStep(HWND dialog, Step& step);
    void Fail(HWND dialog, std::wstring problem);
    TaskDialogDriver& Add(Step step);

    mutable std::recursive_mutex mutex_;
    std::vector<DialogPageRecord> pages_;
    std::vector<int> contentControl_;  // per page: index of the Static that shows the content, -1 unknown
    std::vector<bool> radiosSeen_;     // per page: the radio selection has been read
    std::vector<std::unique_ptr<Step>> steps_;
    std::size_t next_ = 0;
    std::size_t matchedPage_ = 0;  // pages before this index no longer match OnPage
    unsigned long long stepStarted_ = 0;
    std::vector<std::wstring> problems_;
    HWND timerWindow_ = nullptr;
    Native::Windowing::TaskDialogObserver::Scoped scope_;
};

}  // namespace Veltrane::Tests
