/*
 * Drives Files::ReplaceAtomically through its Build, Read and CarryOver callbacks while a second
 * process appends to the target at chosen moments. An append during Build leads to another build;
 * one after the last read reaches CarryOver instead. The callbacks' own counters place each
 * append, so no test depends on timing.
 */
#include <gtest/gtest.h>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

namespace {

// Another process appends one journal line to the file.
void AppendElsewhere(const std::wstring& path) {
    ASSERT_EQ(RunProcess(BinFile(L"JournalAppender.exe"), {path, L"1", L"other"}).ExitCode, 0u);
}

// A target holding "a\n" whose second read, the one right before the move,
// lets another process append after it.
struct RacedMerge {
    // Declared first because target is built from it, and so destroyed last.
    TestFolder dir{L"merge"};
    std::wstring target = dir / L"journal.jsonl";
    int reads = 0;
    Files::MergeReplace merge;

    RacedMerge() {
        WriteFileBytes(target, "a\n");
        // The callback captures this, so the object has to stay where it was constructed; a copy's
        // callback would still use the original's members.
        merge.Read = [this] {
            auto bytes = Files::TryReadAll(target);
            // The bytes were taken before the append, so the second read still returns "a\n". The
            // replacement sees unchanged content and goes on to the move, with the new line
            // already in the file.
            if (++reads == 2) AppendElsewhere(target);
            return bytes;
        };
    }
};

}  // namespace

TEST(FilesMergeReplaceTests, ContentThatChangedBeforeTheMoveIsBuiltAgain) {
    TestFolder dir(L"merge");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "a\n");
    std::vector<std::string> inputs;
    Files::MergeReplace merge;
    merge.Build = [&](const std::optional<std::string>& current) {
        inputs.push_back(current.value_or("<none>"));
        // Appending on the first build only lets the second one find stable content; an append
        // every time would keep changing the target.
        if (inputs.size() == 1) AppendElsewhere(target);
        return current.value_or("") + "built\n";
    };
    Files::ReplaceAtomically(target, merge);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], "a\n");
    EXPECT_GT(inputs[1].size(), inputs[0].size());
    EXPECT_EQ(inputs[1].substr(0, 2), "a\n");
    EXPECT_EQ(ReadFileBytes(target), inputs[1] + "built\n");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"});
}

TEST(FilesMergeReplaceTests, AnAppendBetweenTheLastReadAndTheMoveIsCarriedOver) {
    RacedMerge raced;
    std::string carried;
    raced.merge.Build = [](const std::optional<std::string>& current) { return current.value_or("") + "built\n"; };
    raced.merge.CarryOver = [&](std::string_view appended) { carried = appended; };
    Files::ReplaceAtomically(raced.target, raced.merge);
    // Two reads mean that Build was not run again, so the late line is missing from the target and
    // arrives only through CarryOver.
    EXPECT_EQ(raced.reads, 2);
    EXPECT_EQ(ReadFileBytes(raced.target), "a\nbuilt\n");
    EXPECT_NE(carried.find("\"Item\":\"other-0\""), std::string::npos) << carried;
    EXPECT_EQ(carried.back(), '\n');
    EXPECT_EQ(FolderEntries(raced.dir.Path()), std::vector<std::wstring>{L"journal.jsonl"}) << "the witness is removed";
}

TEST(FilesMergeReplaceTests, ACarryOverThatFailsLeavesTheAppendedLinesBesideTheTarget) {
    RacedMerge raced;
    raced.merge.Build = [](const std::optional<std::string>&) { return std::string("built\n"); };
    raced.merge.CarryOver = [](std::string_view) { throw IoError(L"disk full"); };
    EXPECT_THROW(Files::ReplaceAtomically(raced.target, raced.merge), IoError);
    // The move has already happened when CarryOver throws, so the new content stays in place
    // despite the exception.
    EXPECT_EQ(ReadFileBytes(raced.target), "built\n");
    const auto names = FolderEntries(raced.dir.Path());
    ASSERT_EQ(names.size(), 2u);
    const std::wstring kept = names[0] == L"journal.jsonl" ? names[1] : names[0];
    // The kept file's name is the target's name and a dot, followed by 32 and then 4 more
    // characters.
    EXPECT_EQ(kept.size(), std::wstring(L"journal.jsonl.").size() + 32 + 4);
    EXPECT_NE(ReadFileBytes(raced.dir / kept).find("other-0"), std::string::npos);
}

TEST(FilesMergeReplaceTests, AMissingTargetIsBuiltFromNothing) {
    TestFolder dir(L"merge");
    const std::wstring target = dir / L"journal.jsonl";
    // Starts with a value so that the nullopt expected below can only come from Build having been
    // called.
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
