// The system parameters the product switches on or off through
// SystemParametersInfo, one row per tweak id, and the undo of a "spiSet"
// journal entry: the parameter is put back only while it still holds the
// applied state. Static table; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Tweaks/ISpiAccess.h"
#include "core/Tweaks/SpiSet.h"

namespace Veltrane::Core::Tweaks {

// The get and set actions of one parameter and its values for on and off.
struct SpiSpec {
    std::uint32_t Get = 0;
    std::uint32_t Set = 0;
    std::uint32_t On = 1;
    std::uint32_t Off = 0;

    bool operator==(const SpiSpec&) const = default;
    // "SpiSpec { Get = 4162, Set = 4163, On = 1, Off = 0 }"
    std::wstring ToString() const;
};

struct SpiRows {
    struct Row {
        std::wstring_view TweakId;
        SpiSpec Parameter;
    };

    static std::span<const Row> All() noexcept;
    // The row of the tweak id (compared case-sensitively), or none.
    static std::optional<SpiSpec> For(std::wstring_view tweakId) noexcept;
    static bool IsGetAction(std::uint32_t action) noexcept;
    static bool IsSetAction(std::uint32_t action) noexcept;

    // Refuses (TweakRecordRefusedException) an action that is no row's set
    // action; does nothing when the state cannot be read or is no longer the
    // applied one; else sets the state from before.
    static void Undo(const SpiSet& entry, ISpiAccess& access);
};

}  // namespace Veltrane::Core::Tweaks
