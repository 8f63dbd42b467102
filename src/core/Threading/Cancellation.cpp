/*
 * Implements cooperative cancellation around a shared state object: a one-way flag and a list of
 * callbacks. Tokens and registrations share ownership of the state, while a source adds an
 * optional timer and links to parent tokens. Cancelling sets the flag and runs the pending
 * callbacks one after another on the cancelling thread, outside the lock. Disposing a registration
 * removes a callback that has not started, or waits for one that is running on another thread.
 */
#include "core/Threading/Cancellation.h"

#include <windows.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/Common/Errors.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Core::Threading {

namespace Detail {

// mutex_ guards the list, the ids and the marks of the running callback. The flag is atomic so
// that it can be polled without the lock, but it is set only under the lock and never cleared.
class CancellationState {
public:
    bool IsCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    // 0 when already cancelled: the caller runs the callback itself.
    std::uint64_t Add(std::function<void()> callback) {
        std::lock_guard lock(mutex_);
        // Tested under the lock that Cancel holds when it sets the flag; otherwise a callback
        // could enter the list after Cancel had emptied it and never run.
        if (IsCancelled()) return 0;
        const std::uint64_t id = nextId_++;
        pending_.emplace_back(id, std::move(callback));
        return id;
    }

    // Once this returns on a thread other than the running one, the callback is not running and
    // will not start. The caller must not hold a lock the callback needs, or both would wait
    // forever.
    void Remove(std::uint64_t id) noexcept {
        std::unique_lock lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->first == id) {
                pending_.erase(it);
                return;
            }
        }
        // Already taken by Cancel: wait until it has returned, unless this
        // thread is the one running it (a callback disposing itself).
        changed_.wait(lock, [&] { return runningId_ != id || runner_ == std::this_thread::get_id(); });
    }

    // True when this call did the cancelling.
    bool Cancel(std::exception_ptr& firstError) noexcept {
        std::unique_lock lock(mutex_);
        // A second caller returns at once, possibly while the first is still running callbacks.
        if (IsCancelled()) return false;
        cancelled_.store(true, std::memory_order_release);
        runner_ = std::this_thread::get_id();
        while (!pending_.empty()) {
            // Oldest first. The entry leaves the list and becomes runningId_ under one lock, so
            // Remove sees it either as pending or as running, with no gap between.
            auto [id, callback] = std::move(pending_.front());
            pending_.erase(pending_.begin());
            runningId_ = id;
            // The callback may itself register or dispose on this state, which takes the same
            // mutex.
            lock.unlock();
            try {
                callback();
            } catch (...) {
                // Only the first error is kept, and the remaining callbacks still run.
                if (!firstError) firstError = std::current_exception();
            }
            callback = nullptr;  // its captures go before the waiters wake
            lock.lock();
            runningId_ = 0;
            changed_.notify_all();
        }
        runner_ = {};
        return true;
    }

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    // Ids start at 1 because 0 means "already cancelled" from Add, "nothing to remove" in a
    // registration and "none running" in runningId_.
    std::uint64_t nextId_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> pending_;
    std::uint64_t runningId_ = 0;
    std::thread::id runner_;
};

}  // namespace Detail

using Detail::CancellationState;

CancellationRegistration::CancellationRegistration(std::shared_ptr<CancellationState> state,
                                                   std::uint64_t id) noexcept
    : state_(std::move(state)), id_(id) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        // The old registration is given up first, which may wait for its callback to finish.
        Dispose();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// May be called repeatedly: the first call clears the state and the id, and later ones find
// nothing to remove.
void CancellationRegistration::Dispose() noexcept {
    if (state_ && id_ != 0) state_->Remove(id_);
    state_.reset();
    id_ = 0;
}

bool CancellationToken::IsCancellationRequested() const noexcept {
    return state_ && state_->IsCancelled();
}

void CancellationToken::ThrowIfCancellationRequested() const {
    if (IsCancellationRequested()) throw OperationCanceledError(L"The operation was canceled.");
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
    if (!callback) throw ArgumentNullError(L"callback");
    // A token without a state can never be cancelled, so the callback is dropped.
    if (!state_) return {};
    // Add gets a copy, because the original is still needed when the id is 0. It then runs here,
    // on the registering thread, and its exception goes to the caller of Register.
    const std::uint64_t id = state_->Add(callback);
    if (id == 0) {
        callback();
        return {};
    }
    return CancellationRegistration(state_, id);
}

struct CancellationTokenSource::Impl {
    std::shared_ptr<CancellationState> state = std::make_shared<CancellationState>();
    PTP_TIMER timer = nullptr;
    std::vector<CancellationRegistration> links;

    static void CALLBACK OnTimer(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) noexcept {
        std::exception_ptr dropped;  // nobody waits on a timer to hear of it
        static_cast<CancellationState*>(context)->Cancel(dropped);
    }

    // The timer holds a raw pointer to the state. Disarming it, waiting for a running OnTimer and
    // closing it all happen before the members are destroyed, so that pointer stays valid
    // throughout.
    ~Impl() {
        links.clear();
        if (timer) {
            ::SetThreadpoolTimer(timer, nullptr, 0, 0);
            ::WaitForThreadpoolTimerCallbacks(timer, TRUE);
            ::CloseThreadpoolTimer(timer);
        }
    }
};

CancellationTokenSource::CancellationTokenSource() : impl_(std::make_unique<Impl>()) {}

CancellationTokenSource::CancellationTokenSource(std::chrono::milliseconds delay) : CancellationTokenSource() {
    CancelAfter(delay);
}

CancellationTokenSource::~CancellationTokenSource() = default;
CancellationTokenSource::CancellationTokenSource(CancellationTokenSource&&) noexcept = default;
CancellationTokenSource& CancellationTokenSource::operator=(CancellationTokenSource&&) noexcept = default;

CancellationTokenSource CancellationTokenSource::CreateLinked(const std::vector<CancellationToken>& tokens) {
    CancellationTokenSource source;
    // The parents' callbacks hold the state weakly: a linked source that is
    // gone leaves nothing behind to cancel.
    std::weak_ptr<CancellationState> weak = source.impl_->state;
    for (const auto& token : tokens) {
        // If a parent is already cancelled, Register runs this at once and the new source is
        // returned cancelled. An error from the linked source's callbacks is passed up to the
        // parent's Cancel.
        source.impl_->links.push_back(token.Register([weak] {
            if (auto state = weak.lock()) {
                std::exception_ptr error;
                state->Cancel(error);
                if (error) std::rethrow_exception(error);
            }
        }));
    }
    return source;
}

CancellationToken CancellationTokenSource::Token() const noexcept { return CancellationToken(impl_->state); }

bool CancellationTokenSource::IsCancellationRequested() const noexcept { return impl_->state->IsCancelled(); }

void CancellationTokenSource::Cancel() {
    std::exception_ptr error;
    impl_->state->Cancel(error);
    // Thrown only after all pending callbacks have run.
    if (error) std::rethrow_exception(error);
}

void CancellationTokenSource::CancelAfter(std::chrono::milliseconds delay) {
    if (delay.count() < 0) throw ArgumentError(L"The delay is negative.");
    if (IsCancellationRequested()) return;
    // The timer is created once and reused, so a later call replaces the due time of an earlier
    // one.
    if (!impl_->timer) {
        impl_->timer = ::CreateThreadpoolTimer(&Impl::OnTimer, impl_->state.get(), nullptr);
        if (!impl_->timer) ThrowLastError(L"CreateThreadpoolTimer");
    }
    // A relative due time, in 100 ns units, negative.
    const long long due = -static_cast<long long>(delay.count()) * 10000;
    FILETIME when;
    // The 64-bit value is split into halves: 1 ms gives -10000, which is 0xFFFFFFFFFFFFD8F0, so
    // the low part is 0xFFFFD8F0 and the high part 0xFFFFFFFF.
    when.dwLowDateTime = static_cast<DWORD>(due & 0xFFFFFFFF);
    when.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(due) >> 32);
    ::SetThreadpoolTimer(impl_->timer, &when, 0, 0);
}

}  // namespace Veltrane::Core::Threading
