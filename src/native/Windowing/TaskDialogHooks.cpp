#include "native/Windowing/TaskDialogHooks.h"

#include <atomic>

namespace Veltrane::Native::Windowing {

namespace {

// A separate flag is needed because null is itself a valid override.
std::atomic<bool> apiOverridden{false};
std::atomic<TaskDialogIndirectFunction> apiOverride{nullptr};
std::atomic<ITaskDialogObserver*> observer{nullptr};

}  // namespace

TaskDialogIndirectFunction TaskDialogApi::Platform() noexcept {
    static const TaskDialogIndirectFunction resolved = [] {
        // Loaded under the process's activation context, so the manifest's
        // Common Controls 6 is the one found (the side-by-side redirection
        // comes before the search), else System32's, never one from the
        // program's own folder; the module stays loaded.
        HMODULE module = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return TaskDialogIndirectFunction{};
        return reinterpret_cast<TaskDialogIndirectFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module, "TaskDialogIndirect")));
    }();
    return resolved;
}

TaskDialogIndirectFunction TaskDialogApi::Current() noexcept {
    if (apiOverridden.load()) return apiOverride.load();
    return Platform();
}

TaskDialogApi::ScopedOverride::ScopedOverride(TaskDialogIndirectFunction function) noexcept
    : hadOverride_(apiOverridden.load()), previous_(apiOverride.load()) {
    // The function is stored before the flag, so a reader that sees the first override's flag also
    // finds its function.
    apiOverride.store(function);
    apiOverridden.store(true);
}

TaskDialogApi::ScopedOverride::~ScopedOverride() {
    apiOverride.store(previous_);
    apiOverridden.store(hadOverride_);
}

ITaskDialogObserver* TaskDialogObserver::Current() noexcept { return observer.load(); }

// Only the pointer is held; the observer must outlive the scope.
TaskDialogObserver::Scoped::Scoped(ITaskDialogObserver* value) noexcept : previous_(observer.exchange(value)) {}

TaskDialogObserver::Scoped::~Scoped() { observer.store(previous_); }

}  // namespace Veltrane::Native::Windowing
