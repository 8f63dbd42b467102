// The four Windows power modes by their identifiers, and their names in the
// UI language ("The maker's mode" for any other identifier).
#pragma once

#include <string>

#include "core/Common/Guid.h"

namespace Veltrane::Core::Health {

class PowerModes {
public:
    static const Guid BestEfficiency;     // 961cc777-2547-4f9d-8174-7d86181b8a7a
    static const Guid Balanced;           // all zeros
    static const Guid BetterPerformance;  // 3af9b8d9-7c97-431d-ad78-34a8bfea439f
    static const Guid BestPerformance;    // ded574b5-45a0-4f42-8737-46345c09c238

    static std::wstring Name(const Guid& mode);
};

}  // namespace Veltrane::Core::Health
