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

// Another process appends one journal line to the file.
void AppendElsewhere(const std::wstring& path) {
    ASSERT_EQ(RunProcess(BinFile(L"JournalAppender.exe"), {path, L"1", L"other"}).ExitCode, 0u);
}

}  // namespace

TEST(FilesMergeReplaceTests, ContentThatChangedBeforeTheMoveIsBuiltAgain) {
    TestFolder dir(L"merge");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "a\n");
    std::vector<std::string> inputs;
    Files::MergeReplace merge;
    merge.Build = [&](const std::optional<std::string>& current) {
        inputs.push_back(current.value_or("<none>"));
        if (inputs.size() == 1) AppendElsewhere(target);
        return current.value_or("") + "built\n";
    };
    Files::ReplaceAtomically(target, merge);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], "a\n");
    EXPECT_GT(inputs[1].size(), inputs[0].size());
    EXPECT_EQ(inputs[1].substr(0, 2), "a\n");
    EXPECT_EQ(ReadFileBytes(target), inputs[1] + "built\n");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"});
}

TEST(FilesMergeReplaceTests, AnAppendBetweenTheLastReadAndTheMoveIsCarriedOver) {
    TestFolder dir(L"merge");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "a\n");
    int reads = 0;
    std::string carried;
    Files::MergeReplace merge;
    merge.Build = [](const std::optional<std::string>& current) { return current.value_or("") + "built\n"; };
    merge.Read = [&] {
        auto bytes = Files::TryReadAll(target);
        // The read right before the move: another process appends after it.
        if (++reads == 2) AppendElsewhere(target);
        return bytes;
    };
    merge.CarryOver = [&](std::string_view appended) { carried = appended; };
    Files::ReplaceAtomically(target, merge);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(ReadFileBytes(target), "a\nbuilt\n");
    EXPECT_NE(carried.find("\"Item\":\"other-0\""), std::string::npos) << carried;
    EXPECT_EQ(carried.back(), '\n');
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"}) << "the witness is removed";
}

TEST(FilesMergeReplaceTests, ACarryOverThatFailsLeavesTheAppendedLinesBesideTheTarget) {
    TestFolder dir(L"merge");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "a\n");
    int reads = 0;
    Files::MergeReplace merge;
    merge.Build = [](const std::optional<std::string>&) { return std::string("built\n"); };
    merge.Read = [&] {
        auto bytes = Files::TryReadAll(target);
        if (++reads == 2) AppendElsewhere(target);
        return bytes;
    };
    merge.CarryOver = [](std::string_view) { throw IoError(L"disk full"); };
    EXPECT_THROW(Files::ReplaceAtomically(target, merge), IoError);
    EXPECT_EQ(ReadFileBytes(target), "built\n");
    const auto names = Listing(dir.Path());
    ASSERT_EQ(names.size(), 2u);
    const std::wstring kept = names[0] == L"journal.jsonl" ? names[1] : names[0];
    EXPECT_EQ(kept.size(), std::wstring(L"journal.jsonl.").size() + 32 + 4);
    EXPECT_NE(ReadFileBytes(dir / kept).find("other-0"), std::string::npos);
}

TEST(FilesMergeReplaceTests, AMissingTargetIsBuiltFromNothing) {
    TestFolder dir(L"merge");
    const std::wstring target = dir / L"journal.jsonl";
    std::optional<std::string> seen = "unset";
    Files::MergeReplace merge;
    merge.Build = [&](const std::optional<std::string>& current) {
        seen = current;
        return std::string();
    };
    merge.CarryOver = [](std::string_view) { FAIL() << "nothing was appended"; };
    Files::ReplaceAtomically(target, merge);
    EXPECT_EQ(seen, std::nullopt);
    EXPECT_EQ(ReadFileBytes(target), "");
}
