/*
 * Reads and sets the foreground lock time-out through SystemParametersInfoW.
 */
#include "native/Input/FocusProbe.h"

#include <windows.h>

namespace Veltrane::Native::Input {

std::optional<std::uint32_t> FocusProbe::Get() noexcept {
    DWORD value = 0;
    if (!::SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &value, 0)) return std::nullopt;
    return value;
}

// Windows takes the number itself in the pointer argument, not an address to read it from.
void FocusProbe::Set(std::uint32_t milliseconds) noexcept {
    ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                            reinterpret_cast<PVOID>(static_cast<UINT_PTR>(milliseconds)), SPIF_SENDCHANGE);
}

}  // namespace Veltrane::Native::Input
