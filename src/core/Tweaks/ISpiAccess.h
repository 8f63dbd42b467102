// System parameters switched on or off through SystemParametersInfo, as the
// undo rules see them. NativeSpi is the one Windows implementation and
// accepts only the actions of SpiRows; tests give their own.
#pragma once

#include <cstdint>
#include <optional>

namespace Veltrane::Core::Tweaks {

class ISpiAccess {
public:
    virtual ~ISpiAccess() = default;

    // The parameter's state through its get action; none when the call fails.
    virtual std::optional<bool> Get(std::uint32_t getAction) = 0;
    // Sets it through its set action, saved to the user's profile and broadcast.
    virtual void Set(std::uint32_t setAction, bool on) = 0;
};

}  // namespace Veltrane::Core::Tweaks
