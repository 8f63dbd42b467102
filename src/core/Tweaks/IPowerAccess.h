// Power-scheme settings as the undo rules see them: the active scheme, one
// setting's value indexes for mains (AC) and battery (DC) power, and writing
// them back. NativePower is the one Windows implementation; tests give their
// own. Reads answer none instead of failing.
#pragma once

#include <cstdint>
#include <optional>

#include "core/Common/Guid.h"

namespace Veltrane::Core::Tweaks {

// One setting's value indexes in one scheme.
struct PowerReading {
    std::uint32_t Ac = 0;
    std::uint32_t Dc = 0;
    bool operator==(const PowerReading&) const = default;
};

class IPowerAccess {
public:
    virtual ~IPowerAccess() = default;

    virtual std::optional<Guid> ActiveScheme() = 0;
    // None when either index cannot be read (the scheme is gone, say).
    virtual std::optional<PowerReading> ReadScheme(const Guid& scheme, const Guid& subgroup, const Guid& setting) = 0;
    // Writes the indexes given; a change to the active scheme takes effect at once.
    virtual void Write(const Guid& scheme, const Guid& subgroup, const Guid& setting, std::optional<std::uint32_t> ac,
                       std::optional<std::uint32_t> dc) = 0;
};

}  // namespace Veltrane::Core::Tweaks
