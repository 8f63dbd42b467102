// Which road to a package identity this Windows offers. Plain enumeration;
// safe on any thread.
#pragma once

#include <cstdint>

namespace Veltrane::Core::Notifications {

enum class IdentityRoute : std::int32_t {
    None = 0,
    // A package signed by a trusted certificate of ours is already in the
    // install folder: only registration is needed.
    Register = 1,
    // The certificate must be trusted first.
    TrustThenRegister = 2,
};

}  // namespace Veltrane::Core::Notifications
