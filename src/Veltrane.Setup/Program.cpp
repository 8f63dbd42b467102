/*
 * Runs the setup flow behind a catch-all guard: GuardedMain passes Main to Guarded, which turns
 * whatever escapes into a log line and ExitStopped.
 */
#include "Veltrane.Setup/Program.h"

#include "Veltrane.Setup/SetupFlow.h"
#include "core/Common/Errors.h"
#include "core/Diagnostics/AppLog.h"

namespace Veltrane::Setup {

int Program::Main(const std::vector<std::wstring>& args) { return SetupFlow::Run(args); }

int Program::GuardedMain(const std::vector<std::wstring>& args) noexcept {
    return Guarded([&] { return Main(args); });
}

int Program::Guarded(const std::function<int()>& body) noexcept {
    try {
        return body();
    } catch (...) {
        // Has to be called inside the handler, while the exception is still the current one.
        const Core::CaughtError error = Core::DescribeCurrentException();
        Core::Diagnostics::AppLog::Append(Core::Diagnostics::AppLog::SetupLogName,
                                          L"setup: unexpected error: " + error.TypeName + L": " + error.Message);
        return ExitStopped;
    }
}

}  // namespace Veltrane::Setup
