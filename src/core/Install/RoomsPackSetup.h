// The setup's rules for the voice rooms pack, as pure functions: whether the
// first page offers the pack, what the run does with it, and the one line
// that describes that for the dry run and the log. The setup flow gathers
// the inputs and carries the decision out with the pack store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Install {

enum class RoomsPackStep : std::int32_t { Skip = 0, InPlace = 1, Import = 2, Download = 3 };

// Why a pack is skipped.
enum class RoomsPackSkip : std::int32_t {
    None = 0,          // not skipped
    NoPins = 1,        // no valid pins embedded
    Declined = 2,      // the user said no in this run
    ZozuveOff = 3,     // voice rooms are turned off in the product's settings
    KeptAsBefore = 4,  // the user skipped the pack in an earlier setup
    Sandbox = 5,       // a sandbox run without a local archive
};

std::wstring_view NameOf(RoomsPackStep step) noexcept;
std::wstring_view NameOf(RoomsPackSkip why) noexcept;

struct RoomsPackDecision {
    RoomsPackStep Step = RoomsPackStep::Skip;
    // The reason when skipped; None otherwise.
    RoomsPackSkip Why = RoomsPackSkip::None;
    // The local archive, only for Import.
    std::optional<std::wstring> Zip;
    // What to store as RoomsPackSkipped after a successful run; none when this run made no choice.
    std::optional<bool> RecordSkipped;

    bool operator==(const RoomsPackDecision&) const = default;
    std::wstring ToString() const;
};

class RoomsPackSetup {
public:
    // Pins present, not installed, and not a sandbox run unless a local archive was given.
    static bool Offered(bool pinsPresent, bool installed, bool sandbox, const std::optional<std::wstring>& localArchive);
    // answer: the first page's choice, true for "with"; none when not shown or not taken.
    static RoomsPackDecision Decide(bool pinsPresent, bool installed, bool sandbox, bool noRooms,
                                    const std::optional<std::wstring>& localArchive, std::optional<bool> answer,
                                    bool roomsOff, bool skippedBefore);
    // "rooms pack: ..." with the pinned address and the pack folder ("-" for each without pins).
    static std::wstring Describe(const RoomsPackDecision& decision, std::wstring_view pinnedAddress,
                                 std::wstring_view packFolder);
};

}  // namespace Veltrane::Core::Install
