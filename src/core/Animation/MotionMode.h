// How much the product animates, as kept in the product's settings.
#pragma once

#include <cstdint>

namespace Veltrane::Core::Animation {

enum class MotionMode : std::int32_t {
    Full = 0,
    Calm = 1,  // no wobble, a bit quicker
    Off = 2,   // nothing slides
};

}  // namespace Veltrane::Core::Animation
