#include "Veltrane.Setup/SetupFlow.h"

#include <windows.h>

#include "core/Common/Console.h"
#include "core/Common/Errors.h"
#include "core/Diagnostics/AppLog.h"
#include "core/Install/SetupArgs.h"

namespace Veltrane::Setup {
namespace {

using Core::Console::Stream;
using Core::Install::SetupArgs;

class RealConsoleAttach final : public IConsoleAttach {
public:
    bool HasStandardOutput() override { return Core::Console::HasHandle(Stream::Output); }
    bool AttachToParent() override { return ::AttachConsole(ATTACH_PARENT_PROCESS) != FALSE; }
    void UseUtf8Output() override { ::SetConsoleOutputCP(CP_UTF8); }
};

}  // namespace

void SetupFlow::AttachParentConsole(IConsoleAttach& console) {
    if (console.HasStandardOutput() || console.AttachToParent()) console.UseUtf8Output();
}

void SetupFlow::AttachParentConsole() {
    RealConsoleAttach console;
    AttachParentConsole(console);
}

int SetupFlow::Run(const std::vector<std::wstring>& args) {
    SetupArgs parsed;
    try {
        parsed = SetupArgs::Parse(args);
    } catch (const Core::ArgumentError& e) {
        // Also in a windowed start, so the error reaches a console the program was started from.
        AttachParentConsole();
        Core::Console::WriteLine(Stream::Error, e.Message());
        Core::Console::WriteLine(Stream::Error, SetupArgs::Usage);
        return ExitBadCommandLine;
    }
    // The start-up checks and front ends come here; until then a valid
    // command line only leaves its trace in the log.
    Core::Diagnostics::AppLog::Append(Core::Diagnostics::AppLog::SetupLogName,
                                      L"KestrinSetup: command line " + parsed.ToString());
    return ExitOk;
}

}  // namespace Veltrane::Setup
