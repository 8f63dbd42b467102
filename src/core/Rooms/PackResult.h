// What one run of the pack store ended with, and the stages it reports on
// the way. Plain values; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Rooms/RoomsError.h"
#include "core/Rooms/RoomsPackPins.h"

namespace Veltrane::Core::Rooms {

enum class PackOutcome : std::int32_t {
    Ready = 0,
    Unavailable = 1,
    Corrupt = 2,
    Cancelled = 3,
    Outdated = 4,
    TimedOut = 5,
};

// The member's name ("Ready", "TimedOut", ...).
std::wstring_view NameOf(PackOutcome outcome) noexcept;

// The stages passed with a percent to the store's progress callback.
enum class PackStage : std::int32_t {
    Starting = 1,     // 0
    Downloading = 2,  // share of the archive on disk
    Verifying = 3,    // 100
    Ready = 4,        // 100
    Failed = 5,       // 0
    Retrying = 6,     // share of the archive on disk
};

struct PackResult {
    PackOutcome Outcome = PackOutcome::Ready;
    // None for Ready and Cancelled.
    RoomsError Error = RoomsError::None;
    // A short plain-English detail for the log; empty for Ready.
    std::wstring Detail;
    // For Ready: the program in the pack folder and its pin.
    std::optional<std::wstring> ExePath;
    std::optional<RoomsPackFile> Exe;

    // The result of a run that a cancellation or the setup's limit ended.
    static PackResult Cancelled();

    bool operator==(const PackResult&) const = default;
    std::wstring ToString() const;
};

}  // namespace Veltrane::Core::Rooms
