// Whether power actions run dry: while the process is a test run or a
// sandbox run, the undo of a power plan switch only logs instead of
// switching the plan. Pure rule over the arguments and an environment
// lookup; safe on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Native::Shell {

struct PowerActions {
    using EnvironmentLookup = std::function<std::optional<std::wstring>(std::wstring_view name)>;

    // True when an argument is "--test-hooks" (ignoring case), when
    // QVRN_DRY_POWER is exactly "1", or when QVRN_DATA_DIR is set and not
    // empty. The caller passes the process's arguments, program path included.
    static bool MustBeDry(const std::vector<std::wstring>& arguments, const EnvironmentLookup& lookup);
};

}  // namespace Veltrane::Native::Shell
