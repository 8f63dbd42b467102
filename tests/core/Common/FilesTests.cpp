#include <gtest/gtest.h>

#include <windows.h>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;


TEST(FilesTests, ReplaceAtomicallyWritesAndLeavesNoTemporaryFile) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"settings.json";
    Files::ReplaceAtomically(target, "first");
    Files::ReplaceAtomically(target, "second");
    EXPECT_EQ(ReadFileBytes(target), "second");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"settings.json"});
}

TEST(FilesTests, ReplaceRetriesWhileAnotherProcessBrieflyHoldsTheTarget) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "old");
    auto holder = HoldFile(target, 40, L"read");
    Files::ReplaceAtomically(target, "new", {5, std::chrono::milliseconds(40)});
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(FolderEntries(dir.Path()).size(), 1u);
}

TEST(FilesTests, ReplaceThatKeepsFailingLeavesTheTargetIntact) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "old");
    auto holder = HoldFile(target, 2000, L"read");
    EXPECT_THROW(Files::ReplaceAtomically(target, "new", {5, std::chrono::milliseconds(40)}), IoError);
    holder->Wait(10000);
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"});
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
