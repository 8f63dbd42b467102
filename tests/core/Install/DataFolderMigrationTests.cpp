// The previous generation's data folder carried over, against real folders:
// moved whole, merged with equal, different and clashing entries, journal
// lines merged, a locked file that stops the merge part way, and links that
// are never followed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Install/DataFolderMigration.h"
#include "core/Journal/FileJournalStore.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

// Makes the parent folders first, so that a test can lay out a tree by naming its files alone. The
// path must contain a backslash: without one, rfind gives npos and the whole path would be created
// as a folder.
void Write(const std::wstring& path, std::string_view bytes) {
    Files::CreateDirectories(path.substr(0, path.rfind(L'\\')));
    WriteFileBytes(path, bytes);
}

// Used where the order of a result list is not part of what is promised; the list is taken by
// value, so the result under test is not reordered.
std::vector<std::wstring> Sorted(std::vector<std::wstring> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool IsLink(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // The attributes are those of the link itself, not of what it leads to. The first test is
    // needed because INVALID_FILE_ATTRIBUTES has all bits set, so a missing path would otherwise
    // count as a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Lists leftovers directly inside the folder. An empty list after a run shows that a journal
// written through a temporary file left none behind.
std::vector<std::wstring> TmpFiles(const std::wstring& folder) {
    std::vector<std::wstring> found;
    for (const auto& name : FolderEntries(folder))
        if (name.ends_with(L".tmp")) found.push_back(name);
    return found;
}

}  // namespace

TEST(DataFolderMigrationTests, NoOldFolderTouchesNothing) {
    TestFolder root(L"mig");
    const auto result = DataFolderMigration::Run(root / L"veltrane", root / L"Kestrin");
    // Compared with a default result, so all fields are covered at once, including any that the
    // lines below do not name.
    EXPECT_EQ(result, DataFolderMigrationResult{});
    EXPECT_TRUE(result.KeptBoth().empty());
    // The new folder must not appear either: with nothing to carry over, the run creates nothing.
    EXPECT_TRUE(FolderEntries(root.Path()).empty());
}

TEST(DataFolderMigrationTests, OnlyTheOldFolderIsMovedWhole) {
    TestFolder root(L"mig");
    Write(root / L"veltrane\\settings.json", "{}");
    Write(root / L"veltrane\\rooms\\abc\\manifest.txt", "m");
    // The new folder is given with a trailing backslash, which must not change where the move ends
    // up.
    const auto result = DataFolderMigration::Run(root / L"veltrane", root / L"Kestrin\\");
    EXPECT_EQ(result.Done, DataFolderMove::Move);
    // A move leaves this list unset, while a merge that kept no second copy gives an empty list.
    // KeptBoth() returns a plain list in both cases.
    EXPECT_FALSE(result.KeptBothOrNull.has_value());
    EXPECT_TRUE(result.KeptInLegacy.empty());
    EXPECT_EQ(FolderEntries(root.Path()), std::vector<std::wstring>{L"Kestrin"});
    EXPECT_EQ(ReadFileBytes(root / L"Kestrin\\settings.json"), "{}");
    EXPECT_EQ(ReadFileBytes(root / L"Kestrin\\rooms\\abc\\manifest.txt"), "m");
}

TEST(DataFolderMigrationTests, MergeKeepsBothCopiesAndLeavesClashesInTheOldFolder) {
    TestFolder root(L"mig");
    const std::wstring old = root / L"veltrane", cur = root / L"Kestrin";
    // Equal files on both sides: one copy remains, and the old one is removed without being
    // reported.
    Write(old + L"\\settings.json", "same");
    Write(cur + L"\\settings.json", "same");
    Write(old + L"\\prefs.ini", "old prefs");
    Write(cur + L"\\prefs.ini", "new prefs");
    // The first free name is already used by the file written two lines below, so the old copy has
    // to become notes (0.x 2).txt. prefs.ini above takes the plain (0.x) name.
    Write(old + L"\\notes.txt", "old notes");
    Write(cur + L"\\notes.txt", "new notes");
    Write(cur + L"\\notes (0.x).txt", "taken");
    // A file against a folder, and with cache the other way round. Neither can be merged, so the
    // old entry stays where it is and is reported in KeptInLegacy.
    Write(old + L"\\rooms", "a file where the new folder has a folder");
    Write(cur + L"\\rooms\\pack\\manifest.txt", "m");
    Write(old + L"\\cache\\c.bin", "c");
    Write(cur + L"\\cache", "a file where the old folder has a folder");
    Write(old + L"\\only-old.txt", "1");
    Write(old + L"\\logs\\a.log", "a");
    Write(cur + L"\\logs\\b.log", "b");
    // A folder on both sides is entered, not moved, two levels deep here, so y.txt ends up next to
    // z.txt.
    Write(old + L"\\deep\\x\\y.txt", "y");
    Write(cur + L"\\deep\\x\\z.txt", "z");
    // Traced: A and B are taken, the second A and the empty line are dropped, and C is dropped
    // because the new journal has it. The new journal's C and D follow, which gives A, B, C, D.
    Write(old + L"\\journal.jsonl", "A\r\nB\r\nA\r\n\r\nC\r\n");
    Write(cur + L"\\journal.jsonl", "C\r\nD\r\n");

    const auto result = DataFolderMigration::Run(old, cur);
    EXPECT_EQ(result.Done, DataFolderMove::Merge);
    // Second copies are reported by their path in the new folder, clashes by their path in the old
    // one, so each list says where the entry is now.
    EXPECT_EQ(Sorted(result.KeptBoth()), Sorted({cur + L"\\notes (0.x 2).txt", cur + L"\\prefs (0.x).ini"}));
    EXPECT_EQ(Sorted(result.KeptInLegacy), Sorted({old + L"\\cache", old + L"\\rooms"}));

    // What clashed stays, and so does the old folder; everything else is gone from it.
    EXPECT_EQ(FolderEntries(old), (std::vector<std::wstring>{L"cache", L"rooms"}));
    EXPECT_EQ(ReadFileBytes(old + L"\\cache\\c.bin"), "c");
    EXPECT_EQ(FolderEntries(cur), (std::vector<std::wstring>{L"cache", L"deep", L"journal.jsonl", L"logs",
                                                             L"notes (0.x 2).txt", L"notes (0.x).txt", L"notes.txt",
                                                             L"only-old.txt", L"prefs (0.x).ini", L"prefs.ini",
                                                             L"rooms", L"settings.json"}));
    EXPECT_EQ(ReadFileBytes(cur + L"\\notes (0.x 2).txt"), "old notes");
    EXPECT_EQ(ReadFileBytes(cur + L"\\notes.txt"), "new notes");
    EXPECT_EQ(ReadFileBytes(cur + L"\\prefs (0.x).ini"), "old prefs");
    EXPECT_EQ(ReadFileBytes(cur + L"\\settings.json"), "same");
    EXPECT_EQ(FolderEntries(cur + L"\\logs"), (std::vector<std::wstring>{L"a.log", L"b.log"}));
    EXPECT_EQ(FolderEntries(cur + L"\\deep\\x"), (std::vector<std::wstring>{L"y.txt", L"z.txt"}));
    EXPECT_EQ(FolderEntries(cur + L"\\rooms"), std::vector<std::wstring>{L"pack"});
    EXPECT_EQ(ReadFileBytes(cur + L"\\journal.jsonl"), "A\r\nB\r\nC\r\nD\r\n");
    EXPECT_TRUE(TmpFiles(cur).empty());
}

TEST(DataFolderMigrationTests, AMergeThatMovedEverythingDeletesTheOldFolder) {
    TestFolder root(L"mig");
    const std::wstring old = root / L"veltrane", cur = root / L"Kestrin";
    Write(old + L"\\a\\b\\c.txt", "c");
    Write(cur + L"\\a\\b\\d.txt", "d");
    // There is no new journal in this case, yet the old one is rewritten and not just moved: its
    // LF comes out as CR LF.
    Write(old + L"\\journal.jsonl", "X\n");
    Files::CreateDirectories(cur);
    const auto result = DataFolderMigration::Run(old, cur);
    EXPECT_EQ(result.Done, DataFolderMove::Merge);
    EXPECT_TRUE(result.KeptInLegacy.empty());
    EXPECT_EQ(result.KeptBothOrNull, std::vector<std::wstring>{});
    // With nothing kept back, the folders a and b are removed once they are empty, and then the
    // old folder itself.
    EXPECT_EQ(FolderEntries(root.Path()), std::vector<std::wstring>{L"Kestrin"});
    EXPECT_EQ(FolderEntries(cur + L"\\a\\b"), (std::vector<std::wstring>{L"c.txt", L"d.txt"}));
    EXPECT_EQ(ReadFileBytes(cur + L"\\journal.jsonl"), "X\r\n");
}

TEST(DataFolderMigrationTests, AFileHeldOpenStopsTheMergePartWayAndASecondRunFinishesIt) {
    TestFolder root(L"mig");
    const std::wstring old = root / L"veltrane", cur = root / L"Kestrin";
    // Each file holds its own name as content, so a file that arrived under the wrong name would
    // show. The held one stands in the middle of the list; the test assumes nothing about which of
    // the others had moved when the merge stopped.
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"held.bin", L"c.txt", L"d.txt"})
        Write(old + L"\\" + name, WideToUtf8(name));
    Write(old + L"\\journal.jsonl", "old entry\r\n");
    Write(cur + L"\\journal.jsonl", "new entry\r\n");

    auto holder = HoldFile(old + L"\\held.bin", L"none");
    ASSERT_NE(holder, nullptr);
    try {
        DataFolderMigration::Run(old, cur);
        // FAIL records the failure and returns from the test, so a run that did not throw does not
        // go on to the checks below.
        FAIL() << "the held file did not stop the merge";
    } catch (const std::exception& e) {
        EXPECT_TRUE(IsIoOrAccess(e)) << MessageOf(e);
    }
    // The journal is merged, the held file and the old folder are still there.
    EXPECT_EQ(ReadFileBytes(cur + L"\\journal.jsonl"), "old entry\r\nnew entry\r\n");
    // The journal is merged and its old copy removed before the held file stops the run. That is
    // what lets the second run start over without adding the old entries twice.
    EXPECT_FALSE(Files::FileExists(old + L"\\journal.jsonl"));
    EXPECT_TRUE(Files::FileExists(old + L"\\held.bin"));
    EXPECT_FALSE(Files::FileExists(cur + L"\\held.bin"));

    holder.reset();
    // The other process may need a moment to let go of the file. Comparing the file with itself is
    // a way to ask whether it can be opened and read again.
    ASSERT_TRUE(WaitUntil([&] { return DataFolderMigration::SameContent(old + L"\\held.bin", old + L"\\held.bin"); },
                          30'000));
    const auto result = DataFolderMigration::Run(old, cur);
    EXPECT_EQ(result.Done, DataFolderMove::Merge);
    EXPECT_TRUE(result.KeptInLegacy.empty());
    EXPECT_FALSE(Files::DirectoryExists(old));
    EXPECT_EQ(FolderEntries(cur), (std::vector<std::wstring>{L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"held.bin",
                                                             L"journal.jsonl"}));
    EXPECT_EQ(ReadFileBytes(cur + L"\\held.bin"), "held.bin");
    // Still one of each entry after two runs.
    EXPECT_EQ(ReadFileBytes(cur + L"\\journal.jsonl"), "old entry\r\nnew entry\r\n");
}

TEST(DataFolderMigrationTests, LinksAreNeverFollowed) {
    TestFolder root(L"mig");
    const std::wstring old = root / L"veltrane", cur = root / L"Kestrin", target = root / L"elsewhere";
    Write(target + L"\\precious.txt", "precious");
    Write(target + L"\\linked\\inner.txt", "inner");
    // Called after each run with the name of the situation, so a failure tells which link was
    // followed.
    const auto targetUntouched = [&](const char* name) {
        EXPECT_EQ(FolderEntries(target), (std::vector<std::wstring>{L"linked", L"precious.txt"})) << name;
        EXPECT_EQ(ReadFileBytes(target + L"\\precious.txt"), "precious") << name;
        EXPECT_EQ(ReadFileBytes(target + L"\\linked\\inner.txt"), "inner") << name;
    };

    // A link inside the old folder, with nothing of its name in the new one:
    // the link itself moves where the platform allows that, else it stays.
    Write(old + L"\\plain.txt", "p");
    // This link leads to a folder with files in it, so entering it would move or delete files that
    // are not part of the data folder.
    ASSERT_TRUE(MakeFolderLink(old + L"\\rooms", target));
    Files::CreateDirectories(cur);
    auto result = DataFolderMigration::Run(old, cur);
    EXPECT_EQ(result.Done, DataFolderMove::Merge);
    targetUntouched("link with no counterpart");
    EXPECT_EQ(ReadFileBytes(cur + L"\\plain.txt"), "p");
    // Both outcomes are right, depending on whether the platform can move a link as such. What has
    // to agree is the report: a link that moved is not listed, and one that stayed is listed and
    // is still a link.
    if (IsLink(cur + L"\\rooms")) {
        EXPECT_TRUE(result.KeptInLegacy.empty());
    } else {
        EXPECT_FALSE(Files::DirectoryExists(cur + L"\\rooms"));
        EXPECT_EQ(result.KeptInLegacy, std::vector<std::wstring>{old + L"\\rooms"});
        EXPECT_TRUE(IsLink(old + L"\\rooms"));
    }

    // A link inside the old folder whose name is a folder in the new one: not entered.
    TestFolder second(L"mig");
    const std::wstring old2 = second / L"veltrane", cur2 = second / L"Kestrin";
    Files::CreateDirectories(old2);
    ASSERT_TRUE(MakeFolderLink(old2 + L"\\linked", target));
    // Both sides look like folders here, the case in which a merge would normally go inside. The
    // old entry being a link has to be noticed first.
    Write(cur2 + L"\\linked\\mine.txt", "mine");
    result = DataFolderMigration::Run(old2, cur2);
    targetUntouched("link with a folder of its name");
    EXPECT_EQ(result.KeptInLegacy, std::vector<std::wstring>{old2 + L"\\linked"});
    EXPECT_EQ(FolderEntries(cur2 + L"\\linked"), std::vector<std::wstring>{L"mine.txt"});

    // A link in the new folder is not merged into either.
    TestFolder third(L"mig");
    const std::wstring old3 = third / L"veltrane", cur3 = third / L"Kestrin";
    Write(old3 + L"\\linked\\new-file.txt", "n");
    Files::CreateDirectories(cur3);
    // Merging into this one would write new-file.txt into the folder it leads to, so the old
    // folder is kept as a clash although it is an ordinary folder.
    ASSERT_TRUE(MakeFolderLink(cur3 + L"\\linked", target));
    result = DataFolderMigration::Run(old3, cur3);
    targetUntouched("a link in the new folder");
    EXPECT_EQ(result.KeptInLegacy, std::vector<std::wstring>{old3 + L"\\linked"});

    // An old data folder that is itself a link is not entered.
    TestFolder fourth(L"mig");
    const std::wstring old4 = fourth / L"veltrane", cur4 = fourth / L"Kestrin";
    ASSERT_TRUE(MakeFolderLink(old4, target));
    Files::CreateDirectories(cur4);
    result = DataFolderMigration::Run(old4, cur4);
    targetUntouched("a linked old folder beside a current one");
    // The old folder itself is listed, since nothing inside it was looked at.
    EXPECT_EQ(result.KeptInLegacy, std::vector<std::wstring>{old4});
    EXPECT_TRUE(FolderEntries(cur4).empty());

    // Alone, it moves as the link or not at all.
    Files::DeleteTree(cur4);
    try {
        result = DataFolderMigration::Run(old4, cur4);
        EXPECT_EQ(result.Done, DataFolderMove::Move);
        EXPECT_TRUE(IsLink(cur4));
    } catch (const IoError&) {
        EXPECT_FALSE(Files::DirectoryExists(cur4));
        EXPECT_TRUE(IsLink(old4));
    }
    targetUntouched("a linked old folder alone");
}

TEST(DataFolderMigrationTests, JournalMerge) {
    TestFolder root(L"mig");
    struct Case {
        const char* name;
        // An unset journal means that the file does not exist, which differs from an empty file.
        std::optional<std::string> oldJournal;
        std::optional<std::string> newJournal;
        // Duplicates and empty lines are dropped from the old journal alone: A joined with B, an
        // empty line and B keeps all three of the new journal's lines. With no old journal the new
        // one is not rewritten, so X keeps its LF. In the byte-order mark row the literal is split
        // before the A, because A is a hex digit and would otherwise be read as part of the
        // escape.
        std::optional<std::string> merged;  // none: no new journal afterwards
    } cases[] = {
        {"repeats, empty lines and lines the new journal has", "A\r\nB\r\nA\r\n\r\nC\r\n", "C\r\nD\r\n",
         "A\r\nB\r\nC\r\nD\r\n"},
        {"new journal's own empty lines and repeats stay", "A\n", "B\n\nB\n", "A\r\nB\r\n\r\nB\r\n"},
        {"byte-order mark, LF, CR and a last line without an end", "\xEF\xBB\xBF" "A\rB\nC", "D", "A\r\nB\r\nC\r\nD\r\n"},
        {"letter case matters", "a\n", "A\n", "a\r\nA\r\n"},
        {"no new journal yet", "A\r\nA\r\n", std::nullopt, "A\r\n"},
        {"no old journal: nothing changes", std::nullopt, "X\n", "X\n"},
        {"no journal at all", std::nullopt, std::nullopt, std::nullopt},
        {"lines are carried as bytes", "\xFF\xFE bad\r\n", "ok\r\n", "\xFF\xFE bad\r\nok\r\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A numbered folder for each case, so that no journal is left over from the case before.
        const std::wstring folder = root / std::to_wstring(++n);
        Files::CreateDirectories(folder + L"\\old");
        Files::CreateDirectories(folder + L"\\new");
        const std::wstring oldJournal = folder + L"\\old\\journal.jsonl", newJournal = folder + L"\\new\\journal.jsonl";
        if (c.oldJournal) WriteFileBytes(oldJournal, *c.oldJournal);
        if (c.newJournal) WriteFileBytes(newJournal, *c.newJournal);
        DataFolderMigration::MergeJournal(oldJournal, newJournal);
        // Holds for the rows without an old journal too: merging must not create one.
        EXPECT_FALSE(Files::FileExists(oldJournal)) << c.name;
        if (c.merged) {
            EXPECT_EQ(ReadFileBytes(newJournal), *c.merged) << c.name;
        } else {
            EXPECT_FALSE(Files::FileExists(newJournal)) << c.name;
        }
        EXPECT_TRUE(TmpFiles(folder + L"\\new").empty()) << c.name;
    }
}

TEST(DataFolderMigrationTests, NamesForASecondCopy) {
    TestFolder root(L"mig");
    const std::wstring f = root.Path();
    // BothName looks at what is on disk but creates nothing, and settings.json itself does not
    // exist here. Only the candidate names decide, which is why the test takes them one by one.
    EXPECT_EQ(DataFolderMigration::BothName(f + L"\\settings.json"), f + L"\\settings (0.x).json");
    Files::CreateDirectories(f + L"\\settings (0.x).json");  // a folder takes the name too
    EXPECT_EQ(DataFolderMigration::BothName(f + L"\\settings.json"), f + L"\\settings (0.x 2).json");
    WriteFileBytes(f + L"\\settings (0.x 2).json", "");
    EXPECT_EQ(DataFolderMigration::BothName(f + L"\\settings.json"), f + L"\\settings (0.x 3).json");
    EXPECT_EQ(DataFolderMigration::BothName(f + L"\\README"), f + L"\\README (0.x)");
    // The mark goes before the last dot only, so .gz counts as the extension; README above has
    // none and gets the mark at its end.
    EXPECT_EQ(DataFolderMigration::BothName(f + L"\\a.tar.gz"), f + L"\\a.tar (0.x).gz");
}

TEST(DataFolderMigrationTests, SameContentComparesEveryByte) {
    TestFolder root(L"mig");
    // 200,000 bytes make three full blocks of 65,536 and a rest of 3,392, so the comparison has to
    // carry on over block edges and finish with a partial block.
    const std::string big(200'000, 'x');
    std::string lastDiffers = big;
    lastDiffers.back() = 'y';
    std::string blockEdgeDiffers = big;
    // Index 65,536 is the first byte after the first block, where an error in moving from one
    // block to the next would show.
    blockEdgeDiffers[65'536] = 'y';
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    } cases[] = {
        {"empty files", "", "", true},
        {"equal across several blocks", big, big, true},
        {"the last byte differs", big, lastDiffers, false},
        {"the first byte of the second block differs", big, blockEdgeDiffers, false},
        {"different lengths", "abc", "abcd", false},
    };
    for (const auto& c : cases) {
        WriteFileBytes(root / L"a", c.a);
        WriteFileBytes(root / L"b", c.b);
        EXPECT_EQ(DataFolderMigration::SameContent(root / L"a", root / L"b"), c.same) << c.name;
    }
}

TEST(DataFolderMigrationTests, BlankFoldersAreRefused) {
    // A single blank counts as empty. The check has to come before any work on the folders, as the
    // other argument is a path outside the test's own folder.
    EXPECT_THROW(DataFolderMigration::Run(L" ", L"C:\\x"), ArgumentError);
    EXPECT_THROW(DataFolderMigration::Run(L"C:\\x", L""), ArgumentError);
    try {
        DataFolderMigration::Run(L"", L"C:\\x");
    } catch (const ArgumentError& e) {
        // The message is the bare name of the parameter, which tells the two folders apart.
        EXPECT_EQ(e.Message(), L"legacyDir");
    }
}

TEST(DataFolderMigrationTests, AnOldJournalLargerThanAnyRealOneStopsTheMergeBeforeAnythingMoves) {
    TestFolder root(L"mig");
    const std::wstring oldDir = root / L"veltrane", newDir = root / L"Kestrin";
    Write(oldDir + L"\\settings.json", "{}");
    Write(newDir + L"\\journal.jsonl", "N\r\n");
    // One byte past the most that the journal store accepts, so the size alone has to stop the
    // run.
    MakeHugeFile(oldDir + L"\\journal.jsonl", Journal::FileJournalStore::MaxFileBytes + 1);
    try {
        DataFolderMigration::Run(oldDir, newDir);
        // Unlike FAIL, this lets the test go on, so the state of both folders is still reported.
        ADD_FAILURE() << "merged";
    } catch (const IoError& e) {
        EXPECT_TRUE(Files::IsTooLarge(e)) << WideToUtf8(e.Message());
        EXPECT_NE(e.Message().find(oldDir + L"\\journal.jsonl"), std::wstring::npos) << WideToUtf8(e.Message());
    }
    // settings.json is still in the old folder, which shows that the journal comes before the
    // other entries and that its failure leaves them unmoved.
    EXPECT_EQ(FolderEntries(oldDir), (std::vector<std::wstring>{L"journal.jsonl", L"settings.json"}));
    EXPECT_EQ(FolderEntries(newDir), std::vector<std::wstring>{L"journal.jsonl"});
    EXPECT_EQ(ReadFileBytes(newDir + L"\\journal.jsonl"), "N\r\n");
}

TEST(DataFolderMigrationTests, TwoFilesOfOneNameTooLongToCompareAreBothKept) {
    TestFolder root(L"mig");
    const std::wstring oldDir = root / L"veltrane", newDir = root / L"Kestrin";
    Files::CreateDirectories(oldDir);
    Files::CreateDirectories(newDir);
    // The same bytes on both sides, too many to read in a moment.
    const std::uint64_t size = DataFolderMigration::MaxComparedBytes + 1;
    MakeHugeFile(oldDir + L"\\cache.bin", size);
    MakeHugeFile(newDir + L"\\cache.bin", size);
    const DataFolderMigrationResult result = DataFolderMigration::Run(oldDir, newDir);
    EXPECT_EQ(result.Done, DataFolderMove::Merge);
    EXPECT_EQ(result.KeptBoth(), std::vector<std::wstring>{newDir + L"\\cache (0.x).bin"});
    EXPECT_EQ(FolderEntries(newDir), (std::vector<std::wstring>{L"cache (0.x).bin", L"cache.bin"}));
    EXPECT_EQ(Files::Length(newDir + L"\\cache (0.x).bin"), size);
    // A kept second copy has still left the old folder, so that folder ends up empty and is
    // deleted.
    EXPECT_FALSE(Files::DirectoryExists(oldDir));
}

TEST(DataFolderMigrationTests, AFileLinkThatReadsAsAPlainFileIsKeptInTheOldFolderAndWhatItLeadsToStays) {
    TestFolder root(L"mig");
    const std::wstring old = root / L"veltrane", cur = root / L"Kestrin", elsewhere = root / L"Documents";
    Write(elsewhere + L"\\thesis.docx", "the user's thesis");
    Write(old + L"\\plain.txt", "p");
    // The same bytes as the file the links lead to, so reading through same.docx would find the
    // two equal and treat the old entry as a duplicate to delete.
    Write(cur + L"\\same.docx", "the user's thesis");
    // One with no counterpart (it would be moved), one whose counterpart holds the
    // same bytes (it would be deleted) and one whose counterpart differs (it would be moved beside it).
    const std::vector<std::wstring> links = {old + L"\\alone.docx", old + L"\\same.docx", old + L"\\plain-too.txt"};
    Write(cur + L"\\plain-too.txt", "differs");
    // The test is skipped where the system allows no file links, since an ordinary file in their
    // place would rightly be moved.
    for (const auto& link : links)
        if (!MakeFileLink(link, elsewhere + L"\\thesis.docx")) GTEST_SKIP() << "no file link can be made here";

    const DataFolderMigrationResult result = DataFolderMigration::Run(old, cur);
    EXPECT_EQ(result.Done, DataFolderMove::Merge);
    // All three links are reported, whatever stands at their name in the new folder.
    EXPECT_EQ(Sorted(result.KeptInLegacy), Sorted(links));
    EXPECT_TRUE(result.KeptBoth().empty());
    EXPECT_EQ(FolderEntries(elsewhere), std::vector<std::wstring>{L"thesis.docx"});
    EXPECT_EQ(ReadFileBytes(elsewhere + L"\\thesis.docx"), "the user's thesis");
    EXPECT_EQ(Sorted(FolderEntries(old)), Sorted({L"alone.docx", L"plain-too.txt", L"same.docx"}));
    EXPECT_EQ(ReadFileBytes(cur + L"\\plain.txt"), "p");
    // No alone.docx and no name with (0.x): neither a link nor a copy of what it leads to was
    // carried over, while the ordinary plain.txt was.
    EXPECT_EQ(Sorted(FolderEntries(cur)), Sorted({L"plain-too.txt", L"plain.txt", L"same.docx"}));
}
