/*
 * Checks the edges of the setup program: how an escaped exception becomes an exit code and a log
 * line, when the parent console is attached, and which manifest the built program carries. The
 * first two tests run through tables and build their fixtures anew for each case, so no log or
 * call count carries over.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "Veltrane.Setup/Program.h"
#include "Veltrane.Setup/SetupFlow.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "support/FakeConsole.h"
#include "support/TestSupport.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using namespace Veltrane::Tests;

TEST(ProgramTests, EscapedFailureIsLoggedAndEndsWithOneNeverThree) {
    // The expected text is split after \x9F because a hex escape takes in every hex digit after
    // it, and the e of "ey" is one. The two bytes are U+015F in UTF-8.
    struct Case {
        const char* name;
        std::function<int()> body;
        const char* logged;
    } cases[] = {
        {"own error", [] () -> int { throw InvalidDataError(L"bad \u015fey"); },
         "setup: unexpected error: InvalidDataException: bad \xC5\x9F" "ey\r\n"},
        {"library error", [] () -> int { throw std::runtime_error("boom"); },
         "setup: unexpected error: Exception: boom\r\n"},
        {"not an exception", [] () -> int { throw 42; }, "setup: unexpected error: Exception: unknown error\r\n"},
    };
    for (const auto& c : cases) {
        TestFolder data(L"program");
        ScopedEnvironment variable(L"QVRN_DATA_DIR", data.Path());
        // The refresh must follow the change of the variable, so that the log goes to this case's
        // folder.
        Diagnostics::AppPaths::Refresh();
        EXPECT_EQ(Program::Guarded(c.body), 1) << c.name;
        const std::string log = ReadFileBytes(data / L"setup.log");
        // The size is asserted first because substr throws when it starts past the end.
        ASSERT_GT(log.size(), 34u) << c.name;
        EXPECT_EQ(log.substr(34), c.logged) << c.name;
    }
    // The loop's variable and folder are gone by now, so the paths are read again.
    Diagnostics::AppPaths::Refresh();
    EXPECT_EQ(Program::Guarded([] { return 0; }), 0);
}

TEST(ProgramTests, AttachParentConsoleUsesUtf8OnlyWhenThereIsAConsole) {
    struct Case {
        bool standardOutput, parent;
        // With a standard output nothing is attached. Without one a single attach is tried, and
        // UTF-8 is set only if a parent console was there.
        int attaches, utf8;
    } cases[] = {{true, false, 0, 1}, {false, true, 1, 1}, {false, false, 1, 0}};
    for (const auto& c : cases) {
        FakeConsole console;
        console.standardOutput = c.standardOutput;
        console.parent = c.parent;
        SetupFlow::AttachParentConsole(console);
        EXPECT_EQ(console.attaches, c.attaches) << c.standardOutput << c.parent;
        EXPECT_EQ(console.utf8, c.utf8) << c.standardOutput << c.parent;
    }
}

TEST(ProgramTests, ManifestRunsAsInvokerWithCommonControlsSixAndPerMonitorV2) {
    const auto module = static_cast<HMODULE>(LoadedAsData(L"KestrinSetup.exe"));
    ASSERT_NE(module, nullptr);
    // Resource type 24 is RT_MANIFEST.
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const auto* data = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    // Resource data has no terminating zero, so the length comes from SizeofResource.
    const std::string manifest(data, ::SizeofResource(module, found));
    for (const char* needle : {"level=\"asInvoker\"", "Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                               "<dpiAwareness", "PerMonitorV2", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
}
