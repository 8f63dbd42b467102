// A process-wide replaceable function value: the default the program keeps,
// and overrides that tests (or other hosts) put in force for a scope. An
// override nests: when it ends, whatever was in force before it comes back.
//
// Reading and overriding are safe from any thread; a call runs the function
// that was in force when it started. Overrides are meant for one test at a
// time, as the hook is shared by the whole process.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace Veltrane::Core {

template <typename Signature>
class ReplaceableHook;

template <typename R, typename... Args>
class ReplaceableHook<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    explicit ReplaceableHook(Function fallback) : current_(std::make_shared<const Function>(std::move(fallback))) {}
    ReplaceableHook(const ReplaceableHook&) = delete;
    ReplaceableHook& operator=(const ReplaceableHook&) = delete;

    // The function in force.
    Function Current() const {
        std::lock_guard lock(mutex_);
        return *current_;
    }
    R operator()(Args... args) const { return Current()(std::forward<Args>(args)...); }

    class ScopedOverride {
    public:
        ScopedOverride(ReplaceableHook& hook, Function function) : hook_(hook) {
            auto replacement = std::make_shared<const Function>(std::move(function));
            std::lock_guard lock(hook_.mutex_);
            previous_ = std::exchange(hook_.current_, std::move(replacement));
        }
        ~ScopedOverride() {
            std::lock_guard lock(hook_.mutex_);
            hook_.current_ = std::move(previous_);
        }
        ScopedOverride(const ScopedOverride&) = delete;
        ScopedOverride& operator=(const ScopedOverride&) = delete;

    private:
        ReplaceableHook& hook_;
        std::shared_ptr<const Function> previous_;
    };

    // Puts the function in force until the returned value ends.
    [[nodiscard]] ScopedOverride Override(Function function) { return ScopedOverride(*this, std::move(function)); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Function> current_;
};

}  // namespace Veltrane::Core
