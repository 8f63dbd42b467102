// A Guid in the platform's own GUID structure and back: Data1 to Data3 are
// numbers in the machine's order, while Guid keeps the bytes as the text
// form reads them. Pure; any thread.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

#include "core/Common/Guid.h"

namespace Veltrane::Core {

inline GUID ToWindows(const Guid& guid) noexcept {
    const auto& b = guid.Bytes();
    GUID g{};
    g.Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | DWORD(b[3]);
    g.Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
    g.Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
}

inline Guid FromWindows(const GUID& g) noexcept {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(g.Data1 >> (24 - 8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(g.Data2 >> (8 - 8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(g.Data3 >> (8 - 8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
    return Guid(b);
}

}  // namespace Veltrane::Core
