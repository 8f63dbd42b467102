// A 64-bit progress value that one thread writes and another polls without a
// lock (a download's byte count, read by a page's timer).
//
// The value is a relaxed atomic: a reader may see an older value, never a
// torn or invented one. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace Veltrane::Core::Threading {

class ProgressCounter {
public:
    explicit ProgressCounter(std::int64_t initial = 0) noexcept : value_(initial) {}
    ProgressCounter(const ProgressCounter&) = delete;
    ProgressCounter& operator=(const ProgressCounter&) = delete;

    std::int64_t Load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void Store(std::int64_t value) noexcept { value_.store(value, std::memory_order_relaxed); }
    void Add(std::int64_t delta) noexcept { value_.fetch_add(delta, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> value_;
};

}  // namespace Veltrane::Core::Threading
