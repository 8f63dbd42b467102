// The Task Dialog engine: a paged dialog whose button handler navigates to
// further pages, optionally with background work that the dialog's timer
// watches while a live text and a percentage are shown; a one-shot page; and
// that page shown from asynchronous code on a thread of its own.
//
// Run and both Show forms run the dialog on the calling thread (the setup's
// main thread, in a single-threaded apartment), and the handler, the live
// functions and the callback run there too. Background work runs elsewhere;
// the callback only asks whether it has finished and takes its result.
// ShowAsync may be called from any thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Threading/Task.h"
#include "native/Windowing/TaskDialogPage.h"

namespace Veltrane::Native::Windowing {

// The messages a page's callback sends to its dialog; the real one wraps the
// dialog window, tests give a recording fake so notification sequences need
// no window.
class ITaskDialogWindow {
public:
    virtual ~ITaskDialogWindow() = default;
    virtual HWND Handle() const noexcept = 0;
    virtual LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Ends the dialog at once with the result (EndDialog).
    virtual void End(int result) noexcept = 0;
};

class TaskDialogs {
public:
    using Button = TaskDialogButton;

    // A simple one-shot page.
    struct Page {
        std::wstring Title;
        std::wstring MainInstruction;
        std::wstring Content;
        std::vector<Button> Buttons;
        std::int32_t DefaultButton = 0;

        bool operator==(const Page&) const = default;
        std::wstring ToString() const;
    };

    // Called with the page shown and the click; returns the page to navigate
    // to, or none to let the dialog close with that button.
    using ButtonHandler = std::function<std::optional<TaskDialogNext>(const TaskDialogPage&, const TaskDialogResult&)>;
    // The user texts of the failure page, by key.
    using TextLookup = std::function<std::wstring(std::wstring_view key)>;

    class RunState;

    // Shows the first page (no background work) and returns the button and
    // check box state that closed the dialog; Radio is always 0 (the radio
    // choice reaches only the handler). ArgumentNullError naming "first" or
    // "onButton" when one is missing; InvalidOperationError "TaskDialog
    // callback failed: " and the message when the callback caught an error.
    // A system without Task Dialogs, or a failing call, gives button 2.
    static TaskDialogResult Run(const std::optional<TaskDialogPage>& first, ButtonHandler onButton,
                                HWND owner = nullptr);
    // Run with a handler that closes the dialog on any button.
    static TaskDialogResult Show(const std::optional<TaskDialogPage>& page, HWND owner = nullptr);
    // What a simple page answers when the platform could not show it at all:
    // button 2, as if cancelled, or an error, for a caller that must tell a
    // refusal from a page nobody saw. Not shown: no Task Dialogs on the
    // system (NotSupportedError), a failing call (its HRESULT), or an answer
    // that is no button (Wine's, when no dialog window could be made).
    enum class NotShown { AnswersCancel, Raises };

    // Shows a simple page and returns the id of the button that closed it.
    // ArgumentNullError naming "page" when it is missing.
    static std::int32_t Show(HWND owner, const std::optional<Page>& page,
                             NotShown notShown = NotShown::AnswersCancel);
    // Show on a new thread in a single-threaded apartment named
    // "Kestrin.TaskDialog": a task of the button id, or of the error that the
    // showing raised. Continuations never run on that thread.
    static Core::Threading::Task<std::int32_t> ShowAsync(HWND owner, std::optional<Page> page,
                                                         NotShown notShown = NotShown::AnswersCancel);

    // Switches the open dialog to a configuration built for the page.
    static void Navigate(ITaskDialogWindow& dialog, RunState& state, const TaskDialogPage& page,
                         std::optional<Core::Threading::Task<TaskDialogPage>> work);
    // The dialog's notification callback; the reference data is a run
    // state's handle (anything else is ignored).
    static HRESULT CALLBACK Callback(HWND dialog, UINT notification, WPARAM wParam, LPARAM lParam,
                                     LONG_PTR reference) noexcept;

    // The failure page's texts by key from the string tables, in the current
    // UI language; a run state takes another lookup when given one.
    static std::wstring DefaultText(std::wstring_view key);
};

// The state of one running paged dialog: the handler, the page shown, the
// live values, the work, the error caught in the callback, the radio and
// check box state, and every native block handed to the platform for the
// dialog's configurations; the blocks stay at their addresses until the run
// state goes (the platform re-reads a configuration while it is shown).
// Used on the dialog's thread only.
class TaskDialogs::RunState {
public:
    RunState(ButtonHandler onButton, HWND owner, TextLookup texts = &TaskDialogs::DefaultText);
    ~RunState();
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    // The configuration of one page; the page becomes the current one.
    const TASKDIALOGCONFIG* Build(const TaskDialogPage& page, std::optional<Core::Threading::Task<TaskDialogPage>> work);
    // One poll of the page's live values.
    void UpdateLive(ITaskDialogWindow& dialog);
    // The callback's work for one notification; never raises.
    HRESULT Notify(ITaskDialogWindow& dialog, UINT notification, WPARAM wParam, LPARAM lParam) noexcept;

    // Zeroed native memory that lives as long as the run state. Raises
    // std::bad_alloc when none can be had.
    void* Alloc(std::size_t bytes);
    // The text as UTF-16 with a terminating NUL, in such memory.
    const wchar_t* Str(std::wstring_view text);

    // The reference data by which the callback finds this state.
    LONG_PTR Handle() const noexcept { return handle_; }
    const std::exception_ptr& Error() const noexcept { return error_; }
    const TaskDialogPage& Page() const noexcept { return page_; }
    std::int32_t RadioId() const noexcept { return radio_; }
    bool Checked() const noexcept { return checked_; }
    bool HasWork() const noexcept { return work_.has_value(); }
    std::size_t BlockCount() const noexcept { return blocks_.size(); }

    // Frees every native block and releases the handle; also done on
    // destruction.
    void Dispose() noexcept;

private:
    void OnShown(ITaskDialogWindow& dialog);
    HRESULT OnButton(ITaskDialogWindow& dialog, std::int32_t id);
    void OnTimer(ITaskDialogWindow& dialog);
    TaskDialogPage FailurePage(const Core::Threading::Task<TaskDialogPage>& work) const;

    ButtonHandler onButton_;
    HWND owner_;
    TextLookup texts_;
    TaskDialogPage page_;
    std::optional<std::wstring> lastLive_;
    std::optional<Core::Threading::Task<TaskDialogPage>> work_;
    std::exception_ptr error_;
    std::int32_t radio_ = 0;
    bool checked_ = false;
    bool progressSwitched_ = false;
    LONG_PTR handle_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

}  // namespace Veltrane::Native::Windowing
