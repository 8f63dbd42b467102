/*
 * Checks what a task reports from its start to its end and how work is chained to it. StartTask
 * puts work on a pool thread and returns a Task; Wait only waits for the end, while Get also gives
 * the value or raises the error. A TaskCompletionSource lets a test end a task by hand, and the
 * Gate holds running work still so that an unfinished task can be observed.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/Common/Errors.h"
#include "core/Threading/Task.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Threading;
using namespace std::chrono_literals;

namespace {

// A manual-reset event the tests use to hold work where they want it.
class Gate {
public:
    // Starts closed and, being manual-reset, stays open once opened, so a thread that arrives late
    // passes as well.
    Gate() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() { ::CloseHandle(event_); }
    void Open() { ::SetEvent(event_); }
    // The limit lets the work go on by itself if the gate is never opened; false means the time
    // ran out.
    bool WaitOpen(DWORD ms = 20000) { return ::WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }

private:
    HANDLE event_;
};

}  // namespace

TEST(TaskTests, StartedWorkEndsInEachOfTheThreeStates) {
    const Task<int> completed = StartTask([] { return 42; });
    EXPECT_EQ(completed.Get(), 42);
    EXPECT_EQ(completed.Status(), TaskStatus::Completed);
    EXPECT_FALSE(completed.Error());

    const Task<int> faulted = StartTask([]() -> int { throw IoError(L"disk gone"); });
    // Wait returns normally although the work failed; only Get below raises the error.
    faulted.Wait();
    EXPECT_EQ(faulted.Status(), TaskStatus::Faulted);
    // The work's own error, not a wrapper.
    try {
        faulted.Get();
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.Message(), L"disk gone");
    }

    // This error type ends the task as cancelled rather than faulted. Error() stays empty and the
    // text "stop" is lost: Get raises a cancellation with the general message.
    const Task<void> cancelled = StartTask([] { throw OperationCanceledError(L"stop"); });
    cancelled.Wait();
    EXPECT_EQ(cancelled.Status(), TaskStatus::Cancelled);
    EXPECT_FALSE(cancelled.Error());
    try {
        cancelled.Get();
        FAIL() << "no error";
    } catch (const OperationCanceledError& e) {
        EXPECT_EQ(e.Message(), L"A task was canceled.");
    }
}

TEST(TaskTests, TasksMadeEndedAreFinishedAtOnce) {
    const Task<std::wstring> completed = FromResult(std::wstring(L"done"));
    EXPECT_TRUE(completed.IsFinished());
    EXPECT_EQ(completed.Status(), TaskStatus::Completed);
    EXPECT_EQ(completed.Get(), L"done");

    // The error is passed as an exception pointer, so Get can raise it again with its real type,
    // here IoError.
    const Task<int> faulted = FromError<int>(std::make_exception_ptr(IoError(L"disk gone")));
    EXPECT_EQ(faulted.Status(), TaskStatus::Faulted);
    try {
        faulted.Get();
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.Message(), L"disk gone");
    }
}

TEST(TaskTests, WorkRunsOnAPoolThreadAndOthersWaitWithATimeOut) {
    // Declared before the task because the work refers to it by reference and must find it alive
    // while it waits.
    Gate release;
    const DWORD caller = ::GetCurrentThreadId();
    std::atomic<DWORD> worker{0};
    const Task<void> task = StartTask([&] {
        worker = ::GetCurrentThreadId();
        release.WaitOpen();
    });
    // The gate is still closed, so the work cannot have ended and the wait has to time out.
    EXPECT_FALSE(task.WaitFor(100ms));
    EXPECT_EQ(task.Status(), TaskStatus::Running);
    release.Open();
    EXPECT_TRUE(task.WaitFor(20s));
    EXPECT_NE(worker.load(), 0u);
    EXPECT_NE(worker.load(), caller);
}

TEST(TaskTests, ATokenCancelledBeforeTheStartMeansTheWorkNeverRuns) {
    CancellationTokenSource source;
    source.Cancel();
    std::atomic<bool> ran{false};
    const Task<int> task = StartTask([&] {
        ran = true;
        return 1;
    }, source.Token());
    // A task cancelled before its start counts as finished, so waiting for it succeeds instead of
    // running into the limit.
    EXPECT_TRUE(task.WaitFor(20s));
    EXPECT_TRUE(task.IsCancelled());
    // Work queued after it has run: had the cancelled work been queued, it would have run first.
    EXPECT_TRUE(StartTask([] { return 0; }).WaitFor(20s));
    EXPECT_FALSE(ran.load());
}

TEST(TaskTests, ContinuationsNeverRunOnTheFinishingOrAddingThread) {
    // Added before and after the task finished: both run on pool threads.
    TaskCompletionSource<std::wstring> source;
    const DWORD self = ::GetCurrentThreadId();
    std::atomic<DWORD> early{0};
    // The continuation is given the finished task, not its value, so it decides itself whether to
    // take the result or handle the error.
    const Task<std::wstring> before = source.GetTask().Then([&](Task<std::wstring> done) {
        early = ::GetCurrentThreadId();
        return done.Get() + L"!";
    });
    EXPECT_TRUE(source.TrySetResult(L"ok"));
    // Only the first ending counts. Later attempts return false and change nothing, which "ok!"
    // below confirms.
    EXPECT_FALSE(source.TrySetResult(L"again"));
    EXPECT_FALSE(source.TrySetCancelled());
    // Get waits for the continuation, so the thread id it stored is set before the next line reads
    // it.
    EXPECT_EQ(before.Get(), L"ok!");
    EXPECT_NE(early.load(), self);

    // The task is already finished here, which is where running the continuation directly on the
    // adding thread would be tempting.
    const Task<DWORD> after = source.GetTask().Then([](Task<std::wstring>) { return ::GetCurrentThreadId(); });
    EXPECT_NE(after.Get(), self);

    // A continuation sees the error before it; raising it faults its own task.
    TaskCompletionSource<int> failing;
    failing.TrySetError(std::make_exception_ptr(InvalidDataError(L"bad")));
    const Task<void> rethrown = failing.GetTask().Then([](Task<int> done) { done.Get(); });
    rethrown.Wait();
    EXPECT_TRUE(rethrown.IsFaulted());
    EXPECT_THROW(rethrown.Get(), InvalidDataError);
}

TEST(TaskTests, CopiesAreTheSameTask) {
    TaskCompletionSource<int> a;
    TaskCompletionSource<int> b;
    const Task<int> first = a.GetTask();
    EXPECT_EQ(first, a.GetTask());
    // Equality asks whether two handles refer to the same task, not whether they look alike: both
    // tasks are unfinished, yet they differ.
    EXPECT_NE(first, b.GetTask());
    // A default-made Task refers to no task, and Valid tells it apart from a real one.
    EXPECT_FALSE(Task<int>().Valid());
    EXPECT_EQ(ToString(TaskStatus::Cancelled), L"Cancelled");
}
