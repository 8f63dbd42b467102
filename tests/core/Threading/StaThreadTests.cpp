// Work on a thread of its own in a single-threaded apartment: what the task
// gives back. The apartment and the thread's name are checked by the callers'
// tests (shell links, dialogs shown asynchronously).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "core/Common/Errors.h"
#include "core/Threading/StaThread.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Threading;
using namespace std::chrono_literals;

TEST(StaThreadTests, TheTaskCarriesTheValueOrTheWorksOwnErrorEvenACancellation) {
    const DWORD caller = ::GetCurrentThreadId();
    EXPECT_NE(StartOnStaThread(L"Kestrin.test", [] { return ::GetCurrentThreadId(); }).Get(), caller);

    bool ran = false;
    StartOnStaThread(L"Kestrin.test", [&ran] { ran = true; }).Get();
    EXPECT_TRUE(ran);

    // Unlike a pool task, a cancellation raised by the work is its error, message and all.
    const Task<int> cancelled =
        StartOnStaThread(L"Kestrin.test", []() -> int { throw OperationCanceledError(L"stopped by the user"); });
    ASSERT_TRUE(cancelled.WaitFor(30s));
    EXPECT_TRUE(cancelled.IsFaulted());
    try {
        cancelled.Get();
        FAIL() << "no error";
    } catch (const OperationCanceledError& error) {
        EXPECT_EQ(error.Message(), L"stopped by the user");
    }
}
