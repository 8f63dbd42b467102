/*
 * Decides whether power actions run dry, looking at the arguments first and the environment
 * second.
 */
#include "native/Shell/PowerActions.h"

#include "core/Common/Strings.h"

namespace Veltrane::Native::Shell {

bool PowerActions::MustBeDry(const std::vector<std::wstring>& arguments, const EnvironmentLookup& lookup) {
    for (const auto& argument : arguments)
        if (Core::Strings::EqualsIgnoreCase(argument, L"--test-hooks")) return true;
    // Calling an empty lookup would throw, so without one only the arguments count.
    if (!lookup) return false;
    if (lookup(L"QVRN_DRY_POWER") == std::optional<std::wstring>(L"1")) return true;
    const auto dataDir = lookup(L"QVRN_DATA_DIR");
    return dataDir && !dataDir->empty();
}

}  // namespace Veltrane::Native::Shell
