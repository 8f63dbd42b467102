/*
 * Runs the Files helpers against real folders, links and locked files on disk and checks both the
 * result and what is left behind. Each test works in its own TestFolder, so a listing from
 * FolderEntries can be compared whole and a stray temporary shows up as an extra name. Locks come
 * from a holder made by HoldFile, which a test ends with Kill once the operation is meant to get
 * through. Links lead into a second TestFolder, and where an operation must not follow them that
 * folder's contents are checked afterwards.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;


TEST(FilesTests, ReplaceAtomicallyWritesAndLeavesNoTemporaryFile) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"settings.json";
    Files::ReplaceAtomically(target, "first");
    // The second write finds the target already there, so both the creating and the replacing case
    // are run.
    Files::ReplaceAtomically(target, "second");
    EXPECT_EQ(ReadFileBytes(target), "second");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"settings.json"});
}

TEST(FilesTests, ReplaceRetriesWhileAnotherProcessBrieflyHoldsTheTarget) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "old");
    // The holder has to be in place before the replace starts; otherwise the first attempt
    // succeeds and the list of failures stays empty.
    auto holder = HoldFile(target, L"read");
    // The holder lets go right after the second attempt failed.
    std::vector<int> failed;
    // The callback gets the number of the attempt that just failed, counted from 1. Attempts 1 and
    // 2 fail, the kill at 2 frees the target and a later one of the five allowed gets through, so
    // the list ends as 1, 2.
    Files::ReplaceAtomically(target, "new", {5, std::chrono::milliseconds(40), [&](int attempt) {
                                                 failed.push_back(attempt);
                                                 if (attempt == 2) holder->Kill();
                                             }});
    EXPECT_EQ(failed, (std::vector<int>{1, 2}));
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"});
}

TEST(FilesTests, ReplaceThatKeepsFailingLeavesTheTargetIntact) {
    TestFolder dir(L"files");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "old");
    auto holder = HoldFile(target, L"read");
    int pauses = 0;
    EXPECT_THROW(Files::ReplaceAtomically(target, "new",
                                          {5, std::chrono::milliseconds(40), [&](int) { ++pauses; }}),
                 IoError);
    // The callback is not run after the last failure, because no attempt follows it; the IoError
    // goes to the caller instead.
    EXPECT_EQ(pauses, 4) << "five attempts, four pauses between them";
    holder->Kill();
    EXPECT_EQ(ReadFileBytes(target), "old");
    // A replace that gives up must also take its own temporary away, not just leave the old
    // content in place.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"});
}

TEST(FilesTests, CreateDirectoriesMakesEveryMissingParent) {
    TestFolder dir(L"files");
    const std::wstring nested = dir / L"a\\b\\c";
    Files::CreateDirectories(nested);
    // The folders exist by now and the path ends in a separator; neither may turn the call into an
    // error.
    Files::CreateDirectories(nested + L"\\");
    EXPECT_TRUE(Files::DirectoryExists(nested));
    EXPECT_FALSE(Files::FileExists(nested));
    // A folder has no length, so a caller must check the optional before using it as a size.
    EXPECT_EQ(Files::Length(nested), std::nullopt);
    WriteFileBytes(dir / L"a\\f", "x");
    // Here f is a file, so no folder can be made below it, and the call must report that.
    EXPECT_THROW(Files::CreateDirectories(dir / L"a\\f\\g"), IoError);
}

TEST(FilesTests, MoveItselfMovesTheEntryAndNeverALinksTarget) {
    TestFolder dir(L"files");
    WriteFileBytes(dir / L"a.txt", "a");
    Files::CreateDirectories(dir / L"folder\\inner");
    WriteFileBytes(dir / L"folder\\inner\\b.txt", "b");
    Files::CreateDirectories(dir / L"to");
    // The second argument is the full new path of the entry, not the folder to move it into.
    Files::MoveItself(dir / L"a.txt", dir / L"to\\a.txt");
    Files::MoveItself(dir / L"folder", dir / L"to\\folder");
    EXPECT_EQ(ReadFileBytes(dir / L"to\\a.txt"), "a");
    EXPECT_EQ(ReadFileBytes(dir / L"to\\folder\\inner\\b.txt"), "b");
    // Only the destination folder is left, which shows that the sources were moved and not copied.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"to"});

    // Nothing is replaced.
    WriteFileBytes(dir / L"c.txt", "c");
    // The destination already holds the file moved earlier. The contents differ, "c" against "a",
    // so the read below would show a replacement.
    EXPECT_THROW(Files::MoveItself(dir / L"c.txt", dir / L"to\\a.txt"), IoError);
    EXPECT_EQ(ReadFileBytes(dir / L"to\\a.txt"), "a");

    // A link moves as the link, or, where the platform would move its target, not at all.
    TestFolder target(L"files");
    WriteFileBytes(target / L"precious.txt", "p");
    ASSERT_TRUE(MakeFolderLink(dir / L"link", target.Path()));
    try {
        Files::MoveItself(dir / L"link", dir / L"to\\link");
        // OwnAttributes looks at the entry itself, so the reparse flag proves that the link
        // arrived and not a copy of what it leads to. A missing entry becomes 0 and fails the
        // check.
        EXPECT_TRUE(Files::OwnAttributes(dir / L"to\\link").value_or(0) & FILE_ATTRIBUTE_REPARSE_POINT);
    } catch (const IoError& e) {
        EXPECT_TRUE(Files::IsLinkFollowed(e)) << WideToUtf8(e.Message());
        // After a refusal the link must still stand at its old path.
        EXPECT_TRUE(Files::OwnAttributes(dir / L"link").value_or(0) & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    // Holds for both outcomes above: the folder behind the link keeps its file.
    EXPECT_EQ(FolderEntries(target.Path()), std::vector<std::wstring>{L"precious.txt"});
}

TEST(FilesTests, AReadWithALimitRefusesALargerFileBeforeReadingAnyOfIt) {
    TestFolder dir(L"files");
    const std::wstring small = dir / L"small";
    WriteFileBytes(small, "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10, and the table below refuses the
    // same file at 9.
    EXPECT_EQ(Files::ReadAll(small, 10), "0123456789");
    // A missing file gives an empty optional and no exception, so callers can tell it from a file
    // that was refused.
    EXPECT_EQ(Files::TryReadAll(dir / L"missing", 10), std::nullopt);
    // Just over 4 GiB, past every 32-bit length.
    const std::wstring huge = dir / L"huge";
    // The length is 4,294,967,297. Cut to 32 bits it would be 1, which would slip under the 1 MiB
    // limit used below.
    MakeHugeFile(huge, (4ull << 30) + 1);
    const struct {
        std::wstring path;
        std::uint64_t limit;
    } refused[] = {{small, 9}, {huge, 1ull << 20}};
    for (const auto& r : refused) {
        try {
            Files::TryReadAll(r.path, r.limit);
            ADD_FAILURE() << WideToUtf8(r.path) << " read with limit " << r.limit;
        } catch (const IoError& e) {
            EXPECT_TRUE(Files::IsTooLarge(e)) << WideToUtf8(e.Message());
            // The message has to carry the path, so that whoever reads it knows which file was
            // refused.
            EXPECT_NE(e.Message().find(r.path), std::wstring::npos) << WideToUtf8(e.Message());
        }
    }
    // An IoError with another cause must not count as too large, or a file that is only in use
    // would be handled as one over the limit.
    EXPECT_FALSE(Files::IsTooLarge(IoError(L"open x", ERROR_SHARING_VIOLATION)));
}

TEST(FilesTests, ALinkAnywhereFromAnEntryUpToItsTopFolderIsFound) {
    TestFolder dir(L"files-links");
    TestFolder elsewhere(L"files-links-elsewhere");
    Files::CreateDirectories(elsewhere / L"inner");
    WriteFileBytes(elsewhere / L"inner\\a.lnk", "L");
    Files::CreateDirectories(dir / L"top\\plain");
    WriteFileBytes(dir / L"top\\plain\\a.lnk", "L");
    // Both links lead to the same folder: one sits below a plain top folder, the other takes the
    // place of the top folder itself.
    if (!MakeFolderLink(dir / L"top\\linked", elsewhere.Path()) || !MakeFolderLink(dir / L"linkedTop", elsewhere.Path()))
        GTEST_SKIP() << "no folder link can be made here";
    // The steps looked at run from path up to top, both included. A link at either end or between
    // them gives true; one above top is ignored, and steps that do not exist count as plain.
    struct Case {
        const char* name;
        std::wstring path;
        std::wstring top;
        bool throughLink;
    } cases[] = {
        {"plain all the way", dir / L"top\\plain\\a.lnk", dir / L"top", false},
        {"plain, the top itself", dir / L"top", dir / L"top", false},
        {"missing steps are plain", dir / L"top\\new\\newer\\a.lnk", dir / L"top", false},
        {"a link on the way", dir / L"top\\linked\\inner\\a.lnk", dir / L"top", true},
        {"the top is a link", dir / L"linkedTop\\inner\\a.lnk", dir / L"linkedTop", true},
        {"the entry is the link", dir / L"top\\linked", dir / L"top", true},
        {"a link above the top does not count", dir / L"linkedTop\\inner\\a.lnk", dir / L"linkedTop\\inner", false},
        {"another spelling of the top", dir / L"top\\plain\\a.lnk", dir / L"TOP\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Files::IsReachedThroughLink(c.path, c.top), c.throughLink) << c.name;

    // As text, "topper" begins with "top", but it is another folder, so the comparison has to go
    // by whole path steps. The next call asks for an entry above its top. Both are mistakes of the
    // caller and throw, since an answer of false would read as "no link".
    EXPECT_THROW(Files::IsReachedThroughLink(dir / L"topper\\a.lnk", dir / L"top"), ArgumentError);
    EXPECT_THROW(Files::IsReachedThroughLink(dir.Path(), dir / L"top"), ArgumentError);
}

TEST(FilesTests, AFileLinkThatReadsAsAPlainFileIsNeverDeletedMovedOrChangedThrough) {
    TestFolder dir(L"files-file-link");
    TestFolder elsewhere(L"files-file-link-elsewhere");
    const std::wstring thesis = elsewhere / L"thesis.docx";
    WriteFileBytes(thesis, "the user's thesis");
    // Each action is given the path of the link. The last one passes on the parent folder, so
    // there DeleteTree meets the link only on its way through the tree.
    const struct {
        const char* name;
        std::function<void(const std::wstring& link)> act;
    } cases[] = {
        {"RemoveItself", [](const std::wstring& link) { Files::RemoveItself(link); }},
        {"DeleteIfExists", [](const std::wstring& link) { Files::DeleteIfExists(link); }},
        {"MoveItself", [](const std::wstring& link) { Files::MoveItself(link, link + L".moved"); }},
        {"SetAttributesItself",
         [](const std::wstring& link) { Files::SetAttributesItself(link, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY); }},
        {"DeleteTree of the link", [](const std::wstring& link) { Files::DeleteTree(link); }},
        {"DeleteTree of its folder", [](const std::wstring& link) { Files::DeleteTree(Paths::Parent(link)); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has a numbered folder of its own, because the links stay behind and the last
        // case tries to delete the whole folder around its link.
        const std::wstring link = dir / (L"case-" + std::to_wstring(++n) + L"\\Kestrin - Batch rename.lnk");
        Files::CreateDirectories(Paths::Parent(link));
        if (!MakeFileLink(link, thesis)) GTEST_SKIP() << "no file link can be made here";
        // This kind of link does not show the reparse flag in its own attributes, so a check of
        // that flag alone would take it for an ordinary file. LeadsElsewhere must see through it
        // all the same.
        ASSERT_FALSE(Files::OwnAttributes(link).value_or(0) & FILE_ATTRIBUTE_REPARSE_POINT) << "reads as a plain file";
        EXPECT_TRUE(Files::LeadsElsewhere(link)) << c.name;
        try {
            c.act(link);
            ADD_FAILURE() << c.name << " went through";
        } catch (const IoError& e) {
            EXPECT_TRUE(Files::IsLinkFollowed(e)) << c.name << WideToUtf8(e.Message());
            // The wording is the same for every operation and names the link, even when DeleteTree
            // was given only the folder that holds it.
            EXPECT_EQ(e.Message(), L"The file is a link to another place; left alone: " + link) << c.name;
        }
        EXPECT_TRUE(Files::OwnAttributes(link)) << c.name << ": the link is still there";
        EXPECT_EQ(ReadFileBytes(thesis), "the user's thesis") << c.name;
        EXPECT_EQ(FolderEntries(elsewhere.Path()), std::vector<std::wstring>{L"thesis.docx"}) << c.name;
        // Attributes are checked apart from the bytes: a change made through the link would hide
        // the thesis or make it read-only without altering its content.
        EXPECT_FALSE(::GetFileAttributesW(thesis.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) << c.name;
    }
}

TEST(FilesTests, EntriesReachedAsThemselvesAreChangedWhateverTheSpellingOrTheLinksOfTheFoldersAbove) {
    TestFolder dir(L"files-itself");
    TestFolder elsewhere(L"files-itself-elsewhere");
    const std::wstring linked = dir / L"linked";
    if (!MakeFolderLink(linked, elsewhere.Path())) GTEST_SKIP() << "no folder link can be made here";
    // These two files lie directly in the real application-data folders and not in a TestFolder,
    // so a new GUID in each name keeps them from meeting files already there.
    const std::wstring local = Diagnostics::AppPaths::LocalAppData() + L"\\kestrin-test-" + Guid::New().ToCompact();
    const std::wstring roaming = Diagnostics::AppPaths::RoamingAppData() + L"\\kestrin-test-" + Guid::New().ToCompact();
    // Each row names one file twice. It is made under the first path and changed under the second,
    // so a refusal means that a harmless difference in spelling was taken for a link.
    const struct {
        const char* name;
        std::wstring written;  // where the file is made
        std::wstring asked;    // how the change names it
    } cases[] = {
        {"plain", dir / L"plain.txt", dir / L"plain.txt"},
        {"another letter case", dir / L"Mixed.TXT", dir / L"mIXED.txt"},
        {"a device path", dir / L"device.txt", L"\\\\?\\" + dir / L"device.txt"},
        {"in a folder reached through a link", elsewhere / L"shared.txt", linked + L"\\shared.txt"},
        {"the local application-data folder", local, local},
        {"the roaming application-data folder", roaming, roaming},
    };
    for (const auto& c : cases) {
        // The file is made anew for each pass: the first sets its attributes and uses
        // RemoveItself, the second uses DeleteIfExists.
        for (const bool remove : {false, true}) {
            WriteFileBytes(c.written, "x");
            EXPECT_FALSE(Files::LeadsElsewhere(c.asked)) << c.name;
            if (remove) {
                EXPECT_NO_THROW(Files::DeleteIfExists(c.asked)) << c.name;
                // Looked up by the path it was written under, which proves that the file itself is
                // gone and not merely unreachable by the other spelling.
                EXPECT_FALSE(Files::OwnAttributes(c.written)) << c.name;
            } else {
                // Windows refuses a plain delete of a read-only file, so setting the flag first
                // shows that RemoveItself gets past it.
                EXPECT_NO_THROW(Files::SetAttributesItself(c.asked, FILE_ATTRIBUTE_READONLY)) << c.name;
                EXPECT_NO_THROW(Files::RemoveItself(c.asked)) << c.name << ": read-only";
                EXPECT_FALSE(Files::OwnAttributes(c.written)) << c.name;
            }
        }
    }
    // A folder is no file for DeleteIfExists; an empty one still goes itself.
    Files::CreateDirectories(dir / L"empty");
    EXPECT_THROW(Files::DeleteIfExists(dir / L"empty"), AccessDeniedError);
    Files::RemoveItself(dir / L"empty");
    EXPECT_FALSE(Files::OwnAttributes(dir / L"empty"));
    // Nothing there is no error for DeleteIfExists, and a missing entry does not count as leading
    // elsewhere.
    EXPECT_NO_THROW(Files::DeleteIfExists(dir / L"missing"));
    EXPECT_FALSE(Files::LeadsElsewhere(dir / L"missing"));
}

TEST(FilesTests, WhatReplacesLeftBehindGoesButATemporaryStillHeldAndLookalikesStay) {
    TestFolder dir(L"files-left");
    TestFolder elsewhere(L"files-left-elsewhere");
    WriteFileBytes(elsewhere / L"notes.txt", "a user's notes");
    const std::wstring target = dir / L"journal.jsonl";
    WriteFileBytes(target, "{}\n");
    const std::wstring hex = RandomHex32();
    const std::wstring left = L"journal.jsonl." + hex + L".tmp";
    // Windows file names ignore letter case, so this one belongs to the same target and must go
    // too.
    const std::wstring leftUpper = L"JOURNAL.JSONL." + RandomHex32() + L".TMP";
    const std::wstring held = L"journal.jsonl." + RandomHex32() + L".tmp";
    // Each name misses the pattern in one way: no middle part, 31 digits where 32 are needed, text
    // after the ending, another target's name, and 32 characters that are not hex digits.
    const std::vector<std::wstring> lookalikes = {
        L"journal.jsonl.tmp", L"journal.jsonl." + hex.substr(1) + L".tmp", left + L".bak",
        L"settings.json." + hex + L".tmp", L"journal.jsonl." + std::wstring(32, L'g') + L".tmp"};
    WriteFileBytes(dir / left, std::string(1 << 20, 'x'));
    WriteFileBytes(dir / leftUpper, "x");
    WriteFileBytes(dir / held, "x");
    for (const auto& name : lookalikes) WriteFileBytes(dir / name, "x");
    // Named like a temporary, but a folder, and a link to a folder elsewhere.
    const std::wstring folder = L"journal.jsonl." + RandomHex32() + L".tmp";
    Files::CreateDirectories(dir / folder);
    WriteFileBytes(dir / (folder + L"\\inside.txt"), "x");
    const std::wstring link = L"journal.jsonl." + RandomHex32() + L".tmp";
    // Where no link can be made the rest of the test still runs, and the expected list leaves the
    // link out.
    const bool linked = MakeFolderLink(dir / link, elsewhere.Path());
    // Another process writing its temporary right now holds it without sharing.
    auto holder = HoldFile(dir / held);

    // Called without an attempt function, the cleanup passes over the held file without throwing
    // and still removes the others.
    Files::RemoveLeftTemporaries(target);
    std::vector<std::wstring> expected = lookalikes;
    // Of everything made above, only the two free temporaries are absent from this list; they
    // alone may be deleted.
    for (const auto& name : {std::wstring(L"journal.jsonl"), held, folder}) expected.push_back(name);
    if (linked) expected.push_back(link);
    // Both lists are sorted, so the comparison does not depend on the order in which the folder is
    // listed.
    std::sort(expected.begin(), expected.end());
    std::vector<std::wstring> after = FolderEntries(dir.Path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, expected);
    EXPECT_EQ(ReadFileBytes(dir / (folder + L"\\inside.txt")), "x");
    EXPECT_EQ(FolderEntries(elsewhere.Path()), std::vector<std::wstring>{L"notes.txt"});

    // Through an attempt that tries again, the holder letting go in between.
    int tries = 0;
    // The attempt function decides how often a step is run. The first run throws because the file
    // is held, the holder is ended and the loop runs the step again; a second failure would return
    // false and give up.
    Files::RemoveLeftTemporaries(target, [&](const std::function<void()>& step) {
        for (;;) {
            try {
                ++tries;
                step();
                return true;
            } catch (const IoError&) {
                if (tries > 1) return false;
                holder->Kill();
                // The holder must have ended before the step runs again, because only one failure
                // is forgiven.
                holder->Wait(30000);
            }
        }
    });
    // One run that met the holder and one after it was gone; a higher count would mean further
    // steps or retries.
    EXPECT_EQ(tries, 2);
    EXPECT_FALSE(Files::FileExists(dir / held));
    EXPECT_TRUE(Files::FileExists(target));
}
