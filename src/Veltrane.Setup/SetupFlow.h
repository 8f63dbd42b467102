// The whole setup run: parse the command line, run the start-up checks and
// hand over to a front end. Run's result is the process exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Veltrane::Setup {

// Exit codes of the process.
enum ExitCode : int {
    ExitOk = 0,          // installed, or a dry run printed its listing
    ExitStopped = 1,     // a start-up check stopped the run, the install failed or was left
    ExitBadCommandLine = 2,
    ExitRefused = 3,     // a development build refused a silent real install
};

// The console steps of AttachParentConsole, replaceable in tests (a process
// started from Linux under Wine always has valid standard handles).
class IConsoleAttach {
public:
    virtual ~IConsoleAttach() = default;
    virtual bool HasStandardOutput() = 0;
    virtual bool AttachToParent() = 0;
    virtual void UseUtf8Output() = 0;
};

class SetupFlow {
public:
    // The answer of one install to the front ends.
    struct Outcome {
        bool Ok = false;
        // The result page's content: the success guide with the notes, or the failure text.
        std::wstring Text;
        // What quiet and update runs log: the notes after a success, the failure text alone after a failure.
        std::vector<std::wstring> Lines;

        static Outcome Failed(std::wstring text);
        // "Outcome { Ok = False, Text = ..., Lines = [...] }"
        std::wstring ToString() const;
        bool operator==(const Outcome&) const = default;
    };

    static int Run(const std::vector<std::wstring>& args);
    // Makes console output reach the console the program was started from,
    // in UTF-8: when standard output is usable or the parent's console can be
    // attached. Otherwise does nothing.
    static void AttachParentConsole();
    static void AttachParentConsole(IConsoleAttach& console);

    // Starts the shell program directly, from its own folder and without
    // QVRN_DATA_DIR (the shell always uses the real data folder), and lets
    // it run. None when it started, else the error's text.
    static std::optional<std::wstring> StartShell(const std::wstring& program);
};

}  // namespace Veltrane::Setup
