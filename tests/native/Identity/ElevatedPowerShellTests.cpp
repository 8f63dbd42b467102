// The elevated runner: the outcome of every kind of launch, the launcher
// hook and its arguments, and real launches under Wine of FakePowerShell.exe
// (Wine's own powershell.exe exits 0 whatever it is given) through the real
// ShellExecuteExW "runas" path.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <stdexcept>

#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Install/ElevatedCommands.h"
#include "core/Text/Tx.h"
#include "native/Identity/ElevatedPowerShell.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;
using Veltrane::Core::Notifications::TrustOutcome;
using Veltrane::Core::Text::Tx;
using Veltrane::Native::Identity::ElevatedPowerShell;
using Launched = ElevatedPowerShell::Launched;

namespace {

// Checks how launching an elevated PowerShell script turns into a TrustOutcome. OutcomeOf is first
// tried alone on hand-made Launched values, then RunAsync runs with the launcher replaced by
// lambdas, and at last FakePowerShell.exe is really started through LaunchElevated. An override of
// the launcher lasts as long as the object returned by Override, so tests keep it in a local
// variable until the outcome is in. Tests that compare message texts choose the language with
// Tx::Use inside a UiLanguageScope.
TrustOutcome Failure(std::wstring text, bool stillRunning = false) {
    return TrustOutcome{.Error = std::move(text), .StillRunning = stillRunning};
}

// A wait that runs out is recorded as a failure, but the function still goes on to Get: the ASSERT
// macros return without a value and cannot be used in a function that returns one.
TrustOutcome RunScript(const std::wstring& script) {
    const auto task = ElevatedPowerShell::RunAsync(script);
    EXPECT_TRUE(task.WaitFor(std::chrono::seconds(60)));
    return task.Get();
}

// Every launch goes to FakePowerShell.exe through the real launcher, with
// the given wait in place of the runner's 60 s.
ElevatedPowerShell::LaunchFunction ToFakePowerShell(std::chrono::nanoseconds wait = std::chrono::seconds(60)) {
    // Program and timeout from the runner are ignored; only its arguments are passed on. The wait
    // is captured by value because the lambda outlives this call.
    return [wait](const std::wstring&, const std::wstring& arguments, std::chrono::nanoseconds) {
        return ElevatedPowerShell::LaunchElevated(BinFile(L"FakePowerShell.exe"), arguments, wait);
    };
}

}  // namespace

TEST(ElevatedPowerShellTests, EachLaunchGivesItsOutcome) {
    UiLanguageScope language;
    Tx::Use(true);
    // The table fixes an order: a start error comes first, then a missing handle, then the exit
    // code, and a Launched with nothing set means still running. Exit code 0 therefore has to
    // differ from no exit code. Only exactly 3 gives the certificate message: 83 is 5 * 16 + 3, so
    // its low four bits are 3 too, yet it is reported by its number.
    struct Case {
        const char* name;
        Launched launched;
        TrustOutcome outcome;
    } cases[] = {
        {"declined at the prompt", {.Win32Error = 1223}, {.Cancelled = true}},
        {"file not found", {.Win32Error = 2}, Failure(L"Couldn't start the administrator step (error 2)")},
        {"Windows said error 0", {.Win32Error = -1}, Failure(L"Couldn't start the administrator step (error -1)")},
        {"the start error wins over the rest", {.Win32Error = 5, .ExitCode = 0u, .NoHandle = true},
         Failure(L"Couldn't start the administrator step (error 5)")},
        {"no handle", {.NoHandle = true}, Failure(L"Couldn't follow the administrator step to its end", true)},
        {"no handle wins over an exit code", {.ExitCode = 0u, .NoHandle = true},
         Failure(L"Couldn't follow the administrator step to its end", true)},
        {"still running after the wait", {}, Failure(L"The administrator step didn't finish in 60 s", true)},
        {"exit code 0", {.ExitCode = 0u}, {.Ok = true}},
        {"a rejected certificate", {.ExitCode = 3u}, Failure(L"The certificate check failed")},
        {"service status 3 packed", {.ExitCode = 48u}, Failure(L"The administrator step failed (code 48)")},
        {"both statuses", {.ExitCode = 83u}, Failure(L"The administrator step failed (code 83)")},
        {"PowerShell's own failure", {.ExitCode = 1u}, Failure(L"The administrator step failed (code 1)")},
        {"the largest code, unsigned", {.ExitCode = 0xFFFFFFFFu},
         Failure(L"The administrator step failed (code 4294967295)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElevatedPowerShell::OutcomeOf(c.launched), c.outcome)
            << c.name << ": " << WideToUtf8(ElevatedPowerShell::OutcomeOf(c.launched).ToString());

    // The text is chosen when OutcomeOf is called, so the same launches now give Turkish messages,
    // with the other fields as before.
    Tx::Use(false);
    EXPECT_EQ(ElevatedPowerShell::OutcomeOf({}), Failure(L"Yönetici adımı 60 sn içinde bitmedi", true));
    EXPECT_EQ(ElevatedPowerShell::OutcomeOf({.ExitCode = 48u}), Failure(L"Yönetici adımı başarısız (kod 48)"));
}

TEST(ElevatedPowerShellTests, TheLauncherGetsPowerShellTheEncodedScriptAndSixtySecondsOnAnApartmentThreadOfItsOwn) {
    const std::wstring script = L"$trnIndex = 0\nexit 0";
    std::wstring program, arguments;
    std::chrono::nanoseconds timeout{};
    // This start value means that no apartment was read. It is neither of the two accepted below,
    // so a hook that never ran or a failed call shows up as a failure.
    APTTYPE apartment = APTTYPE_CURRENT;
    DWORD thread = 0;
    std::wstring name;
    // The hook runs on the runner's thread and fills these locals by reference. They are read only
    // after RunScript has fetched the result.
    const auto hook = ElevatedPowerShell::Launcher().Override(
        [&](const std::wstring& p, const std::wstring& a, std::chrono::nanoseconds t) {
            program = p;
            arguments = a;
            timeout = t;
            APTTYPEQUALIFIER qualifier{};
            if (FAILED(::CoGetApartmentType(&apartment, &qualifier))) apartment = APTTYPE_CURRENT;
            thread = ::GetCurrentThreadId();
            using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
            // The function is looked up at run time because older systems lack it; the name then
            // stays empty and the check on it fails. The step through void* avoids compiler
            // warnings about casting between unlike function types.
            const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
            PWSTR text = nullptr;
            if (get && SUCCEEDED(get(::GetCurrentThread(), &text)) && text) {
                // The text belongs to the caller, so it is copied before LocalFree releases it.
                name = text;
                ::LocalFree(text);
            }
            return Launched{.ExitCode = 0u};
        });
    EXPECT_EQ(RunScript(script), TrustOutcome{.Ok = true});

    wchar_t system[MAX_PATH];
    // The folder is asked for, not assumed. ASSERT stops the test here because the buffer has no
    // defined content if the call fails.
    ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_EQ(program, std::wstring(system) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
    // The written-out text fixes the exact switches; the comparison with ArgumentsOf then ties
    // that method to what the launcher really receives.
    EXPECT_EQ(arguments, L"-NoProfile -NonInteractive -NoLogo -EncodedCommand " +
                             Install::ElevatedCommands::Encode(script));
    EXPECT_EQ(arguments, ElevatedPowerShell::ArgumentsOf(script));
    EXPECT_EQ(timeout, std::chrono::seconds(60));
    // Wine reports a process's first single-threaded apartment as the main one.
    EXPECT_TRUE(apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA) << apartment;
    EXPECT_EQ(name, L"Kestrin.Elevate");
    EXPECT_NE(thread, ::GetCurrentThreadId());
}

TEST(ElevatedPowerShellTests, ADeclinedPromptAFailingLauncherAndATooLongScriptAreOutcomesNeverErrors) {
    UiLanguageScope language;
    Tx::Use(true);
    {
        // The inner block ends this override before the next one is set.
        const auto hook = ElevatedPowerShell::Launcher().Override(
            [](const std::wstring&, const std::wstring&, std::chrono::nanoseconds) { return Launched{.Win32Error = 1223}; });
        EXPECT_EQ(RunScript(L"exit 0"), TrustOutcome{.Cancelled = true});
    }
    // Atomic because the launcher counts on the runner's thread while the test reads the number on
    // its own.
    std::atomic<int> calls = 0;
    const auto hook = ElevatedPowerShell::Launcher().Override(
        [&](const std::wstring&, const std::wstring&, std::chrono::nanoseconds) -> Launched {
            ++calls;
            // The exception must not come out of Get: its text ends up behind the start message in
            // Error.
            throw std::runtime_error("no shell here");
        });
    EXPECT_EQ(RunScript(L"exit 0"), Failure(L"Couldn't start the administrator step: no shell here"));
    EXPECT_EQ(calls, 1);

    // Refused whole, never cut: the launcher is not called.
    const TrustOutcome tooLong = RunScript(std::wstring(20000, L'#'));
    // PowerShell takes the script as Base64 of UTF-16, so 20000 characters become 40000 bytes and
    // then 53336 characters, more than the 32767 a Windows command line can hold. ASSERT is needed
    // because Error is dereferenced next.
    ASSERT_TRUE(tooLong.Error.has_value());
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // beginning and leaves the figures in the brackets open.
    EXPECT_EQ(tooLong.Error->rfind(L"Couldn't start the administrator step: The administrator script is too long for "
                                   L"one command line (",
                                   0),
              0u)
        << WideToUtf8(*tooLong.Error);
    EXPECT_FALSE(tooLong.StillRunning);
    // Still 1 from the script before, so the long one never reached the launcher.
    EXPECT_EQ(calls, 1);
}

TEST(ElevatedPowerShellTests, AScopedLauncherRestoresTheOneBeforeIt) {
    using Default = Launched (*)(const std::wstring&, const std::wstring&, std::chrono::nanoseconds);
    // target gives a pointer only when the stored callable has exactly the named type. A lambda
    // from an override gives null, so the default must be held as a plain function pointer for
    // this to be true.
    const auto isDefault = [] {
        const auto current = ElevatedPowerShell::Launcher().Current();
        const auto* target = current.target<Default>();
        return target && *target == &ElevatedPowerShell::LaunchElevated;
    };
    EXPECT_TRUE(isDefault());
    const auto answer = [](std::int32_t error) {
        return [error](const std::wstring&, const std::wstring&, std::chrono::nanoseconds) {
            return Launched{.Win32Error = error};
        };
    };
    {
        // The overrides nest: the inner one ends first and uncovers this one, and this one then
        // uncovers the default. Current is called directly, so no program is started.
        const auto outer = ElevatedPowerShell::Launcher().Override(answer(1));
        {
            const auto inner = ElevatedPowerShell::Launcher().Override(answer(2));
            EXPECT_EQ(ElevatedPowerShell::Launcher().Current()(L"", L"", {}).Win32Error, 2);
        }
        EXPECT_EQ(ElevatedPowerShell::Launcher().Current()(L"", L"", {}).Win32Error, 1);
    }
    EXPECT_TRUE(isDefault());
}

TEST(ElevatedPowerShellTests, ARealLaunchDecodesTheWholeScriptAndEachExitCodeGivesItsOutcome) {
    UiLanguageScope language;
    Tx::Use(true);
    TestFolder folder(L"elev");
    const std::wstring scriptFile = folder / L"script.txt";
    // The fake writes the script it decoded to the file named here. A process gets its environment
    // when it starts, so the variable is set before any launch.
    const ScopedEnvironment written(L"FAKE_POWERSHELL_SCRIPT", scriptFile);
    const auto hook = ElevatedPowerShell::Launcher().Override(ToFakePowerShell());
    // Quotes, a backtick, "$(...)", a semicolon and Turkish letters come through as they are.
    const std::wstring script = L"$trniSrc = 'C:\\Kullanıcılar\\Şule ''x'' \u2019y\u2019 `$(calc); ğüİ'\nexit 0";
    struct Case {
        std::uint32_t exitCode;
        TrustOutcome outcome;
    } cases[] = {
        {0, {.Ok = true}},
        {3, Failure(L"The certificate check failed")},
        {48, Failure(L"The administrator step failed (code 48)")},
        {83, Failure(L"The administrator step failed (code 83)")},
        {1, Failure(L"The administrator step failed (code 1)")},
    };
    for (const auto& c : cases) {
        const ScopedEnvironment exit(L"FAKE_POWERSHELL_EXIT", std::to_wstring(c.exitCode));
        ::DeleteFileW(scriptFile.c_str());
        // The script file was just deleted, so what is read next can only come from this launch.
        EXPECT_EQ(RunScript(script), c.outcome) << c.exitCode;
        // The bytes must equal the script's UTF-8 form exactly, so a lost, added or re-encoded
        // character would show.
        EXPECT_EQ(ReadFileBytes(scriptFile), WideToUtf8(script)) << c.exitCode;
    }
}

TEST(ElevatedPowerShellTests, AProgramThatCannotBeStartedReportsTheWindowsError) {
    TestFolder folder(L"elev");
    // LaunchElevated is called directly, without the runner. Error 2 is the Windows code for a
    // file not found, and neither an exit code nor a missing handle may be reported with it.
    const Launched launched =
        ElevatedPowerShell::LaunchElevated(folder / L"missing.exe", L"-NoProfile", std::chrono::seconds(5));
    EXPECT_EQ(launched, (Launched{.Win32Error = 2})) << WideToUtf8(launched.ToString());
}

TEST(ElevatedPowerShellTests, AScriptStillRunningAfterTheWaitIsStillRunningAndIsNotStopped) {
    UiLanguageScope language;
    Tx::Use(true);
    TestFolder folder(L"elev");
    // One path serves two purposes: the fake waits until this file exists, and it creates the same
    // name with .ended when it finishes.
    const std::wstring hold = folder / L"release";
    const ScopedEnvironment held(L"FAKE_POWERSHELL_HOLD", hold);
    // The script waits for a file that only appears after the outcome, so it
    // is running whatever the wait.
    const auto hook = ElevatedPowerShell::Launcher().Override(ToFakePowerShell(std::chrono::milliseconds(200)));
    // The wait was only 200 ms, yet the message says 60 s: OutcomeOf does not learn the real wait,
    // and its text is fixed.
    EXPECT_EQ(RunScript(L"exit 0"), Failure(L"The administrator step didn't finish in 60 s", true));
    EXPECT_FALSE(Files::FileExists(hold + L".ended"));
    WriteFileBytes(hold, "go");
    // The .ended file shows that the process lived on after the outcome and ran to its end.
    // Waiting for it also keeps the test from leaving its folder while the fake is still using it.
    EXPECT_TRUE(WaitUntil([&] { return Files::FileExists(hold + L".ended"); }, 60000));
}
