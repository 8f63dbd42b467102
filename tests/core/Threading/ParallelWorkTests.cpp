/*
 * Runs ParallelWork::Run on counting items and checks both the errors it returns and what its
 * threads did. In the first test the items hold each other back until the expected number run
 * together, so the peak doesn't depend on scheduling. The second makes two items throw and reads
 * the returned list by item index.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Threading/ParallelWork.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Threading;

namespace {

// What one run did: how often each item ran, the most items at once, and the threads that ran them.
struct Watch {
    std::vector<std::atomic<int>> Runs;
    std::atomic<int> Now{0}, Most{0};
    std::mutex Lock;
    std::set<DWORD> Threads;

    Watch(std::size_t items, int awaited) : Runs(items), Awaited(awaited) {}

    // Each item waits (20 s at most) until as many as awaited have run at once.
    const int Awaited;

    void Item(std::size_t i) {
        const int now = ++Now;
        // A failed exchange reloads most with the current peak, so the loop ends once this count
        // is stored or another thread has stored one at least as high.
        for (int most = Most; now > most && !Most.compare_exchange_weak(most, now);) {
        }
        {
            const std::lock_guard guard(Lock);
            Threads.insert(::GetCurrentThreadId());
        }
        // Most never falls, so later items pass straight through: with 7 items on 4 threads the
        // first 4 wait for each other and the last 3 don't. If the peak isn't reached, the
        // deadline ends the wait and the check of Most fails instead of the test hanging.
        for (const ULONGLONG until = ::GetTickCount64() + 20000; Most < Awaited && ::GetTickCount64() < until;)
            ::Sleep(1);
        ++Runs[i];
        // Counted down last, so a Now of 0 after Run means no item is still at work.
        --Now;
    }
};

}  // namespace

TEST(ParallelWorkTests, EveryItemRunsOnceAtMostThatManyAtOnceAndAllHaveEndedOnReturn) {
    struct Case {
        const char* name;
        std::size_t items, threads;
        int most;  // the most items at once
    } cases[] = {
        {"more items than threads", 7, 4, 4},
        {"more threads than items", 2, 4, 2},
        {"one thread: all on the caller", 5, 1, 1},
        {"no thread asked for: all on the caller", 3, 0, 1},
        {"no items", 0, 4, 0},
    };
    for (const Case& c : cases) {
        Watch watch(c.items, c.most);
        const auto errors = ParallelWork::Run(c.items, c.threads, [&](std::size_t i) { watch.Item(i); });
        ASSERT_EQ(errors.size(), c.items) << c.name;
        for (std::size_t i = 0; i < c.items; ++i) {
            EXPECT_EQ(watch.Runs[i], 1) << c.name << ": item " << i;
            EXPECT_FALSE(errors[i]) << c.name << ": item " << i;
        }
        EXPECT_EQ(watch.Now, 0) << c.name << ": an item still ran after the return";
        EXPECT_EQ(watch.Most, c.most) << c.name;
        // With no items Most is 0 and no thread is recorded, so that case skips this check.
        if (c.most == 1) {
            EXPECT_EQ(watch.Threads, std::set<DWORD>{::GetCurrentThreadId()}) << c.name;
        }
    }
}

TEST(ParallelWorkTests, EachItemKeepsItsOwnErrorAndTheOthersStillRun) {
    std::vector<std::atomic<int>> ran(6);
    const auto errors = ParallelWork::Run(ran.size(), 3, [&](std::size_t i) {
        ++ran[i];
        // Thrown after the count, so a failing item also shows one run.
        if (i == 1 || i == 4) throw IoError(L"item " + std::to_wstring(i));
    });
    ASSERT_EQ(errors.size(), ran.size());
    for (std::size_t i = 0; i < ran.size(); ++i) {
        EXPECT_EQ(ran[i], 1) << i;
        if (i != 1 && i != 4) {
            EXPECT_FALSE(errors[i]) << i;
            continue;
        }
        ASSERT_TRUE(errors[i]) << i;
        try {
            std::rethrow_exception(errors[i]);
        } catch (const IoError& error) {
            EXPECT_EQ(error.Message(), L"item " + std::to_wstring(i));
        }
    }
}
