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
    const auto missing = SetupFlow::StartShell(folder / L"Programs\\Kestrin\\Kestrin.exe");
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find(L"Kestrin.exe"), std::wstring::npos) << WideToUtf8(*missing);

    // A file that is no program.
    WriteFileBytes(folder / L"Kestrin.exe", "not a program");
    const auto broken = SetupFlow::StartShell(folder / L"Kestrin.exe");
    ASSERT_TRUE(broken.has_value());
    EXPECT_FALSE(broken->empty());
}
