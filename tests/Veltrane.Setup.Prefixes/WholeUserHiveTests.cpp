// Dry runs of the real KestrinSetup.exe change nothing: the whole of the
// user's registry hive and the user's folders are compared before and after.
// CTest's StartupPrefix.WholeUserHive runs this program while no other test
// runs, so nothing else changes them meanwhile.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>

#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/DataFolderMigration.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

namespace {

std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

// Every file and folder below the folder with its size.
void Snapshot(const std::wstring& folder, std::map<std::wstring, std::uint64_t>& into) {
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        into[path] = isFolder ? 0 : (std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
        if (isFolder && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) Snapshot(path, into);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

struct State {
    std::string hive;
    std::map<std::wstring, std::uint64_t> files;
    bool operator==(const State&) const = default;
};

State Take(const TestFolder& scratch, const std::vector<std::wstring>& folders) {
    const std::wstring exported = scratch / (L"hkcu-" + RandomHex32() + L".reg");
    const auto reg = RunProcess(L"C:\\windows\\system32\\reg.exe", {L"export", L"HKCU", exported, L"/y"});
    EXPECT_EQ(reg.ExitCode, 0u) << reg.StdErr;
    State state;
    state.hive = ReadFileBytes(exported);
    ::DeleteFileW(exported.c_str());
    for (const auto& folder : folders) Snapshot(folder, state.files);
    return state;
}

}  // namespace

TEST(WholeUserHiveTests, DryRunsWriteNothing) {
    const std::wstring local = Diagnostics::AppPaths::LocalAppData();
    const std::wstring roaming = Diagnostics::AppPaths::RoamingAppData();
    const std::wstring dataDir = Install::DataFolderMigration::Resolve(
        local, [](const std::wstring& p) { return Files::DirectoryExists(p); });
    TestFolder scratch(L"hive");
    TestFolder runs(L"hive");
    const std::wstring sandbox = runs / L"sandbox";
    const std::wstring outside = runs / L"outside-data";
    Files::CreateDirectories(sandbox);
    const std::vector<std::wstring> watched = {local, roaming, runs.Path()};

    struct Case {
        const char* name;
        std::vector<std::wstring> args;
        std::string firstLine;
    } cases[] = {
        {"a sandbox dry run", {L"--sandbox", sandbox, L"--dry-run"},
         "Create folder: " + Narrow(sandbox) + "\\Programs\\Kestrin [journal: installFolderCreated]\r\n"},
        {"a real dry run with an outside data folder", {L"--dry-run"},
         "QVRN_DATA_DIR ignored (not a sandbox); using the real data folder: " + Narrow(dataDir) + "\r\n"},
    };
    for (const auto& c : cases) {
        const State before = Take(scratch, watched);
        const auto result = RunProcess(BinFile(L"KestrinSetup.exe"), c.args,
                                       {.Environment = {{L"QVRN_UI_LANGS", L"en"}, {L"QVRN_DATA_DIR", outside}}});
        const State after = Take(scratch, watched);
        EXPECT_EQ(result.ExitCode, 0u) << c.name;
        EXPECT_EQ(result.StdErr, "") << c.name;
        EXPECT_EQ(result.StdOut.substr(0, result.StdOut.find('\n') + 1), c.firstLine) << c.name;
        EXPECT_TRUE(before.hive == after.hive) << c.name << ": the user's registry hive changed";
        EXPECT_EQ(before.files, after.files) << c.name;
        EXPECT_FALSE(Files::DirectoryExists(outside)) << c.name;
    }
}
