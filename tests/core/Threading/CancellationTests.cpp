/*
 * Checks cooperative cancellation and the counter that reports progress without a lock. A source
 * hands out tokens, callbacks registered on a token run inside Cancel on the thread that calls it,
 * and disposing a registration takes its callback out. Sources can also follow parent tokens or
 * fire by timer. Tests that depend on another thread or a timer poll for the event with a generous
 * limit instead of counting on exact timing.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Threading/Cancellation.h"
#include "core/Threading/ProgressCounter.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Threading;
using Veltrane::Tests::WaitUntil;
using namespace std::chrono_literals;

TEST(CancellationTests, CallbacksRunOnceOnTheCancellingThreadAndLateOnesAtOnce) {
    CancellationTokenSource source;
    const CancellationToken token = source.Token();
    std::vector<int> order;
    DWORD ranOn = 0;
    auto first = token.Register([&] {
        order.push_back(1);
        ranOn = ::GetCurrentThreadId();
    });
    auto second = token.Register([&] { order.push_back(2); });
    auto removed = token.Register([&] { order.push_back(3); });
    // Disposed before the cancellation, so 3 must not appear in the order below.
    removed.Dispose();
    EXPECT_FALSE(token.IsCancellationRequested());
    EXPECT_NO_THROW(token.ThrowIfCancellationRequested());

    source.Cancel();
    // The second call must do nothing; running the callbacks again would give {1, 2, 1, 2}.
    source.Cancel();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ranOn, ::GetCurrentThreadId());
    EXPECT_TRUE(token.IsCancellationRequested());
    EXPECT_THROW(token.ThrowIfCancellationRequested(), OperationCanceledError);

    bool late = false;
    // The token has already fired, so Register runs the callback itself before it returns.
    auto registration = token.Register([&] { late = true; });
    EXPECT_TRUE(late);

    // The token of no source never fires.
    EXPECT_FALSE(CancellationToken::None().CanBeCancelled());
    bool never = false;
    // Registering on the empty token is allowed and simply has no effect, so callers need not test
    // for it first.
    auto none = CancellationToken::None().Register([&] { never = true; });
    EXPECT_FALSE(never);
}

TEST(CancellationTests, DisposingWaitsForACallbackRunningOnAnotherThread) {
    CancellationTokenSource source;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    auto registration = source.Token().Register([&] {
        started = true;
        ::Sleep(300);
        finished = true;
    });
    std::thread canceller([&] { source.Cancel(); });
    // Dispose must meet the callback while it is running. Without this wait it could remove the
    // callback before Cancel reached it, and "finished" would stay false.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, 20000));
    registration.Dispose();
    // Whatever the callback uses may go now: it has returned.
    EXPECT_TRUE(finished.load());
    canceller.join();
}

TEST(CancellationTests, ACallbackMayDisposeItsOwnRegistration) {
    CancellationTokenSource source;
    // Declared before it is assigned so that the callback can refer to it.
    CancellationRegistration registration;
    bool ran = false;
    registration = source.Token().Register([&] {
        // This runs on the cancelling thread, inside the callback. Dispose must not wait here as
        // it does for another thread, or it would wait for itself forever.
        registration.Dispose();
        ran = true;
    });
    source.Cancel();
    EXPECT_TRUE(ran);
}

TEST(CancellationTests, AnErrorOfOneCallbackComesOutOfCancelAfterAllRan) {
    CancellationTokenSource source;
    bool later = false;
    // Registered first, so it throws before the second callback has had its turn. Cancel has to
    // hold the error, run the rest and only then raise it.
    auto a = source.Token().Register([] { throw IoError(L"callback broke"); });
    auto b = source.Token().Register([&] { later = true; });
    EXPECT_THROW(source.Cancel(), IoError);
    EXPECT_TRUE(later);
    // The source counts as cancelled even though Cancel threw.
    EXPECT_TRUE(source.IsCancellationRequested());
}

TEST(CancellationTests, LinkedSourcesFollowTheirParentsOnly) {
    CancellationTokenSource parent;
    CancellationTokenSource other;
    CancellationTokenSource child = CancellationTokenSource::CreateLinked({parent.Token(), other.Token()});
    CancellationTokenSource sibling = CancellationTokenSource::CreateLinked({parent.Token()});
    // Cancelling a linked source goes neither up to its parent nor across to another child of that
    // parent.
    sibling.Cancel();
    EXPECT_FALSE(parent.IsCancellationRequested());
    EXPECT_FALSE(child.IsCancellationRequested());
    // One of the two parents is enough to cancel the child, and the other parent stays untouched.
    other.Cancel();
    EXPECT_TRUE(child.IsCancellationRequested());
    EXPECT_FALSE(parent.IsCancellationRequested());

    // Linked to a token that already fired: cancelled from the start.
    CancellationTokenSource late = CancellationTokenSource::CreateLinked({other.Token()});
    EXPECT_TRUE(late.IsCancellationRequested());

    // A linked source that is gone leaves its parent working.
    {
        // Destroyed at the end of this block, so its link must be gone before the parent is
        // cancelled below.
        CancellationTokenSource gone = CancellationTokenSource::CreateLinked({parent.Token()});
    }
    bool fired = false;
    auto registration = parent.Token().Register([&] { fired = true; });
    parent.Cancel();
    EXPECT_TRUE(fired);
}

TEST(CancellationTests, CancelAfterFiresOnceAndCanBeRearmed) {
    CancellationTokenSource soon(50ms);
    EXPECT_TRUE(WaitUntil([&] { return soon.IsCancellationRequested(); }, 20000));

    // Re-armed to a later time: the earlier one no longer counts. A timer due
    // later than the earlier time fires after it would have.
    CancellationTokenSource pushedBack;
    pushedBack.CancelAfter(100ms);
    pushedBack.CancelAfter(60s);
    CancellationTokenSource later(400ms);
    // When the 400 ms timer has fired, the replaced 100 ms deadline is long past. If that one
    // still counted, the source would be cancelled by now.
    EXPECT_TRUE(WaitUntil([&] { return later.IsCancellationRequested(); }, 20000));
    EXPECT_FALSE(pushedBack.IsCancellationRequested());

    // Re-armed to an earlier time: that one counts.
    CancellationTokenSource broughtForward;
    broughtForward.CancelAfter(60s);
    broughtForward.CancelAfter(0ms);
    EXPECT_TRUE(WaitUntil([&] { return broughtForward.IsCancellationRequested(); }, 20000));

    // A source destroyed with its timer pending never runs the callback.
    std::atomic<bool> fired{false};
    {
        CancellationTokenSource dropped(200ms);
        auto registration = dropped.Token().Register([&] { fired = true; });
    }
    CancellationTokenSource afterDropped(500ms);
    // Same reasoning: 500 ms is later than the dropped 200 ms timer, so a callback that was going
    // to run would have run.
    EXPECT_TRUE(WaitUntil([&] { return afterDropped.IsCancellationRequested(); }, 20000));
    EXPECT_FALSE(fired.load());
    // A negative delay is refused even though this source has already fired.
    EXPECT_THROW(soon.CancelAfter(-1ms), ArgumentError);
}

TEST(ProgressCounterTests, AReaderSeesOnlyValuesTheWriterStored) {
    // The writer counts up; the reader, without a lock, must never see a value
    // go backwards or one that was never written.
    ProgressCounter counter(-1);
    EXPECT_EQ(counter.Load(), -1);
    constexpr std::int64_t last = 200000;
    std::thread writer([&] {
        // The factor puts the same number in the upper and lower 32 bits, so a read made of two
        // halves gives itself away: the upper half of 1 with the lower half of 2 is 0x100000002,
        // which leaves remainder 1. The largest product, about 8.6e14, fits in 64 bits.
        for (std::int64_t i = 0; i <= last; ++i) counter.Store(i * 0x100000001LL);
    });
    std::int64_t seen = -1;
    bool ordered = true;
    // Ends because the writer's last value stays in the counter until the join below.
    while (seen != last * 0x100000001LL) {
        const std::int64_t now = counter.Load();
        // The starting -1 is the one allowed value that is not a multiple of the factor.
        if (now < seen || (now != -1 && now % 0x100000001LL != 0)) ordered = false;
        seen = now;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    // The writer has been joined, so Add works on a value nobody else is changing.
    counter.Add(5);
    EXPECT_EQ(counter.Load(), last * 0x100000001LL + 5);
}
