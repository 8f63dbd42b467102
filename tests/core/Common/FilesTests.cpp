#include <gtest/gtest.h>

#include <windows.h>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

namespace {

std::vector<std::wstring> Listing(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
}

}  // namespace

TEST(FilesTests, ReplaceAtomicallyWritesAndLeavesNoTemporaryFile) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"settings.json";
    Files::ReplaceAtomically(target, "first");
    Files::ReplaceAtomically(target, "second");
    EXPECT_EQ(ReadFileBytes(target), "second");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::wstring>{L"settings.json"});
}

TEST(FilesTests, ReplaceRetriesWhileAnotherProcessBrieflyHoldsTheTarget) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "old");
    auto holder = HoldFile(target, 40, L"read");
    Files::ReplaceAtomically(target, "new", {5, std::chrono::milliseconds(40)});
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(Listing(dir.Path()).size(), 1u);
}

TEST(FilesTests, ReplaceThatKeepsFailingLeavesTheTargetIntact) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "old");
    auto holder = HoldFile(target, 2000, L"read");
    EXPECT_THROW(Files::ReplaceAtomically(target, "new", {5, std::chrono::milliseconds(40)}), IoError);
    holder->Wait(10000);
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"});
}

TEST(FilesTests, CreateDirectoriesMakesEveryMissingParent) {
    TestFolder dir(L"files");
    const std::wstring nested = dir / L"a\\b\\c";
    Files::CreateDirectories(nested);
    Files::CreateDirectories(nested + L"\\");
    EXPECT_TRUE(Files::DirectoryExists(nested));
    EXPECT_FALSE(Files::FileExists(nested));
    EXPECT_EQ(Files::Length(nested), std::nullopt);
    WriteFileBytes(dir / L"a\\f", "x");
    EXPECT_THROW(Files::CreateDirectories(dir / L"a\\f\\g"), IoError);
}
