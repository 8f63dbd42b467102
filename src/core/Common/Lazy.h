// A value built once, on first use, by the first caller; concurrent first
// callers wait for that one build. A build that throws keeps its error, and
// every later Get raises that same error again: the build is never retried.
// (A throwing function-local static or a bare std::call_once would retry.)
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace Veltrane::Core {

template <typename T>
class Lazy {
public:
    Lazy() = default;
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    // REQUIRES: every caller passes a build of the same meaning; only the
    // first call's build runs.
    template <typename Build>
    const T& Get(Build&& build) {
        std::call_once(once_, [&]() noexcept {
            try {
                value_.emplace(std::forward<Build>(build)());
            } catch (...) {
                error_ = std::current_exception();
            }
        });
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }

private:
    std::once_flag once_;
    std::optional<T> value_;
    std::exception_ptr error_;
};

}  // namespace Veltrane::Core
