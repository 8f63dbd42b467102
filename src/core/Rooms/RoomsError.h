// The error codes of voice rooms, shared with the product's voice rooms
// program; the pack store uses PackUnavailable, PackCorrupt and
// PackOutdated, and 0 (no member) for no error.
#pragma once

#include <cstdint>
#include <string_view>

namespace Veltrane::Core::Rooms {

enum class RoomsError : std::uint16_t {
    None = 0,
    Internal = 1,
    PackUnavailable = 2,
    PackCorrupt = 3,
    ServiceUnreachable = 4,
    NotFound = 5,
    Locked = 6,
    Full = 7,
    RateLimited = 8,
    MonthCap = 9,
    WrongCode = 10,
    KeyMismatch = 11,
    IdentityMissing = 12,
    Unsupported = 13,
    BadCode = 14,
    NotOwner = 15,
    AudioDevice = 16,
    ChatRejected = 17,
    PackOutdated = 18,
    Gone = 19,
    ShareBusy = 20,
    ShareVoiceOnly = 21,
    ShareNoEncoder = 22,
    ShareTargetGone = 23,
    ShareFailed = 24,
    ShareServerBusy = 25,
};

// The member's name; "0" for no member.
std::wstring_view NameOf(RoomsError error) noexcept;

}  // namespace Veltrane::Core::Rooms
