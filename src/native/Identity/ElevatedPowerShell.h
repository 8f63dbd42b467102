// Starts one generated script in Windows PowerShell with administrator
// rights and answers with a TrustOutcome: the only place where the setup
// asks Windows for elevation.
//
// RunAsync returns at once. The start (the "runas" verb, hidden), the
// administrator prompt and the wait of at most 60 s happen on a new
// background thread "Kestrin.Elevate" in a single-threaded apartment; the
// task never fails (every error there becomes an outcome) and its
// continuations never run on that thread. Only the exit code of the script
// is read; a script that outlives the wait keeps running on its own and
// the outcome says StillRunning. Runs share nothing.
//
// The launch goes through the process-wide Launcher hook, read once per run.
// Its default is LaunchElevated; the setup never replaces it, tests do with
// a scoped override that restores the previous launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/Common/ReplaceableHook.h"
#include "core/Notifications/TrustOutcome.h"
#include "core/Threading/Task.h"

namespace Veltrane::Native::Identity {

class ElevatedPowerShell {
public:
    static constexpr std::wstring_view ThreadName = L"Kestrin.Elevate";
    // How long a run waits for the script; also the number in the time-out text.
    static constexpr std::chrono::seconds Wait{60};
    // The user declined the administrator prompt.
    static constexpr std::int32_t ErrorCancelled = 1223;

    // What one launch saw.
    struct Launched {
        // 0 when the process was started; else the start's Windows error, or
        // -1 when Windows reported error 0.
        std::int32_t Win32Error = 0;
        // Present only when the process ended within the wait and its code could be read.
        std::optional<std::uint32_t> ExitCode;
        // Started, but there was no handle to wait on, or its code could not be read.
        bool NoHandle = false;

        // "Launched { Win32Error = 0, ExitCode = 3, NoHandle = False }"
        std::wstring ToString() const;
        bool operator==(const Launched&) const = default;
    };

    // Given the program path, the argument text and the time-out.
    using LauncherHook = Core::ReplaceableHook<Launched(const std::wstring& program, const std::wstring& arguments,
                                                        std::chrono::nanoseconds timeout)>;
    using LaunchFunction = LauncherHook::Function;

    // The process-wide launcher; by default LaunchElevated.
    static LauncherHook& Launcher();

    // Runs the script elevated; see the header comment.
    static Core::Threading::Task<Core::Notifications::TrustOutcome> RunAsync(std::wstring script);
    // "-NoProfile -NonInteractive -NoLogo -EncodedCommand " and the encoded script.
    static std::wstring ArgumentsOf(std::wstring_view script);
    // The system folder joined with "WindowsPowerShell\v1.0\powershell.exe"; no search path.
    static std::wstring ProgramPath();
    // ShellExecuteExW with "runas", hidden, without the shell's error
    // dialogs, then a wait on the process of at most the time-out (negative
    // counts as 0, fractions of a millisecond are cut off, 2^32 ms or more
    // waits without limit). A process still running afterwards is left running.
    static Launched LaunchElevated(const std::wstring& program, const std::wstring& arguments,
                                   std::chrono::nanoseconds timeout);
    // The outcome of what a launch saw (first match): 1223 cancelled; another
    // Windows error; no handle; no exit code (time-out); exit code 0, 3, other.
    static Core::Notifications::TrustOutcome OutcomeOf(const Launched& launched);
};

}  // namespace Veltrane::Native::Identity
