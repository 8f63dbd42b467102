// Maps the display adapters of a saved layout onto the adapters present now.
//
// An adapter's identifier (LUID) changes with a restart or a driver update;
// its device path does not. So a saved adapter is found again by its device
// path (ignoring case). Pure rule; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "core/Journal/JournalRecords.h"

namespace Veltrane::Core::Displays {

class DisplayAdapters {
public:
    using LuidMap = std::map<std::int64_t, std::int64_t>;

    // Saved LUID -> current LUID for each saved adapter whose device path a
    // current adapter has (the first such current adapter; a later saved
    // adapter with the same LUID wins). None when a needed LUID has no pair.
    // A saved adapter without a device path pairs with nothing.
    static std::optional<LuidMap> Remap(std::span<const std::optional<Journal::DisplayAdapterRef>> saved,
                                        std::span<const Journal::DisplayAdapterRef> current,
                                        const std::set<std::int64_t>& needed);
};

}  // namespace Veltrane::Core::Displays
