// Cooperative cancellation: a source that cancels once, tokens that observe it.
//
// A CancellationTokenSource is cancelled by Cancel, by its CancelAfter timer or
// through a token it was linked to. Callbacks registered on a token run once,
// on the thread that cancels (for the timer, a thread-pool thread), in the
// order they were registered; a callback registered after cancellation runs at
// once on the registering thread. Disposing a registration removes its
// callback and, when that callback is running on another thread, waits for it
// to return, so whatever the callback captured may be freed right after.
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Veltrane::Core::Threading {

namespace Detail {
class CancellationState;
}

// Removes its callback when disposed or destroyed. Move-only.
class CancellationRegistration {
public:
    CancellationRegistration() noexcept = default;
    ~CancellationRegistration() { Dispose(); }
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

    // Waits for a running callback, except on the thread that runs it.
    void Dispose() noexcept;

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<Detail::CancellationState> state, std::uint64_t id) noexcept;

    std::shared_ptr<Detail::CancellationState> state_;
    std::uint64_t id_ = 0;
};

// A view of one source. The default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() noexcept = default;
    static CancellationToken None() noexcept { return {}; }

    bool IsCancellationRequested() const noexcept;
    // False for the token of no source, which can never be cancelled.
    bool CanBeCancelled() const noexcept { return state_ != nullptr; }
    // Raises OperationCanceledError "The operation was canceled." once cancelled.
    void ThrowIfCancellationRequested() const;
    [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const;

    bool operator==(const CancellationToken&) const = default;

private:
    friend class CancellationTokenSource;
    explicit CancellationToken(std::shared_ptr<Detail::CancellationState> state) noexcept
        : state_(std::move(state)) {}

    std::shared_ptr<Detail::CancellationState> state_;
};

// Owns one cancellation and its optional timer. Move-only; destroying it
// stops the timer (waiting for a timer callback that is running) and unlinks
// it from its parents, but does not cancel its tokens.
class CancellationTokenSource {
public:
    CancellationTokenSource();
    // Cancels itself after the delay.
    explicit CancellationTokenSource(std::chrono::milliseconds delay);
    ~CancellationTokenSource();
    CancellationTokenSource(CancellationTokenSource&&) noexcept;
    CancellationTokenSource& operator=(CancellationTokenSource&&) noexcept;
    CancellationTokenSource(const CancellationTokenSource&) = delete;
    CancellationTokenSource& operator=(const CancellationTokenSource&) = delete;

    // A source that is also cancelled when any of the tokens is (at once, when
    // one already is).
    static CancellationTokenSource CreateLinked(const std::vector<CancellationToken>& tokens);

    CancellationToken Token() const noexcept;
    bool IsCancellationRequested() const noexcept;
    // Runs the callbacks on this thread. Only the first call does anything; an
    // error raised by a callback is raised here after every callback has run.
    void Cancel();
    // (Re)starts the timer: the source cancels itself the delay after this
    // call, whatever an earlier call asked. Nothing once cancelled.
    void CancelAfter(std::chrono::milliseconds delay);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Veltrane::Core::Threading
