// The result of a trust step or of one elevated script run: finished with
// success, declined at the administrator prompt, or failed with a user text
// in the current UI language. StillRunning marks a script that was started
// but whose end could not be observed (it may still be working); it comes
// only with an error. Plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace Veltrane::Core::Notifications {

struct TrustOutcome {
    bool Ok = false;
    bool Cancelled = false;
    std::optional<std::wstring> Error;
    bool StillRunning = false;

    // A failure with its user text; StillRunning when the script may still be working.
    static TrustOutcome Failure(std::wstring error, bool stillRunning = false) {
        return TrustOutcome{.Ok = false, .Cancelled = false, .Error = std::move(error), .StillRunning = stillRunning};
    }

    // "TrustOutcome { Ok = False, Cancelled = False, Error = ..., StillRunning = False }"
    std::wstring ToString() const;
    bool operator==(const TrustOutcome&) const = default;
};

}  // namespace Veltrane::Core::Notifications
