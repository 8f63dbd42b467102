// Runs of the real KestrinSetup.exe (or a test build of it) from the bin
// folder as a process of its own, with the environment a test controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace Veltrane::Tests {

struct SetupRunOptions {
    // QVRN_UI_LANGS for the run; none leaves the variable as this program has it.
    std::optional<std::wstring> Language = L"en";
    // QVRN_DATA_DIR for the run; none removes it.
    std::optional<std::wstring> DataDir;
    // A program of the bin folder, or a full path.
    std::wstring Exe = L"KestrinSetup.exe";
    // More variables set (value) or removed (none).
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> Environment;
    std::uint32_t TimeoutMs = 120000;
};

ProcessResult RunSetup(const std::vector<std::wstring>& args, const SetupRunOptions& options = {});

}  // namespace Veltrane::Tests
