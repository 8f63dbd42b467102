// The colour scheme of the bottom strip, as kept in the product's settings.
//
// Stored values are fixed: files written by earlier builds hold them by name
// ("uyum", "sabit"), and the numbers matter to every program of the product.
#pragma once

#include <cstdint>

namespace Veltrane::Core::Palette {

enum class PaletteMode : std::int32_t {
    Uyum = 0,   // adaptive colours
    Sabit = 1,  // fixed colours
};

}  // namespace Veltrane::Core::Palette
