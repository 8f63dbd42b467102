/*
 * Plays a queued script of steps against a live Task Dialog and records what its window showed.
 * The builder methods append steps; PageShown opens a record for each page and starts a window
 * timer, whose ticks first refresh the newest record from the child controls and then run steps
 * until one has to wait. The vectors pages_, contentControl_ and radiosSeen_ grow together and
 * share one index. The mutex is recursive because steps run with it held and may call back into
 * the driver. A failure drops the rest of the script and ends the dialog.
 */
#include "drivers/TaskDialogDriver.h"

#include <commctrl.h>

#include <ostream>
#include <string_view>

#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {

using Native::Windowing::TaskDialogPage;

namespace {

// SetTimer and both KillTimer calls must use the same id, or the timer outlives the driver.
constexpr UINT_PTR DriverTimerId = 0x4B44;
constexpr UINT TickMs = 50;
// Counted for one step at a time, from the first tick that tries it, so a script of three slow
// steps may take about three times as long.
constexpr unsigned long long StepTimeoutMs = 30000;
// EndDialog result of a dialog the driver gave up on.
constexpr int DriverEnded = 0x7357;

// A timer callback gets no user pointer, so OnTick finds its driver here.
TaskDialogDriver* activeDriver = nullptr;

// The buffer has room for the terminating null and is then cut to the count really copied; a
// failed read gives an empty string.
std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return text;
}

// The zeroed buffer makes a failed call yield an empty name, which matches no class.
std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// The dialog's direct children of one class, in the platform's order.
std::vector<HWND> Children(HWND dialog, std::wstring_view className) {
    std::vector<HWND> found;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (ClassOf(child) == className) found.push_back(child);
    return found;
}

// True only when all bits of the style are set, not just some of them.
bool HasStyle(HWND window, LONG style) { return (::GetWindowLongW(window, GWL_STYLE) & style) == style; }

// The Unix path of a Windows path under Wine; drive Z: is the root.
std::wstring UnixPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // Looked up at run time because only Wine exports it; elsewhere the pointer is null and the
    // conversion below is used.
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix) {
        if (char* unix = toUnix(path.c_str())) {
            // With length -1 the count includes the terminating null: "/tmp/a" gives n = 7 and a
            // string of 6 characters.
            const int n = ::MultiByteToWideChar(CP_UTF8, 0, unix, -1, nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
            if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, unix, -1, wide.data(), n);
            ::HeapFree(::GetProcessHeap(), 0, unix);
            return wide;
        }
    }
    // Z:\tmp\a.png becomes /tmp/a.png; a path on another drive keeps its letter and only has its
    // slashes turned.
    std::wstring unix = path.size() > 2 && (path[0] == L'Z' || path[0] == L'z') && path[1] == L':' ? path.substr(2) : path;
    for (auto& c : unix)
        if (c == L'\\') c = L'/';
    return unix;
}

}  // namespace

// One entry of the script. The kind decides which fields count: text is a page's main instruction
// or a screenshot's path, id a button or radio, flag the wanted check state.
struct TaskDialogDriver::Step {
    enum class Kind { OnPage, When, Click, Radio, Check, Escape, Close, Screenshot, Call };
    Kind kind;
    std::wstring text;
    Condition condition;
    std::int32_t id = 0;
    bool flag = false;
    std::function<void()> action;
    // Progress of a screenshot: 0 before the dialog is moved, 1 once it is placed, 2 once the
    // capture was started. It is kept here because the step spans several ticks.
    int phase = 0;

    std::wstring Describe() const {
        switch (kind) {
            case Kind::OnPage: return L"wait for the page \"" + text + L"\"";
            case Kind::When: return L"wait for a condition on the page";
            case Kind::Click: return L"click " + std::to_wstring(id);
            case Kind::Radio: return L"radio " + std::to_wstring(id);
            case Kind::Check: return flag ? L"check" : L"uncheck";
            case Kind::Escape: return L"escape";
            case Kind::Close: return L"close box";
            case Kind::Screenshot: return L"screenshot " + text;
            case Kind::Call: return L"call";
        }
        return L"?";
    }
};

// The pointer leads into Buttons, so it dies with the record. Pages() returns copies: keep the
// copy in a variable before calling this on one of its elements.
const DialogButtonRecord* DialogPageRecord::FindButton(std::int32_t id) const {
    for (const auto& button : Buttons)
        if (button.Id == id) return &button;
    return nullptr;
}

void PrintTo(const DialogButtonRecord& button, std::ostream* out) {
    *out << Core::WideToUtf8(std::to_wstring(button.Id) + L":" + button.Text + (button.Enabled ? L"" : L" (disabled)"));
}

void PrintTo(const DialogRadioRecord& radio, std::ostream* out) {
    *out << Core::WideToUtf8(std::to_wstring(radio.Id) + L":" + radio.Text + (radio.Checked ? L" (selected)" : L""));
}

// Expanded, Footer and IgnoredClicks are not printed, and ContentSeen appears only as a count.
std::wstring DialogPageRecord::ToString() const {
    std::wstring text = L"Page { Title = " + Title + L", MainInstruction = " + MainInstruction + L", Content = " + Content;
    text += L", Buttons = [";
    for (const auto& b : Buttons) text += std::to_wstring(b.Id) + L":" + b.Text + (b.Enabled ? L" " : L" (disabled) ");
    text += L"], Radios = [";
    for (const auto& r : Radios) text += std::to_wstring(r.Id) + L":" + r.Text + (r.Checked ? L" (selected) " : L" ");
    text += L"], Checkbox = " + (Checkbox ? *Checkbox + (Checked ? L" (checked)" : L"") : std::wstring(L"none"));
    text += L", Marquee = " + std::wstring(Marquee ? L"true" : L"false") + L", ProgressSeen = [";
    for (int p : ProgressSeen) text += std::to_wstring(p) + L" ";
    text += L"], ContentSeen = " + std::to_wstring(ContentSeen.size()) + L" texts }";
    return text;
}

// scope_ is the last member, so it is built after the state the observer callbacks use and
// destroyed before it.
TaskDialogDriver::TaskDialogDriver() : scope_(this) { activeDriver = this; }

// The dialog may outlive the driver, so its timer is stopped here; with activeDriver cleared, a
// late tick returns at once.
TaskDialogDriver::~TaskDialogDriver() {
    if (timerWindow_ && ::IsWindow(timerWindow_)) ::KillTimer(timerWindow_, DriverTimerId);
    if (activeDriver == this) activeDriver = nullptr;
}

// Each step has its own allocation, so the reference RunStep holds stays valid when a Call action
// appends steps and the vector grows. Tick's loop reads the size anew and runs them too.
TaskDialogDriver& TaskDialogDriver::Add(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::make_unique<Step>(std::move(step)));
    return *this;
}

TaskDialogDriver& TaskDialogDriver::OnPage(std::wstring mainInstruction) {
    return Add(Step{Step::Kind::OnPage, std::move(mainInstruction)});
}
TaskDialogDriver& TaskDialogDriver::When(Condition condition) {
    Step step{Step::Kind::When};
    step.condition = std::move(condition);
    return Add(std::move(step));
}
TaskDialogDriver& TaskDialogDriver::Click(std::int32_t buttonId) {
    Step step{Step::Kind::Click};
    step.id = buttonId;
    return Add(std::move(step));
}
TaskDialogDriver& TaskDialogDriver::Radio(std::int32_t radioId) {
    Step step{Step::Kind::Radio};
    step.id = radioId;
    return Add(std::move(step));
}
TaskDialogDriver& TaskDialogDriver::Check(bool checked) {
    Step step{Step::Kind::Check};
    step.flag = checked;
    return Add(std::move(step));
}
TaskDialogDriver& TaskDialogDriver::PressEscape() { return Add(Step{Step::Kind::Escape}); }
TaskDialogDriver& TaskDialogDriver::CloseBox() { return Add(Step{Step::Kind::Close}); }
TaskDialogDriver& TaskDialogDriver::Screenshot(std::wstring path) {
    return Add(Step{Step::Kind::Screenshot, std::move(path)});
}
TaskDialogDriver& TaskDialogDriver::Call(std::function<void()> action) {
    Step step{Step::Kind::Call};
    step.action = std::move(action);
    return Add(std::move(step));
}

std::vector<DialogPageRecord> TaskDialogDriver::Pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

std::vector<std::wstring> TaskDialogDriver::Problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

// Problems() and Pages() lock separately, so while the dialog still runs the two halves may come
// from different moments.
std::wstring TaskDialogDriver::Report() const {
    std::wstring all;
    for (const auto& problem : Problems()) all += problem + L"\n";
    for (const auto& page : Pages()) all += page.ToString() + L"\n";
    return all;
}

// Also true for an empty script and after Fail, which moves next_ to the end; look at Problems()
// to tell these apart.
bool TaskDialogDriver::Finished() const {
    std::lock_guard lock(mutex_);
    return next_ == steps_.size();
}

std::wstring TaskDialogDriver::ScreenshotFolder() {
    const std::wstring folder = Core::Paths::Combine(Core::Paths::Parent(BinDir()), L"screenshots");
    Core::Files::CreateDirectories(folder);
    return folder;
}

// Fills the record from the engine's page first, then lets LookAtWindow replace what the real
// controls can tell.
void TaskDialogDriver::PageShown(HWND dialog, const TaskDialogPage& page) {
    std::lock_guard lock(mutex_);
    DialogPageRecord record;
    record.Title = page.Title;
    record.MainInstruction = page.MainInstruction;
    record.Content = page.Content;
    record.Expanded = page.Expanded;
    record.Footer = page.Footer;
    for (const auto& b : page.Buttons) record.Buttons.push_back({b.Id, b.Text, true});
    if (page.Radios)
        for (const auto& r : *page.Radios) record.Radios.push_back({r.Id, r.Text, false});
    record.Checkbox = page.Checkbox;
    record.Checked = page.Checkbox && page.CheckboxDefault;
    record.Marquee = page.Marquee;
    pages_.push_back(std::move(record));
    // Both entries must exist before LookAtWindow runs, as it reads them at the record's index.
    contentControl_.push_back(-1);
    radiosSeen_.push_back(false);
    LookAtWindow(dialog, pages_.back(), true);
    // Pages shown in the same window share one timer; only another window gets a new one.
    if (timerWindow_ != dialog) {
        timerWindow_ = dialog;
        ::SetTimer(dialog, DriverTimerId, TickMs, &TaskDialogDriver::OnTick);
    }
}

// Only ignored clicks are kept, on the newest page's record.
void TaskDialogDriver::ButtonClicked(HWND, std::int32_t buttonId, bool ignored) {
    std::lock_guard lock(mutex_);
    if (ignored && !pages_.empty()) pages_.back().IgnoredClicks.push_back(buttonId);
}

void CALLBACK TaskDialogDriver::OnTick(HWND dialog, UINT, UINT_PTR, DWORD) noexcept {
    if (!activeDriver) return;
    // An exception must not escape into the window's message dispatch. One thrown by a When
    // condition or a Call action becomes a reported problem and ends the dialog.
    try {
        activeDriver->Tick(dialog);
    } catch (...) {
        activeDriver->Fail(dialog, L"the driver failed");
    }
}

void TaskDialogDriver::LookAtWindow(HWND dialog, DialogPageRecord& record, bool first) {
    // The record must be an element of pages_ itself; for a copy this subtraction would be
    // meaningless.
    const std::size_t index = static_cast<std::size_t>(&record - pages_.data());
    record.Title = WindowText(dialog);
    for (auto& button : record.Buttons) {
        if (HWND control = ::GetDlgItem(dialog, button.Id)) {
            button.Enabled = ::IsWindowEnabled(control) != FALSE;
            if (first) button.Text = WindowText(control);
        }
    }
    // The platform selects the first radio only after the page's creation,
    // so the selection is read at the first tick.
    if (!first && !radiosSeen_[index]) {
        // Read once, so a later Radio step does not overwrite the selection the page appeared
        // with.
        radiosSeen_[index] = true;
        for (auto& radio : record.Radios)
            if (HWND control = ::GetDlgItem(dialog, radio.Id))
                radio.Checked = ::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    if (record.Checkbox) {
        // The check box is found by its caption, which must equal the page's text exactly.
        for (HWND control : Children(dialog, L"Button"))
            if (WindowText(control) == *record.Checkbox)
                record.Checked = ::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    for (HWND bar : Children(dialog, L"msctls_progress32")) {
        if (!HasStyle(bar, WS_VISIBLE)) continue;
        const bool marquee = HasStyle(bar, PBS_MARQUEE);
        if (first) record.Marquee = marquee;
        // Sampled once a tick: readings of 0, 0, 40, 40, 100 are stored as 0, 40, 100, and a
        // position that comes and goes between ticks is not seen.
        if (!marquee) {
            const int position = static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0));
            if (record.ProgressSeen.empty() || record.ProgressSeen.back() != position)
                record.ProgressSeen.push_back(position);
        }
    }
    const std::vector<HWND> statics = Children(dialog, L"Static");
    int& control = contentControl_[index];
    // The control is recognised by the page's original text and then remembered by index, because
    // a live update changes the text. Until a match is found, each look tries again; among equal
    // texts the last one wins.
    if (control < 0) {
        for (std::size_t i = 0; i < statics.size(); ++i)
            if (WindowText(statics[i]) == record.Content) control = static_cast<int>(i);
    }
    if (control >= 0 && static_cast<std::size_t>(control) < statics.size()) {
        const std::wstring shown = WindowText(statics[static_cast<std::size_t>(control)]);
        if (record.ContentSeen.empty() || record.ContentSeen.back() != shown) record.ContentSeen.push_back(shown);
    }
}

void TaskDialogDriver::Tick(HWND dialog) {
    std::lock_guard lock(mutex_);
    // Drops ticks of an earlier dialog's window once a newer one has taken over.
    if (pages_.empty() || dialog != timerWindow_) return;
    // Refreshed before the steps run, so a When condition judges the window as it is now.
    LookAtWindow(dialog, pages_.back(), false);
    const unsigned long long now = ::GetTickCount64();
    // Waiting steps that already hold are passed within one tick, an action ends it. For OnPage,
    // When, Click, Click with both waits met, this tick runs the first three and the next tick the
    // last.
    while (next_ < steps_.size()) {
        Step& step = *steps_[next_];
        // Zero means that the current step has not been tried yet.
        if (stepStarted_ == 0) stepStarted_ = now;
        if (!RunStep(dialog, step)) {
            if (now - stepStarted_ > StepTimeoutMs) Fail(dialog, L"timed out: " + step.Describe());
            return;
        }
        ++next_;
        stepStarted_ = 0;
        // Let the dialog take an action in before the next step looks at it.
        if (step.kind != Step::Kind::OnPage && step.kind != Step::Kind::When) return;
    }
    // The last step reset the clock, so the wait for the dialog to close gets a full time limit of
    // its own.
    if (stepStarted_ == 0) stepStarted_ = now;
    if (now - stepStarted_ > StepTimeoutMs) Fail(dialog, L"the dialog stayed open after the script ended");
}

bool TaskDialogDriver::RunStep(HWND dialog, Step& step) {
    switch (step.kind) {
        case Step::Kind::OnPage:
            // With pages A, B, A, a first OnPage(A) that matched index 0 sets matchedPage_ to 1; a
            // second one skips B and matches index 2 once that page is the newest.
            for (std::size_t i = matchedPage_; i < pages_.size(); ++i) {
                if (pages_[i].MainInstruction == step.text) {
                    // Only the page on screen now counts as reached.
                    if (i + 1 != pages_.size()) continue;
                    matchedPage_ = i + 1;
                    return true;
                }
            }
            return false;
        case Step::Kind::When:
            // Tick returns early when there are no pages, so back() is valid here.
            return step.condition(pages_.back());
        // Posted, not sent: the dialog handles the click after the tick has returned and released
        // the lock. The step is done once posted, whether or not the button reacts.
        case Step::Kind::Click:
            ::PostMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(step.id), 0);
            return true;
        case Step::Kind::Radio:
            // TDM_CLICK_RADIO_BUTTON does not change the selection under Wine;
            // the button's own notification does.
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(step.id, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(dialog, step.id)));
            return true;
        case Step::Kind::Check:
            ::SendMessageW(dialog, TDM_CLICK_VERIFICATION, step.flag ? TRUE : FALSE, FALSE);
            return true;
        case Step::Kind::Escape:
            ::PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
            return true;
        case Step::Kind::Close:
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
            return true;
        case Step::Kind::Call:
            // Runs with the lock held. The action may call the driver itself, but must not wait
            // for another thread that does.
            step.action();
            return true;
        case Step::Kind::Screenshot: {
            // Returning false keeps this step current over several ticks, all under one time
            // limit. The old file has to go first, since the last phase takes the file's existence
            // as proof of success.
            if (step.phase == 0) {
                // Other tests' dialogs open in the middle of the shared
                // screen: take this one to the corner, on top, and let it
                // paint before the capture.
                step.phase = 1;
                ::DeleteFileW(step.text.c_str());
                ::SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
                ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                return false;
            }
            if (step.phase == 1) {
                step.phase = 2;
                RECT r{};
                ::GetWindowRect(dialog, &r);
                // Width x height + left + top: a 420 by 260 window in the corner gives
                // 420x260+0+0.
                const std::wstring crop = std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top) +
                                          L"+" + std::to_wstring(r.left) + L"+" + std::to_wstring(r.top);
                // The file appears whole or not at all: written aside, then moved.
                const std::wstring script =
                    L"import -window root -crop \"$1\" +repage \"$2.part.png\" && mv \"$2.part.png\" \"$2\"";
                // After the script, sh takes its words as $0, $1 and $2: here "sh", the crop and
                // the target path. The path is thus passed as an argument and not pasted into the
                // script.
                std::wstring command = L"sh -c " + QuoteArgument(script) + L" sh " + crop + L" " +
                                       QuoteArgument(UnixPath(step.text));
                // Wine gives no handle of a Linux child to wait on: the file tells.
                if (!StartLinuxProgram(L"Z:\\bin\\sh", command))
                    Fail(dialog, L"could not start the screenshot: " + std::to_wstring(::GetLastError()));
                return false;
            }
            // Asked again at each tick; if the capture fails, the file never appears and the step
            // times out.
            return Core::Files::FileExists(step.text);
        }
    }
    return false;
}

// Called both with the lock held, from Tick, and without it, from OnTick.
void TaskDialogDriver::Fail(HWND dialog, std::wstring problem) {
    std::lock_guard lock(mutex_);
    problems_.push_back(std::move(problem));
    next_ = steps_.size();
    stepStarted_ = 0;
    ::KillTimer(dialog, DriverTimerId);
    ::EndDialog(dialog, DriverEnded);
}

}  // namespace Veltrane::Tests
