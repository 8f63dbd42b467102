// The Windows power mode on mains power (best power efficiency, balanced,
// better or best performance) as the undo rules see it. NativePowerMode is
// the one Windows implementation; tests give their own.
#pragma once

#include <optional>

#include "core/Common/Guid.h"

namespace Veltrane::Core::Health {

class IPowerModeAccess {
public:
    virtual ~IPowerModeAccess() = default;

    // The user-configured mode on mains power; none when it cannot be read.
    virtual std::optional<Guid> GetAc() = 0;
    virtual void SetAc(const Guid& mode) = 0;
};

}  // namespace Veltrane::Core::Health
