// The project's task: work that ends completed (with a value), faulted (with
// the error it raised) or cancelled, and that other threads wait on.
//
// StartTask runs work on the thread pool; a TaskCompletionSource finishes a task
// by hand; FromResult and FromError give one that has already ended. A task
// finishes exactly once. Continuations added with Then always run on a pool
// thread, never inline on the thread that finished the task nor on the one
// that added them. Tasks are handles to shared state: copies
// observe the same task, and equality is identity. Every member may be called
// from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Threading/Cancellation.h"
#include "core/Threading/ThreadPool.h"

namespace Veltrane::Core::Threading {

enum class TaskStatus { Running, Completed, Faulted, Cancelled };

constexpr std::wstring_view ToString(TaskStatus status) noexcept {
    switch (status) {
        case TaskStatus::Running: return L"Running";
        case TaskStatus::Completed: return L"Completed";
        case TaskStatus::Faulted: return L"Faulted";
        case TaskStatus::Cancelled: return L"Cancelled";
    }
    return L"?";
}

template <typename T>
class Task;
template <typename T>
class TaskCompletionSource;

namespace Detail {

template <typename T>
using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Queues a continuation; when the pool cannot take it, runs it here rather
// than lose it.
inline void Schedule(std::function<void()> continuation) noexcept {
    try {
        ThreadPool::Queue(continuation);
        return;
    } catch (...) {
    }
    try {
        continuation();
    } catch (...) {
    }
}

template <typename T>
class TaskState {
public:
    bool TryFinish(TaskStatus status, std::optional<TaskValue<T>> value, std::exception_ptr error) {
        std::vector<std::function<void()>> continuations;
        {
            std::lock_guard lock(mutex_);
            if (status_ != TaskStatus::Running) return false;
            status_ = status;
            value_ = std::move(value);
            error_ = std::move(error);
            continuations.swap(continuations_);
        }
        finished_.notify_all();
        for (auto& continuation : continuations) Schedule(std::move(continuation));
        return true;
    }

    TaskStatus Status() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

    void Wait() const {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return status_ != TaskStatus::Running; });
    }

    bool WaitFor(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return finished_.wait_for(lock, timeout, [&] { return status_ != TaskStatus::Running; });
    }

    void OnFinished(std::function<void()> continuation) {
        {
            std::lock_guard lock(mutex_);
            if (status_ == TaskStatus::Running) {
                continuations_.push_back(std::move(continuation));
                return;
            }
        }
        Schedule(std::move(continuation));
    }

    // REQUIRES: finished.
    const std::optional<TaskValue<T>>& Value() const noexcept { return value_; }
    std::exception_ptr Error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    TaskStatus status_ = TaskStatus::Running;
    std::optional<TaskValue<T>> value_;
    std::exception_ptr error_;
    std::vector<std::function<void()>> continuations_;
};

// Runs the work and finishes the source with its outcome: a cancellation
// error makes the task cancelled, any other error faulted.
template <typename R, typename F>
void Complete(TaskCompletionSource<R>& source, F& work) noexcept;

}  // namespace Detail

template <typename T>
class Task {
public:
    using ValueType = T;

    // No task at all; only Valid and comparison may be used.
    Task() noexcept = default;

    bool Valid() const noexcept { return state_ != nullptr; }
    TaskStatus Status() const { return state_->Status(); }
    // Finished in any of the three ways.
    bool IsFinished() const { return Status() != TaskStatus::Running; }
    bool IsCompleted() const { return Status() == TaskStatus::Completed; }
    bool IsFaulted() const { return Status() == TaskStatus::Faulted; }
    bool IsCancelled() const { return Status() == TaskStatus::Cancelled; }

    void Wait() const { state_->Wait(); }
    // False when the task is still running after the time-out.
    bool WaitFor(std::chrono::milliseconds timeout) const { return state_->WaitFor(timeout); }

    // Waits, then gives the value of a completed task, raises the work's own
    // error for a faulted one, and OperationCanceledError "A task was
    // canceled." for a cancelled one.
    T Get() const {
        state_->Wait();
        switch (state_->Status()) {
            case TaskStatus::Faulted: std::rethrow_exception(state_->Error());
            case TaskStatus::Cancelled: throw OperationCanceledError(L"A task was canceled.");
            default: break;
        }
        if constexpr (!std::is_void_v<T>) return *state_->Value();
    }

    // The error of a faulted task; null otherwise (also while running).
    std::exception_ptr Error() const { return state_->Error(); }

    // A task of the continuation's result: the continuation gets this task,
    // finished, and runs on a pool thread.
    template <typename F>
    auto Then(F continuation) const -> Task<std::invoke_result_t<F&, Task<T>>> {
        using R = std::invoke_result_t<F&, Task<T>>;
        TaskCompletionSource<R> next;
        state_->OnFinished([next, continuation = std::move(continuation), self = *this]() mutable {
            auto call = [&]() -> R { return continuation(self); };
            Detail::Complete(next, call);
        });
        return next.GetTask();
    }

    bool operator==(const Task&) const = default;

private:
    friend class TaskCompletionSource<T>;
    explicit Task(std::shared_ptr<Detail::TaskState<T>> state) noexcept : state_(std::move(state)) {}

    std::shared_ptr<Detail::TaskState<T>> state_;
};

// Finishes one task by hand. Copies share the task; the first Try* wins and
// the later ones return false.
template <typename T>
class TaskCompletionSource {
public:
    TaskCompletionSource() : state_(std::make_shared<Detail::TaskState<T>>()) {}

    Task<T> GetTask() const { return Task<T>(state_); }

    template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
    bool TrySetResult(U value) const {
        return state_->TryFinish(TaskStatus::Completed, std::optional<Detail::TaskValue<T>>(std::move(value)), nullptr);
    }
    template <typename U = T, typename = std::enable_if_t<std::is_void_v<U>>>
    bool TrySetResult() const {
        return state_->TryFinish(TaskStatus::Completed, std::monostate{}, nullptr);
    }
    // REQUIRES: error is not null.
    bool TrySetError(std::exception_ptr error) const {
        return state_->TryFinish(TaskStatus::Faulted, std::nullopt, std::move(error));
    }
    bool TrySetCancelled() const { return state_->TryFinish(TaskStatus::Cancelled, std::nullopt, nullptr); }

private:
    std::shared_ptr<Detail::TaskState<T>> state_;
};

// A task already completed with the value.
template <typename T>
Task<T> FromResult(T value) {
    TaskCompletionSource<T> source;
    source.TrySetResult(std::move(value));
    return source.GetTask();
}

// A task already faulted with the error.
// REQUIRES: error is not null.
template <typename T>
Task<T> FromError(std::exception_ptr error) {
    TaskCompletionSource<T> source;
    source.TrySetError(std::move(error));
    return source.GetTask();
}

namespace Detail {

template <typename R, typename F>
void Complete(TaskCompletionSource<R>& source, F& work) noexcept {
    try {
        if constexpr (std::is_void_v<R>) {
            work();
            source.TrySetResult();
        } else {
            source.TrySetResult(work());
        }
    } catch (const OperationCanceledError&) {
        source.TrySetCancelled();
    } catch (...) {
        source.TrySetError(std::current_exception());
    }
}

}  // namespace Detail

// Runs the work on the thread pool. When the token is cancelled before the
// work starts, the task is cancelled and the work never runs. Raises IoError
// when the pool cannot take the work.
template <typename F>
auto StartTask(F work, CancellationToken token = {}) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    TaskCompletionSource<R> source;
    if (token.IsCancellationRequested()) {
        source.TrySetCancelled();
        return source.GetTask();
    }
    ThreadPool::Queue([source, work = std::move(work), token]() mutable {
        if (token.IsCancellationRequested()) {
            source.TrySetCancelled();
            return;
        }
        Detail::Complete(source, work);
    });
    return source.GetTask();
}

}  // namespace Veltrane::Core::Threading
