/*
 * Turns a test's setup options into one RunProcess call and hands back its result unchanged.
 */
#include "support/SetupRuns.h"

namespace Veltrane::Tests {

ProcessResult RunSetup(const std::vector<std::wstring>& args, const SetupRunOptions& options) {
    ProcessOptions process{.Environment = options.Environment, .TimeoutMs = options.TimeoutMs};
    // What is appended from here on follows the caller's list and so wins over an entry of the
    // same name.
    if (options.Language) process.Environment.emplace_back(L"QVRN_UI_LANGS", *options.Language);
    process.Environment.emplace_back(L"QVRN_DATA_DIR", options.DataDir);
    const std::wstring exe = options.Exe.find(L'\\') == std::wstring::npos ? BinFile(options.Exe) : options.Exe;
    return RunProcess(exe, args, process);
}

}  // namespace Veltrane::Tests
