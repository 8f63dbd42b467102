// The result of a trust step or of an elevated script run: at most one of
// Ok, Cancelled and an Error describes it; StillRunning is true only with an
// Error (the script was started but its end could not be seen). Pure value.
#pragma once

#include <optional>
#include <string>

namespace Veltrane::Core::Notifications {

struct TrustOutcome {
    bool Ok = false;
    bool Cancelled = false;
    // A user text in the current UI language when the step failed.
    std::optional<std::wstring> Error;
    bool StillRunning = false;

    bool operator==(const TrustOutcome&) const = default;
    // "TrustOutcome { Ok = False, Cancelled = False, Error = ..., StillRunning = False }"
    std::wstring ToString() const {
        const auto flag = [](bool value) { return value ? std::wstring(L"True") : std::wstring(L"False"); };
        return L"TrustOutcome { Ok = " + flag(Ok) + L", Cancelled = " + flag(Cancelled) + L", Error = " +
               Error.value_or(L"") + L", StillRunning = " + flag(StillRunning) + L" }";
    }
};

}  // namespace Veltrane::Core::Notifications
