/*
 * Turns a pack run's result into text and builds the one fixed result of a cancelled run.
 */
#include "core/Rooms/PackResult.h"

namespace Veltrane::Core::Rooms {

std::wstring_view NameOf(PackOutcome outcome) noexcept {
    switch (outcome) {
        case PackOutcome::Ready: return L"Ready";
        case PackOutcome::Unavailable: return L"Unavailable";
        case PackOutcome::Corrupt: return L"Corrupt";
        case PackOutcome::Cancelled: return L"Cancelled";
        case PackOutcome::Outdated: return L"Outdated";
        case PackOutcome::TimedOut: return L"TimedOut";
    }
    // Reached only by a number outside the enumeration, since the switch returns for each member.
    return L"?";
}

PackResult PackResult::Cancelled() {
    return PackResult{PackOutcome::Cancelled, RoomsError::None, L"cancelled", std::nullopt, std::nullopt};
}

// A missing path or pin prints as empty text, so the line keeps all five labels.
std::wstring PackResult::ToString() const {
    return L"PackResult { Outcome = " + std::wstring(NameOf(Outcome)) + L", Error = " +
           std::wstring(NameOf(Error)) + L", Detail = " + Detail + L", ExePath = " +
           ExePath.value_or(L"") + L", Exe = " + (Exe ? Exe->ToString() : L"") + L" }";
}

}  // namespace Veltrane::Core::Rooms
