/*
 * Renders a trust result as one line of text; a missing error and an empty one both leave nothing
 * after "Error = ".
 */
#include "core/Notifications/TrustOutcome.h"

namespace Veltrane::Core::Notifications {

std::wstring TrustOutcome::ToString() const {
    const auto flag = [](bool value) { return std::wstring(value ? L"True" : L"False"); };
    return L"TrustOutcome { Ok = " + flag(Ok) + L", Cancelled = " + flag(Cancelled) + L", Error = " +
           Error.value_or(L"") + L", StillRunning = " + flag(StillRunning) + L" }";
}

}  // namespace Veltrane::Core::Notifications
