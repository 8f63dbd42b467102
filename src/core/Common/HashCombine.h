// Folds one more value into a record's hash, for the Hash() of value records.
#pragma once

#include <cstddef>

namespace Veltrane::Core {

inline void HashCombine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace Veltrane::Core
