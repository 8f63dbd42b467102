// The live foreground lock time-out (SPI_GETFOREGROUNDLOCKTIMEOUT and
// SPI_SETFOREGROUNDLOCKTIMEOUT), which the registry value only sets at the
// next sign-in. No row check: only the change applier sets it, with the
// value a focus-lock record held. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace Veltrane::Native::Input {

struct FocusProbe {
    // None when the call fails.
    static std::optional<std::uint32_t> Get() noexcept;
    // Broadcast, not saved to the profile (the registry holds that); the result is not checked.
    static void Set(std::uint32_t milliseconds) noexcept;
};

}  // namespace Veltrane::Native::Input
