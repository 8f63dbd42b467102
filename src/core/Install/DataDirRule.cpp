/*
 * Derives the data folder from the sandbox root and leaves applying it to the caller.
 */
#include "core/Install/DataDirRule.h"

#include "core/Common/Paths.h"
#include "core/Common/Strings.h"

namespace Veltrane::Core::Install {

std::optional<std::wstring> DataDirRule::ForSetup(const std::optional<std::wstring>& sandboxRoot,
                                                  const std::optional<std::wstring>& environmentValue,
                                                  bool& ignored) {
    // Written before the early return, so the caller's earlier value never survives a call.
    ignored = !sandboxRoot && environmentValue && !Strings::IsBlank(*environmentValue);
    if (!sandboxRoot) return std::nullopt;
    return Paths::Combine(*sandboxRoot, L"data");
}

}  // namespace Veltrane::Core::Install
