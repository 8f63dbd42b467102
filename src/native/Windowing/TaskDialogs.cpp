#include "native/Windowing/TaskDialogs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/Common/Errors.h"
#include "core/Common/Win32Error.h"
#include "core/Text/Tx.h"
#include "core/Threading/StaThread.h"
#include "native/Windowing/TaskDialogHooks.h"

namespace Veltrane::Native::Windowing {

using Core::Threading::Task;

namespace {

// Equals the platform's IDCANCEL, which Escape and the close box report, so a dialog that could
// not be shown looks to the caller like a cancelled one.
constexpr int CancelId = 2;

// The live run states by handle, so that a callback with a stale or foreign
// reference finds nothing instead of freed memory.
class RunStateHandles {
public:
    static LONG_PTR Add(TaskDialogs::RunState* state) {
        std::lock_guard lock(mutex_);
        // Handles count up and are not reused, so an old one cannot reach a newer state. None is
        // 0, which Dispose relies on as its mark for a released handle.
        const LONG_PTR handle = next_++;
        states_.emplace(handle, state);
        return handle;
    }
    static void Remove(LONG_PTR handle) noexcept {
        std::lock_guard lock(mutex_);
        states_.erase(handle);
    }
    static TaskDialogs::RunState* Find(LONG_PTR handle) noexcept {
        std::lock_guard lock(mutex_);
        const auto it = states_.find(handle);
        return it == states_.end() ? nullptr : it->second;
    }

private:
    // Dialogs on different threads share this map, as ShowAsync and Run may overlap with other
    // runs, so each access takes the lock.
    static inline std::mutex mutex_;
    static inline LONG_PTR next_ = 0x4B53;
    static inline std::unordered_map<LONG_PTR, TaskDialogs::RunState*> states_;
};

// Wraps the window handle for the length of one callback; it does not own the window.
class DialogWindow final : public ITaskDialogWindow {
public:
    explicit DialogWindow(HWND hwnd) noexcept : hwnd_(hwnd) {}
    HWND Handle() const noexcept override { return hwnd_; }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) override {
        return ::SendMessageW(hwnd_, message, wParam, lParam);
    }
    void End(int result) noexcept override { ::EndDialog(hwnd_, result); }

private:
    HWND hwnd_;
};

// Observers are test drivers: whatever they raise must not change the run.
template <typename F>
void TellObserver(F tell) noexcept {
    if (ITaskDialogObserver* observer = TaskDialogObserver::Current()) {
        try {
            tell(*observer);
        } catch (...) {
        }
    }
}

// Rethrows the error to read its message from the current exception. The pointer must not be null;
// both callers check that an error exists first.
std::wstring MessageOfError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return Core::DescribeCurrentException().Message;
    }
}

}  // namespace

std::wstring TaskDialogs::DefaultText(std::wstring_view key) { return Core::Text::Tx::Get(key); }

// ---- RunState ----

TaskDialogs::RunState::RunState(ButtonHandler onButton, HWND owner, TextLookup texts)
    : onButton_(std::move(onButton)), owner_(owner), texts_(std::move(texts)) {
    handle_ = RunStateHandles::Add(this);
}

TaskDialogs::RunState::~RunState() { Dispose(); }

// May be called more than once: the handle is set to 0 after the first release. The handle goes
// before the blocks, so a late callback finds no state rather than one whose memory is gone.
void TaskDialogs::RunState::Dispose() noexcept {
    if (handle_ != 0) RunStateHandles::Remove(handle_);
    handle_ = 0;
    blocks_.clear();
}

// Each block is a separate allocation, so growth of the vector moves only the owning pointers and
// the addresses given to the platform stay valid. A request for 0 bytes still gets one byte.
void* TaskDialogs::RunState::Alloc(std::size_t bytes) {
    // Value-initialised, so zeroed; throws std::bad_alloc when out of memory.
    blocks_.push_back(std::make_unique<std::byte[]>(std::max<std::size_t>(bytes, 1)));
    return blocks_.back().get();
}

const wchar_t* TaskDialogs::RunState::Str(std::wstring_view text) {
    // One extra character is reserved and never written; the zeroed block supplies the terminating
    // NUL. For "OK" that is room for 3 characters, of which 2 are copied.
    auto* copy = static_cast<wchar_t*>(Alloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    return copy;
}

// Replaces the current page and its work, then describes them in a new configuration. Blocks of
// earlier pages are kept, since the platform may still read them until the navigation is done.
const TASKDIALOGCONFIG* TaskDialogs::RunState::Build(const TaskDialogPage& page, std::optional<Task<TaskDialogPage>> work) {
    page_ = page;
    checked_ = page.CheckboxDefault;
    const bool hasRadios = page.Radios && !page.Radios->empty();
    // An empty radio list counts as none. With radio ids 10 and 11 and RadioDefault 0 the result
    // is 10, so the handler gets a real id even if the user never touches the radio buttons.
    radio_ = !hasRadios ? 0 : (page.RadioDefault != 0 ? page.RadioDefault : page.Radios->front().Id);
    work_ = std::move(work);
    // Forgetting the last live text and the progress switch makes the new page send its first live
    // text and leave marquee mode again, even if the previous page had done both.
    lastLive_.reset();
    progressSwitched_ = false;

    auto* config = static_cast<TASKDIALOGCONFIG*>(Alloc(sizeof(TASKDIALOGCONFIG)));
    config->cbSize = sizeof(TASKDIALOGCONFIG);
    config->hwndParent = owner_;

    // Work gives the page a timer and takes away Escape and the close box.
    TASKDIALOG_FLAGS flags = TDF_SIZE_TO_CONTENT;
    // Reads the member, not the parameter, which has been moved from by now.
    flags |= work_ ? TDF_CALLBACK_TIMER : TDF_ALLOW_DIALOG_CANCELLATION;
    if (page.Marquee) flags |= TDF_SHOW_MARQUEE_PROGRESS_BAR;
    if (page.Expanded) flags |= TDF_EXPANDED_BY_DEFAULT;
    if (page.Checkbox && page.CheckboxDefault) flags |= TDF_VERIFICATION_FLAG_CHECKED;
    config->dwFlags = flags;

    config->pszWindowTitle = Str(page.Title);
    config->pszMainInstruction = Str(page.MainInstruction);
    config->pszContent = Str(page.Content);
    if (page.Expanded) config->pszExpandedInformation = Str(*page.Expanded);
    if (page.Footer) config->pszFooter = Str(*page.Footer);
    if (page.Checkbox) config->pszVerificationText = Str(*page.Checkbox);

    const auto buttonArray = [this](const std::vector<TaskDialogButton>& list) {
        auto* array = static_cast<TASKDIALOG_BUTTON*>(Alloc(std::max<std::size_t>(list.size(), 1) * sizeof(TASKDIALOG_BUTTON)));
        for (std::size_t i = 0; i < list.size(); ++i) {
            array[i].nButtonID = list[i].Id;
            array[i].pszButtonText = Str(list[i].Text);
        }
        return array;
    };
    // With no custom buttons the fields stay zero and the platform shows its own OK button.
    if (!page.Buttons.empty()) {
        config->pButtons = buttonArray(page.Buttons);
        config->cButtons = static_cast<UINT>(page.Buttons.size());
        config->nDefaultButton = page.DefaultButton.value_or(page.Buttons.front().Id);
    }
    if (hasRadios) {
        config->pRadioButtons = buttonArray(*page.Radios);
        config->cRadioButtons = static_cast<UINT>(page.Radios->size());
    }
    config->nDefaultRadioButton = radio_;

    config->pfCallback = &TaskDialogs::Callback;
    // The handle travels as reference data instead of a pointer to this state, so Callback can
    // check it before use.
    config->lpCallbackData = handle_;
    return config;
}

// Nothing may be thrown through the platform's callback frames, so an exception is stored here and
// Run raises it after the dialog has closed.
HRESULT TaskDialogs::RunState::Notify(ITaskDialogWindow& dialog, UINT notification, WPARAM wParam, LPARAM) noexcept {
    if (error_) {
        // The dialog is ending with the stored error: nothing of the page
        // runs again. Ending once more covers a platform that let the first
        // end pass.
        if (notification == TDN_TIMER) dialog.End(CancelId);
        return S_OK;
    }
    try {
        switch (notification) {
            case TDN_CREATED:
            case TDN_NAVIGATED:
                OnShown(dialog);
                return S_OK;
            case TDN_BUTTON_CLICKED:
                return OnButton(dialog, static_cast<std::int32_t>(wParam));
            case TDN_RADIO_BUTTON_CLICKED:
                // Tracked here because the handler needs the choice while the dialog is still
                // open, before the platform call returns any value.
                radio_ = static_cast<std::int32_t>(wParam);
                return S_OK;
            case TDN_VERIFICATION_CLICKED:
                checked_ = wParam != 0;
                return S_OK;
            case TDN_TIMER:
                OnTimer(dialog);
                return S_OK;
            default:
                return S_OK;
        }
    } catch (...) {
        if (!error_) error_ = std::current_exception();
        // A posted close does not end a page with work (it cannot be
        // cancelled), so end the dialog here, at once.
        dialog.End(CancelId);
        return S_OK;
    }
}

void TaskDialogs::RunState::OnShown(ITaskDialogWindow& dialog) {
    if (page_.Marquee) dialog.Send(TDM_SET_PROGRESS_BAR_MARQUEE, TRUE, 0);
    // Runs again after each navigation, when page_ and work_ already describe the new page. The
    // buttons of the page that replaces the work are not disabled, as it is built without work.
    if (work_) {
        for (const auto& button : page_.Buttons) dialog.Send(TDM_ENABLE_BUTTON, static_cast<WPARAM>(button.Id), FALSE);
    }
    TellObserver([&](ITaskDialogObserver& o) { o.PageShown(dialog.Handle(), page_); });
}

HRESULT TaskDialogs::RunState::OnButton(ITaskDialogWindow& dialog, std::int32_t id) {
    // Until the timer has shown the work's page, a click (also Escape or the
    // close box) is ignored; the platform delivers it even for a disabled
    // button.
    if (work_) {
        TellObserver([&](ITaskDialogObserver& o) { o.ButtonClicked(dialog.Handle(), id, true); });
        // S_FALSE keeps the dialog open; S_OK lets the platform close it with the clicked button.
        return S_FALSE;
    }
    TellObserver([&](ITaskDialogObserver& o) { o.ButtonClicked(dialog.Handle(), id, false); });
    std::optional<TaskDialogNext> next = onButton_(page_, TaskDialogResult{id, checked_, radio_});
    if (!next) return S_OK;
    // Then becomes the work of the new page. Without it the new page's buttons work at once and a
    // click comes back to the same handler.
    TaskDialogs::Navigate(dialog, *this, next->Page, std::move(next->Then));
    return S_FALSE;
}

void TaskDialogs::RunState::OnTimer(ITaskDialogWindow& dialog) {
    // The platform keeps the timer after navigating to a page without work.
    if (!work_) return;
    if (!work_->IsFinished()) {
        UpdateLive(dialog);
        return;
    }
    // A copy is taken because Navigate clears work_ through Build while the dialog is still being
    // switched.
    const Task<TaskDialogPage> work = *work_;
    TaskDialogPage next = work.IsCompleted() ? work.Get() : FailurePage(work);
    TaskDialogs::Navigate(dialog, *this, next, std::nullopt);
}

// Starts from a copy of the current page, so the title stays, and removes what belonged to the
// work. The single close button has id 2, and clicking it still goes through the handler like any
// other click.
TaskDialogPage TaskDialogs::RunState::FailurePage(const Task<TaskDialogPage>& work) const {
    TaskDialogPage page = page_;
    page.MainInstruction = texts_(L"nat.dialog.unexpected");
    page.Content = work.IsFaulted() ? MessageOfError(work.Error()) : texts_(L"nat.dialog.cancelled");
    page.Expanded.reset();
    page.Footer.reset();
    page.Buttons = {TaskDialogButton{CancelId, texts_(L"nat.dialog.close")}};
    page.Checkbox.reset();
    page.Marquee = false;
    page.Radios.reset();
    page.Live = {};
    return page;
}

// A live function that returns none leaves the text and the progress as they are.
void TaskDialogs::RunState::UpdateLive(ITaskDialogWindow& dialog) {
    if (!page_.Live) return;
    const std::optional<TaskDialogLive> live = page_.Live();
    if (!live) return;
    // Sends the text only when it changed. Each text sent takes a block that stays until the run
    // state goes, so repeating an equal one on every tick would grow memory for nothing.
    if (!lastLive_ || *lastLive_ != live->Text) {
        lastLive_ = live->Text;
        dialog.Send(TDM_SET_ELEMENT_TEXT, TDE_CONTENT, reinterpret_cast<LPARAM>(Str(live->Text)));
    }
    if (live->Percent) {
        // The platform ignores a position while the marquee runs.
        if (!progressSwitched_) {
            dialog.Send(TDM_SET_MARQUEE_PROGRESS_BAR, FALSE, 0);
            progressSwitched_ = true;
        }
        // Out-of-range values are clamped: 130 is sent as 100 and -5 as 0.
        dialog.Send(TDM_SET_PROGRESS_BAR_POS, static_cast<WPARAM>(std::clamp(*live->Percent, 0, 100)), 0);
    }
}

// ---- TaskDialogs ----

void TaskDialogs::Navigate(ITaskDialogWindow& dialog, RunState& state, const TaskDialogPage& page,
                           std::optional<Task<TaskDialogPage>> work) {
    // Build must come first: the navigation raises TDN_NAVIGATED, and OnShown then reads the new
    // page and work from the state.
    const TASKDIALOGCONFIG* config = state.Build(page, std::move(work));
    dialog.Send(TDM_NAVIGATE_PAGE, 0, reinterpret_cast<LPARAM>(config));
}

HRESULT CALLBACK TaskDialogs::Callback(HWND dialog, UINT notification, WPARAM wParam, LPARAM lParam,
                                       LONG_PTR reference) noexcept {
    RunState* state = RunStateHandles::Find(reference);
    if (!state) return S_OK;
    DialogWindow window(dialog);
    return state->Notify(window, notification, wParam, lParam);
}

TaskDialogResult TaskDialogs::Run(const std::optional<TaskDialogPage>& first, ButtonHandler onButton, HWND owner) {
    if (!first) throw Core::ArgumentNullError(L"first");
    if (!onButton) throw Core::ArgumentNullError(L"onButton");
    RunState state(std::move(onButton), owner);
    const TASKDIALOGCONFIG* config = state.Build(*first, std::nullopt);
    const TaskDialogIndirectFunction show = TaskDialogApi::Current();
    if (!show) return TaskDialogResult{CancelId, false, 0};

    int button = CancelId;
    BOOL checked = FALSE;
    const HRESULT hr = show(config, &button, nullptr, &checked);
    // Checked before the call's own result, because a dialog ended after an error returns button 2
    // and would otherwise pass for a normal cancel.
    if (state.Error()) {
        throw Core::InvalidOperationError(L"TaskDialog callback failed: " + MessageOfError(state.Error()), 0,
                                          state.Error());
    }
    if (FAILED(hr)) return TaskDialogResult{CancelId, false, 0};
    return TaskDialogResult{button, checked != FALSE, 0};
}

TaskDialogResult TaskDialogs::Show(const std::optional<TaskDialogPage>& page, HWND owner) {
    return Run(page, [](const TaskDialogPage&, const TaskDialogResult&) { return std::optional<TaskDialogNext>(); },
               owner);
}

std::int32_t TaskDialogs::Show(HWND owner, const std::optional<Page>& page, NotShown notShown) {
    if (!page) throw Core::ArgumentNullError(L"page");
    // The texts are pinned, not copied: the call returns before the page goes.
    std::vector<TASKDIALOG_BUTTON> buttons(std::max<std::size_t>(page->Buttons.size(), 1));
    for (std::size_t i = 0; i < page->Buttons.size(); ++i) {
        buttons[i].nButtonID = page->Buttons[i].Id;
        buttons[i].pszButtonText = page->Buttons[i].Text.c_str();
    }
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(TASKDIALOGCONFIG);
    config.hwndParent = owner;
    config.dwFlags = TDF_SIZE_TO_CONTENT | TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = page->Title.c_str();
    config.pszMainInstruction = page->MainInstruction.c_str();
    config.pszContent = page->Content.c_str();
    config.pButtons = buttons.data();
    config.cButtons = static_cast<UINT>(page->Buttons.size());
    config.nDefaultButton = page->DefaultButton;

    const TaskDialogIndirectFunction show = TaskDialogApi::Current();
    const bool raises = notShown == NotShown::Raises;
    if (!show) {
        if (raises) throw Core::NotSupportedError(L"this system has no Task Dialogs (TaskDialogIndirect)");
        return CancelId;
    }
    int button = CancelId;
    const HRESULT hr = show(&config, &button, nullptr, nullptr);
    if (!raises) return FAILED(hr) ? CancelId : button;
    Core::ThrowIfFailed(hr, L"TaskDialogIndirect");
    if (button <= 0)
        throw Core::InvalidOperationError(L"TaskDialogIndirect showed no page (answer " + std::to_wstring(button) +
                                          L")");
    return button;
}

Task<std::int32_t> TaskDialogs::ShowAsync(HWND owner, std::optional<Page> page, NotShown notShown) {
    return Core::Threading::StartOnStaThread(
        L"Kestrin.TaskDialog", [owner, page = std::move(page), notShown] { return Show(owner, page, notShown); });
}

}  // namespace Veltrane::Native::Windowing
