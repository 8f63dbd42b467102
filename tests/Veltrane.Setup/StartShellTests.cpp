// Starting the shell: from its own folder, without the data folder
// override, and the error text when it cannot start. A payload stand-in
// that ends at once reports what it was started with.
#include <gtest/gtest.h>

#include <windows.h>

#include "Veltrane.Setup/SetupFlow.h"
#include "Veltrane.Setup/SetupPayload.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Setup;
using namespace Veltrane::Tests;

namespace {

// The real setup's payload laid into a folder.
void ExtractPayload(const std::wstring& folder) {
    int status = -1;
    const auto payload = OpenSetupPayload(status);
    ASSERT_NE(payload, nullptr) << status;
    payload->ExtractTo(folder);
}

// What a stand-in reported so far; empty while it is missing or being written.
std::string ReportOf(const std::wstring& path) {
    try {
        return Files::FileExists(path) ? ReadFileBytes(path) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

#ifdef VELTRANE_PAYLOAD_STANDINS
TEST(StartShellTests, StartsFromTheProgramsFolderWithoutTheDataFolderOverride) {
    TestFolder folder(L"start");
    const std::wstring programs = folder / L"Programs\\Kestrin";
    ASSERT_NO_FATAL_FAILURE(ExtractPayload(programs));
    const std::wstring report = folder / L"report.txt";
    ScopedEnvironment reportTo(L"KESTRIN_STANDIN_REPORT", report);
    ScopedEnvironment dataDir(L"QVRN_DATA_DIR", folder / L"data");

    // Started from another working folder, the program must still run in its own.
    EXPECT_EQ(SetupFlow::StartShell(programs + L"\\KestrinWatchdog.exe"), std::nullopt);
    ASSERT_TRUE(WaitUntil([&] { return ReportOf(report).find("QVRN_DATA_DIR") != std::string::npos; }, 20000));
    EXPECT_EQ(ReadFileBytes(report), "cwd=" + WideToUtf8(programs) + "\r\nQVRN_DATA_DIR unset\r\n");
}
#endif

TEST(StartShellTests, AProgramThatCannotStartGivesTheErrorText) {
    TestFolder folder(L"start");
    // The start's own words: what was started, then the platform's text of its error.
    const struct {
        const char* name;
        std::wstring program;
        std::optional<std::string> bytes;
        std::uint32_t error;
    } cases[] = {
        // Its folder, the working folder of the start, is missing too.
        {"a program whose folder is not there", folder / L"Programs\\Kestrin\\Kestrin.exe", std::nullopt, ERROR_DIRECTORY},
        {"a program that is not there", folder / L"KestrinTools.exe", std::nullopt, ERROR_FILE_NOT_FOUND},
        {"a file that is no program", folder / L"Kestrin.exe", "not a program", ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        if (c.bytes) WriteFileBytes(c.program, *c.bytes);
        EXPECT_EQ(SetupFlow::StartShell(c.program), L"start " + c.program + L": " + PlatformMessage(c.error)) << c.name;
    }
}
