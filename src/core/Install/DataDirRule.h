// The data folder a setup run sets for its own process: a sandbox run uses
// the sandbox's "data" folder; any other run uses none and ignores an
// outside QVRN_DATA_DIR value. Pure rule; safe on any thread.
#pragma once

#include <optional>
#include <string>

namespace Veltrane::Core::Install {

struct DataDirRule {
    // The folder to set, or none (remove the variable). ignored tells
    // whether an outside value (not blank) is being ignored.
    static std::optional<std::wstring> ForSetup(const std::optional<std::wstring>& sandboxRoot,
                                                const std::optional<std::wstring>& environmentValue, bool& ignored);
};

}  // namespace Veltrane::Core::Install
