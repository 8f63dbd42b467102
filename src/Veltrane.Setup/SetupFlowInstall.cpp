#include <windows.h>

#include "Veltrane.Setup/SetupFlow.h"
#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Diagnostics/AppPaths.h"

namespace Veltrane::Setup {
namespace {

using namespace Core;

std::wstring Quote(std::wstring_view text) { return L"\"" + std::wstring(text) + L"\""; }

}  // namespace

SetupFlow::Outcome SetupFlow::Outcome::Failed(std::wstring text) {
    Outcome outcome;
    outcome.Ok = false;
    outcome.Lines = {text};
    outcome.Text = std::move(text);
    return outcome;
}

std::wstring SetupFlow::Outcome::ToString() const {
    std::wstring lines;
    for (std::size_t i = 0; i < Lines.size(); ++i) lines += (i ? L", " : L"") + Lines[i];
    return L"Outcome { Ok = " + std::wstring(Ok ? L"True" : L"False") + L", Text = " + Text + L", Lines = [" + lines +
           L"] }";
}

std::optional<std::wstring> SetupFlow::StartShell(const std::wstring& program) {
    try {
        const std::wstring full = Paths::FullPath(program);
        const std::wstring folder = Paths::Parent(full);
        std::wstring environment = Environment::BlockWithout(Diagnostics::AppPaths::DataDirVariable);
        std::wstring commandLine = Quote(full);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // The program is named on its own, so no search path or shell association takes part.
        if (!::CreateProcessW(full.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                              CREATE_UNICODE_ENVIRONMENT, environment.data(), folder.c_str(), &startup, &process))
            ThrowLastError(L"start " + full);
        UniqueHandle processHandle(process.hProcess);
        UniqueHandle threadHandle(process.hThread);
        if (!processHandle) return L"Process.Start returned no process";
        return std::nullopt;
    } catch (const IoError& e) {
        return e.Message();
    } catch (const AccessDeniedError& e) {
        return e.Message();
    } catch (const InvalidOperationError& e) {
        return e.Message();
    } catch (const ArgumentError& e) {
        return e.Message();
    }
}

}  // namespace Veltrane::Setup
