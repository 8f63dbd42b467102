// Power-scheme settings through the Windows power functions, always on the
// system's own power settings (no root power key). Functions this Windows
// lacks make reads answer none and writes fail with PlatformNotSupportedError
// naming the function. Stateless; one process-wide instance; any thread.
#pragma once

#include "core/Tweaks/IPowerAccess.h"

namespace Veltrane::Native::Power {

class NativePower final : public Core::Tweaks::IPowerAccess {
public:
    static NativePower& Instance() noexcept;

    std::optional<Core::Guid> ActiveScheme() override;
    std::optional<Core::Tweaks::PowerReading> ReadScheme(const Core::Guid& scheme, const Core::Guid& subgroup,
                                                         const Core::Guid& setting) override;
    // IoError "PowerWriteACValueIndex ERROR_ACCESS_DENIED" and the like; when
    // the scheme is the active one it is applied again so the change holds now.
    void Write(const Core::Guid& scheme, const Core::Guid& subgroup, const Core::Guid& setting,
               std::optional<std::uint32_t> ac, std::optional<std::uint32_t> dc) override;

    // The symbolic name of a Windows error code ("ERROR_ACCESS_DENIED"), or
    // the code in decimal when it is not one the power functions give.
    static std::wstring ErrorName(std::uint32_t code);
};

}  // namespace Veltrane::Native::Power
