// Work on a new thread of its own in a single-threaded COM apartment, for
// the COM objects and windows that need one (shell links, dialogs shown from
// asynchronous code). The thread is named, initialises COM for itself and
// uninitialises it when that succeeded.
//
// The thread is detached: it never keeps the process from ending, and a
// caller that stops waiting on the task simply drops its result. Every error
// the work raises faults the task as it is (OperationCanceledError too), so
// Get raises the very same error object on the waiting thread.
// Callable from any thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/Threading/Task.h"

namespace Veltrane::Core::Threading {

namespace Detail {
// Starts the detached thread; body must not throw. Raises IoError when no
// thread can be started.
void StartStaThread(std::wstring name, std::function<void()> body);
}  // namespace Detail

template <typename F>
auto StartOnStaThread(std::wstring_view name, F work) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    TaskCompletionSource<R> source;
    Detail::StartStaThread(std::wstring(name), [source, work = std::move(work)]() mutable noexcept {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                source.TrySetResult();
            } else {
                source.TrySetResult(work());
            }
        } catch (...) {
            source.TrySetError(std::current_exception());
        }
    });
    return source.GetTask();
}

}  // namespace Veltrane::Core::Threading
