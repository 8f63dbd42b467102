// The two process-wide hooks of the dialog engine.
//
// TaskDialogApi: the platform's TaskDialogIndirect, bound at run time from
// Common Controls (version 6 under the program's manifest). A system without
// it answers null, and every dialog then returns as if cancelled. Tests
// replace the function with a scoped override (null stands for a system
// without it).
//
// TaskDialogObserver: told of each page a paged dialog shows and of each
// click, on the dialog's thread. Empty by default; the product never sets it,
// only test drivers do. An observer must not raise errors (they are dropped).
//
// Overrides are process-wide and meant for one test at a time; they nest and
// restore the previous value when they end.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "native/Windowing/TaskDialogPage.h"

namespace Veltrane::Native::Windowing {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

class TaskDialogApi {
public:
    // The override when one is in force, else the platform's function (null
    // when the platform has none).
    static TaskDialogIndirectFunction Current() noexcept;
    // The platform's function, resolved once.
    static TaskDialogIndirectFunction Platform() noexcept;

    class ScopedOverride {
    public:
        explicit ScopedOverride(TaskDialogIndirectFunction function) noexcept;
        ~ScopedOverride();
        ScopedOverride(const ScopedOverride&) = delete;
        ScopedOverride& operator=(const ScopedOverride&) = delete;

    private:
        bool hadOverride_;
        TaskDialogIndirectFunction previous_;
    };
};

class ITaskDialogObserver {
public:
    virtual ~ITaskDialogObserver() = default;
    // After the engine handled the creation of a page or a navigation to it.
    virtual void PageShown(HWND dialog, const TaskDialogPage& page) = 0;
    // After the engine handled a click; ignored when the page's work runs.
    virtual void ButtonClicked(HWND dialog, std::int32_t buttonId, bool ignored) = 0;
};

class TaskDialogObserver {
public:
    static ITaskDialogObserver* Current() noexcept;

    class Scoped {
    public:
        explicit Scoped(ITaskDialogObserver* observer) noexcept;
        ~Scoped();
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        ITaskDialogObserver* previous_;
    };
};

}  // namespace Veltrane::Native::Windowing
