// The Windows power mode on mains power through
// PowerGetUserConfiguredACPowerMode and PowerSetUserConfiguredACPowerMode,
// looked up in powrprof.dll at every call: a Windows without them reads none
// and refuses the set with PlatformNotSupportedError. Stateless; one
// process-wide instance; any thread.
#pragma once

#include "core/Health/IPowerModeAccess.h"

namespace Veltrane::Native::Power {

class NativePowerMode final : public Core::Health::IPowerModeAccess {
public:
    static NativePowerMode& Instance() noexcept;

    std::optional<Core::Guid> GetAc() override;
    void SetAc(const Core::Guid& mode) override;
};

}  // namespace Veltrane::Native::Power
