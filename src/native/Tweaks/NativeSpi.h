// System parameters through SystemParametersInfoW, limited to the get and
// set actions of SpiRows: any other action is refused (ArgumentError) before
// the call, so a journal record can never reach another parameter. A set is
// saved in the user's profile and broadcast. Stateless; one process-wide
// instance; any thread.
#pragma once

#include "core/Tweaks/ISpiAccess.h"

namespace Veltrane::Native::Tweaks {

class NativeSpi final : public Core::Tweaks::ISpiAccess {
public:
    static NativeSpi& Instance() noexcept;

    std::optional<bool> Get(std::uint32_t getAction) override;
    // IoError "SystemParametersInfo 0x1043: error 87" when the call fails.
    void Set(std::uint32_t setAction, bool on) override;
};

}  // namespace Veltrane::Native::Tweaks
