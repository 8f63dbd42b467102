// The records of a paged Task Dialog: the page, its live values, the result
// of a click and the handler's answer (navigate, optionally with background
// work).
//
// Plain values, copied with members changed; equality is member-wise (the
// live function and the task compare by identity). Built on any thread; the
// live function is called on the dialog's thread while other threads run the
// work, so it reads only values that are safe to read across threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/Threading/Task.h"

namespace Veltrane::Native::Windowing {

// A button or radio button: its id and its text.
struct TaskDialogButton {
    std::int32_t Id = 0;
    std::wstring Text;

    bool operator==(const TaskDialogButton&) const = default;
    std::wstring ToString() const;
};

struct TaskDialogLive {
    // The current content text.
    std::wstring Text;
    // Progress in percent, none for no progress.
    std::optional<std::int32_t> Percent;

    bool operator==(const TaskDialogLive&) const = default;
    std::wstring ToString() const;
};

// The page's live function, or none. Copies share the function and compare
// equal.
class TaskDialogLiveFunction {
public:
    using Function = std::function<std::optional<TaskDialogLive>()>;

    TaskDialogLiveFunction() noexcept = default;
    TaskDialogLiveFunction(Function function)
        : function_(function ? std::make_shared<const Function>(std::move(function)) : nullptr) {}
    // Any callable that gives live values.
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TaskDialogLiveFunction> &&
                                                      !std::is_same_v<std::decay_t<F>, Function> &&
                                                      std::is_invocable_r_v<std::optional<TaskDialogLive>, F&>>>
    TaskDialogLiveFunction(F function) : TaskDialogLiveFunction(Function(std::move(function))) {}

    explicit operator bool() const noexcept { return function_ != nullptr; }
    // REQUIRES: a function is set.
    std::optional<TaskDialogLive> operator()() const { return (*function_)(); }

    bool operator==(const TaskDialogLiveFunction&) const = default;

private:
    std::shared_ptr<const Function> function_;
};

struct TaskDialogPage {
    std::wstring Title;
    std::wstring MainInstruction;
    std::wstring Content;
    // Extra information, shown expanded from the start.
    std::optional<std::wstring> Expanded;
    std::optional<std::wstring> Footer;
    // Custom buttons in display order; may be empty.
    std::vector<TaskDialogButton> Buttons;
    // The check box's text; no check box when none.
    std::optional<std::wstring> Checkbox;
    bool CheckboxDefault = false;
    bool Marquee = false;
    // None means the first button.
    std::optional<std::int32_t> DefaultButton;
    std::optional<std::vector<TaskDialogButton>> Radios;
    // 0 means the first radio button.
    std::int32_t RadioDefault = 0;
    // Called on the dialog's timer while the page's background work runs.
    TaskDialogLiveFunction Live;

    bool operator==(const TaskDialogPage&) const = default;
    std::wstring ToString() const;
};

struct TaskDialogResult {
    std::int32_t ButtonId = 0;
    // The check box state.
    bool Checked = false;
    // The selected radio button's id, 0 when there is none.
    std::int32_t Radio = 0;

    bool operator==(const TaskDialogResult&) const = default;
    std::wstring ToString() const;
};

struct TaskDialogNext {
    // The page to navigate to.
    TaskDialogPage Page;
    // Background work; when it ends, its page replaces the current one.
    std::optional<Core::Threading::Task<TaskDialogPage>> Then;

    bool operator==(const TaskDialogNext&) const = default;
    std::wstring ToString() const;
};

}  // namespace Veltrane::Native::Windowing
