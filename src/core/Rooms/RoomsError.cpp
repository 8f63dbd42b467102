/*
 * Maps an error code to its name through a table indexed by the code's number.
 */
#include "core/Rooms/RoomsError.h"

#include <array>

namespace Veltrane::Core::Rooms {

std::wstring_view NameOf(RoomsError error) noexcept {
    // Position is the lookup key: index 18 must hold "PackOutdated" because that code is 18. A new
    // code needs its name at the matching index and a larger array size.
    static constexpr std::array<std::wstring_view, 26> names = {
        L"0",
        L"Internal",
        L"PackUnavailable",
        L"PackCorrupt",
        L"ServiceUnreachable",
        L"NotFound",
        L"Locked",
        L"Full",
        L"RateLimited",
        L"MonthCap",
        L"WrongCode",
        L"KeyMismatch",
        L"IdentityMissing",
        L"Unsupported",
        L"BadCode",
        L"NotOwner",
        L"AudioDevice",
        L"ChatRejected",
        L"PackOutdated",
        L"Gone",
        L"ShareBusy",
        L"ShareVoiceOnly",
        L"ShareNoEncoder",
        L"ShareTargetGone",
        L"ShareFailed",
        L"ShareServerBusy",
    };
    const auto index = static_cast<std::size_t>(error);
    return index < names.size() ? names[index] : L"?";
}

}  // namespace Veltrane::Core::Rooms
