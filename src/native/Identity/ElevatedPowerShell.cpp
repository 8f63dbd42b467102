/*
 * Runs one script in an elevated PowerShell process and reduces what happened to a TrustOutcome.
 * RunAsync moves the script to a new thread, which builds the program path and arguments, checks
 * their length and calls the current launcher. The launcher reports plain facts in a Launched
 * value, and OutcomeOf alone turns those into an outcome. Exceptions on the way become failed
 * outcomes, so the caller's task has a result in either case.
 */
#include "native/Identity/ElevatedPowerShell.h"

#include <windows.h>
#include <shellapi.h>


#include "core/Common/Errors.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Install/ElevatedCommands.h"
#include "core/Text/Tx.h"
#include "core/Threading/StaThread.h"

namespace Veltrane::Native::Identity {
namespace {

using Core::Install::ElevatedCommands;
using Core::Notifications::TrustOutcome;
using Core::Text::Tx;

static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the 64-bit layout of SHELLEXECUTEINFOW");

// Keep the process handle, and no error dialog of the shell.
constexpr ULONG LaunchMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
static_assert(LaunchMask == 0x440);

TrustOutcome StartFailed(const std::wstring& message) {
    return TrustOutcome::Failure(Tx::Format(L"nat.elev.startFailedEx", message));
}

// Cuts down to whole milliseconds: 60 s gives 60000, and 0.9 ms gives 0, which checks the process
// without waiting.
DWORD WaitMilliseconds(std::chrono::nanoseconds timeout) noexcept {
    if (timeout.count() <= 0) return 0;
    const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    // Without this, 2^32 ms would wrap to 0 in the cast below and not wait at all.
    if (milliseconds >= 0x100000000LL) return INFINITE;
    return static_cast<DWORD>(milliseconds);
}

}  // namespace

std::wstring ElevatedPowerShell::Launched::ToString() const {
    // A missing exit code leaves its place empty: "ExitCode = , NoHandle = True".
    return L"Launched { Win32Error = " + std::to_wstring(Win32Error) + L", ExitCode = " +
           (ExitCode ? std::to_wstring(*ExitCode) : std::wstring()) + L", NoHandle = " +
           (NoHandle ? L"True" : L"False") + L" }";
}

ElevatedPowerShell::LauncherHook& ElevatedPowerShell::Launcher() {
    static LauncherHook hook(&ElevatedPowerShell::LaunchElevated);
    return hook;
}

std::wstring ElevatedPowerShell::ArgumentsOf(std::wstring_view script) {
    return std::wstring(ElevatedCommands::EncodedCommandOptions) + ElevatedCommands::Encode(script);
}

std::wstring ElevatedPowerShell::ProgramPath() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (n == 0) Core::ThrowLastError(L"GetSystemDirectoryW");
        // On success n is the length without the terminator, hence smaller than the buffer.
        // Otherwise n is the size needed with the terminator, and the loop tries again with that
        // much room.
        if (n < folder.size()) {
            folder.resize(n);
            break;
        }
        folder.resize(n);
    }
    return Core::Paths::Combine(folder, L"WindowsPowerShell\\v1.0\\powershell.exe");
}

Core::Threading::Task<TrustOutcome> ElevatedPowerShell::RunAsync(std::wstring script) {
    try {
        // Two layers of catch: the inner one covers the work on the new thread, the outer one a
        // thread that never started.
        return Core::Threading::StartOnStaThread(ThreadName, [script = std::move(script)] {
            try {
                const std::wstring program = ProgramPath();
                // Refused whole: a command line cut by the platform would run another script.
                ElevatedCommands::CheckCommandLine(program.size(), script);
                const std::wstring arguments = ArgumentsOf(script);
                // Read on the new thread, so a scoped override has to stay in place until the run
                // gets here.
                const LaunchFunction launch = Launcher().Current();
                return OutcomeOf(launch(program, arguments, Wait));
            } catch (...) {
                return StartFailed(Core::DescribeCurrentException().Message);
            }
        });
    } catch (...) {
        // No thread could be started.
        return Core::Threading::FromResult(StartFailed(Core::DescribeCurrentException().Message));
    }
}

ElevatedPowerShell::Launched ElevatedPowerShell::LaunchElevated(const std::wstring& program,
                                                                const std::wstring& arguments,
                                                                std::chrono::nanoseconds timeout) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = LaunchMask;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = arguments.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info)) {
        const DWORD error = ::GetLastError();
        // OutcomeOf takes 0 for a started process, so a failed start must not carry it.
        return Launched{.Win32Error = error == 0 ? -1 : static_cast<std::int32_t>(error)};
    }
    if (!info.hProcess) return Launched{.NoHandle = true};
    // SEE_MASK_NOCLOSEPROCESS makes the handle ours to close. Closing it does not end the process.
    const Core::UniqueHandle process(info.hProcess);
    // The all-default value means started but without an exit code, which OutcomeOf reports as a
    // time-out.
    if (::WaitForSingleObject(process.get(), WaitMilliseconds(timeout)) != WAIT_OBJECT_0) return Launched{};
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return Launched{.NoHandle = true};
    return Launched{.ExitCode = code};
}

// The order matters: ExitCode is also missing after a failed start or without a handle, so testing
// it earlier would report a declined prompt as a time-out.
TrustOutcome ElevatedPowerShell::OutcomeOf(const Launched& launched) {
    if (launched.Win32Error == ErrorCancelled) return TrustOutcome{.Cancelled = true};
    if (launched.Win32Error != 0)
        return TrustOutcome::Failure(Tx::Format(L"nat.elev.startFailedErr", launched.Win32Error));
    if (launched.NoHandle) return TrustOutcome::Failure(Tx::Get(L"nat.elev.noTrack"), true);
    if (!launched.ExitCode) {
        return TrustOutcome::Failure(Tx::Format(L"nat.elev.timeout", static_cast<std::int64_t>(Wait.count())), true);
    }
    if (*launched.ExitCode == 0) return TrustOutcome{.Ok = true};
    if (*launched.ExitCode == 3) return TrustOutcome::Failure(Tx::Get(L"nat.elev.refused"));
    return TrustOutcome::Failure(Tx::Format(L"nat.elev.failed", *launched.ExitCode));
}

}  // namespace Veltrane::Native::Identity
