// A system parameter of a test, put back as it was when the object goes.
#pragma once

#include <cstdint>
#include <optional>

#include "native/Tweaks/NativeSpi.h"

namespace Veltrane::Tests {

class SpiRestore {
public:
    SpiRestore(std::uint32_t get, std::uint32_t set)
        : set_(set), before_(Native::Tweaks::NativeSpi::Instance().Get(get)) {}
    ~SpiRestore() {
        if (before_) Native::Tweaks::NativeSpi::Instance().Set(set_, *before_);
    }
    std::optional<bool> Before() const { return before_; }

private:
    std::uint32_t set_;
    std::optional<bool> before_;
};

}  // namespace Veltrane::Tests
