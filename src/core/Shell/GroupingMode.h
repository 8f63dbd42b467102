// How the bottom strip groups the windows of one app, as kept in the
// product's settings.
#pragma once

#include <cstdint>

namespace Veltrane::Core::Shell {

enum class GroupingMode : std::int32_t {
    Always = 0,
    WhenFull = 1,
    Never = 2,
};

}  // namespace Veltrane::Core::Shell
