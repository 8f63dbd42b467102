// The install folder's marker, its foreign entries and the safe deletions,
// against real folders, real folder links (made from the Linux side) and
// files held open by other processes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/InstallNames.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

// The id holds letters as well as digits, so the marker cases can tell lower case from upper case.
// ParseCompact takes the 32 digits without hyphens.
const Guid MarkerId = *Guid::ParseCompact(L"0123456789abcdef0123456789abcdef");
// A staging folder's name ends in 32 characters. Tests that need a second name of the same form
// use other hex letters (b, c, d) so that it can't collide with this one.
const std::wstring Staging = L".staging-" + std::wstring(32, L'a');

// Creates the parent first, so a caller can name a file in a subfolder that does not exist yet,
// such as logs\today.log. The one-byte default is for files whose presence matters and whose
// content does not.
void Write(const std::wstring& path, std::string_view bytes = "x") {
    Files::CreateDirectories(Paths::Parent(path));
    WriteFileBytes(path, bytes);
}

// A full install folder: the seven payload files, a backup, a staging
// folder with a file in it, the identity package and the marker.
void FillWithOwnEntries(const std::wstring& folder) {
    // The names come from the product's own list, so a payload file added there is laid here as
    // well.
    for (const auto name : InstallNames::PayloadFiles) Write(Paths::Combine(folder, name), "MZ");
    Write(Paths::Combine(folder, L"Kestrin.exe.old-3"));
    Write(Paths::Combine(folder, Staging + L"\\Kestrin.exe"));
    Write(Paths::Combine(folder, L"Kestrin.Identity.msix"));
    // The writes above have created the folder by this point.
    InstallFolders::WriteMarker(folder, MarkerId);
}

// Takes its argument by value and sorts the copy. Used on both sides of a comparison where the
// order of a folder listing must not decide the outcome.
std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A folder outside the tree under test, with content that must survive.
struct LinkTarget {
    // The target lies beside the folder under test, not in it. An empty target is the harsher
    // variant: Windows refuses to remove a folder that has content, so a removal that followed the
    // link could succeed, and be noticed, when nothing is inside. There is no destructor, so the
    // folder on disk outlives this object and goes with the TestFolder.
    explicit LinkTarget(const TestFolder& root, bool withContent = true) : path(root / L"outside") {
        Files::CreateDirectories(path);
        if (withContent) Write(Paths::Combine(path, L"precious.txt"), "keep me");
    }
    // The flag is not remembered from the constructor. Pass the same value here, or the check for
    // precious.txt looks for a file that was not created.
    void ExpectUntouched(bool withContent = true) const {
        EXPECT_TRUE(Files::DirectoryExists(path)) << "the link's target folder was removed";
        if (withContent) {
            EXPECT_EQ(ReadFileBytes(Paths::Combine(path, L"precious.txt")), "keep me");
        }
    }
    std::wstring path;
};

std::wstring Missing(const TestFolder& root) { return root / L"no-such-folder"; }

}  // namespace

TEST(InstallFoldersTests, MarkerIsTheIdInLowerCaseHexHiddenWithoutLineBreak) {
    TestFolder root;
    InstallFolders::WriteMarker(root.Path(), MarkerId);
    const std::wstring marker = root / L".kestrin";
    // Compares the whole file byte for byte, so a line break, a byte-order mark or an upper-case
    // digit would fail here.
    EXPECT_EQ(ReadFileBytes(marker), "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(::GetFileAttributesW(marker.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(InstallFolders::MarkerMatches(root.Path(), MarkerId));

    // A second marker replaces the first, also when the old one is read-only and hidden.
    Files::SetAttributesItself(marker, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    const Guid other = *Guid::ParseCompact(L"ffffffffffffffffffffffffffffffff");
    InstallFolders::WriteMarker(root.Path(), other);
    EXPECT_TRUE(InstallFolders::MarkerMatches(root.Path(), other));
    EXPECT_FALSE(InstallFolders::MarkerMatches(root.Path(), MarkerId));
    // Masking both bits and expecting just the hidden one shows two things at once: the new marker
    // is hidden again, and it has not taken over the old one's read-only flag.
    EXPECT_EQ(::GetFileAttributesW(marker.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

TEST(InstallFoldersTests, MarkerMatchesOnlyAShortFileNamingTheId) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no marker file
        bool matches;
    };
    // White space around the id is ignored, but the size limit counts the raw bytes: 32 digits
    // plus 32 spaces is 64 and matches, while one more space makes 65 and fails, though trimming
    // would leave the same id. Case does not matter; hyphens and a byte-order mark do.
    const Case cases[] = {
        {"lower case", id, true},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF", true},
        {"line break after", id + "\r\n", true},
        {"white space around", "  " + id + "\t\n", true},
        {"64 bytes", id + std::string(32, ' '), true},
        {"65 bytes", id + std::string(33, ' '), false},
        {"another id", "1123456789abcdef0123456789abcdef", false},
        {"hyphenated form", "01234567-89ab-cdef-0123-456789abcdef", false},
        {"31 digits", id.substr(1), false},
        {"byte-order mark", "\xEF\xBB\xBF" + id, false},
        {"empty", "", false},
        {"missing", std::nullopt, false},
    };
    // Each case gets a fresh folder, so the "missing" case can't see a marker from the one before.
    for (const Case& c : cases) {
        TestFolder root;
        if (c.content) WriteFileBytes(root / L".kestrin", *c.content);
        EXPECT_EQ(InstallFolders::MarkerMatches(root.Path(), MarkerId), c.matches) << c.name;
    }

    // The previous generation's marker has its own name.
    TestFolder root;
    InstallFolders::WriteMarker(root.Path(), MarkerId);
    // The folder holds a marker with the right id, but under the current brand's name. The brand
    // argument picks which file is read, so the answer turns true only once .veltrane exists too.
    EXPECT_FALSE(InstallFolders::MarkerMatches(root.Path(), MarkerId, InstallBrand::Legacy()));
    WriteFileBytes(root / L".veltrane", id);
    EXPECT_TRUE(InstallFolders::MarkerMatches(root.Path(), MarkerId, InstallBrand::Legacy()));
}

TEST(InstallFoldersTests, ATornMarkerIsAMissingEmptyOrCutOffOneAndTheTemporaryFileOfAWriteIsOurOwn) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no marker file
        bool torn;
    };
    // Torn means that what is left after trimming could be the beginning of this id: nothing at
    // all, or its first 16 digits in either case. A whole id is not torn, and "ff" is not either,
    // since this id begins with "01". The last case is 32 + 40 = 72 bytes, which no cut-off write
    // could leave.
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"empty", "", true},
        {"white space only", " \r\n", true},
        {"cut off after 16 digits", id.substr(0, 16), true},
        {"cut off, upper case", "0123456789ABCDEF", true},
        {"whole", id, false},
        {"another id", "ffffffffffffffffffffffffffffffff", false},
        {"the start of another id", "ff", false},
        {"too long", id + std::string(40, ' '), false},
    };
    for (const Case& c : cases) {
        TestFolder root;
        if (c.content) WriteFileBytes(root / L".kestrin", *c.content);
        EXPECT_EQ(InstallFolders::MarkerIsTorn(root.Path(), MarkerId), c.torn) << c.name;
    }
    TestFolder folder;
    // A folder can't be the remains of an interrupted file write, so it must not pass for a
    // missing marker.
    Files::CreateDirectories(folder / L".kestrin");
    EXPECT_FALSE(InstallFolders::MarkerIsTorn(folder.Path(), MarkerId)) << "a folder in its place";

    // What a write cut off before its move leaves is the product's own, and the next write removes it.
    TestFolder root;
    // The temporary name is the marker's name, 32 hex digits and .tmp. The second file has 31
    // digits, one short, so it counts as foreign and must survive the next write.
    const std::wstring left = L".kestrin." + std::wstring(32, L'0') + L".tmp";
    WriteFileBytes(root / left, "0123");
    WriteFileBytes(root / (L".kestrin." + std::wstring(31, L'0') + L".tmp"), "not of ours");
    EXPECT_EQ(InstallFolders::ForeignEntries(root.Path()),
              std::vector<std::wstring>{L".kestrin." + std::wstring(31, L'0') + L".tmp"});
    InstallFolders::WriteMarker(root.Path(), MarkerId);
    EXPECT_FALSE(Files::FileExists(root / left));
    EXPECT_EQ(FolderEntries(root.Path()),
              (std::vector<std::wstring>{L".kestrin", L".kestrin." + std::wstring(31, L'0') + L".tmp"}));
}

TEST(InstallFoldersTests, MarkerThatIsAFolderOrAFolderLinkNeverMatchesAndIsNeverWrittenThrough) {
    TestFolder root;
    Files::CreateDirectories(root / L"plain\\.kestrin");
    EXPECT_FALSE(InstallFolders::MarkerMatches(root / L"plain", MarkerId));

    // The target starts empty, so a single file in it afterwards proves that something was written
    // through the link.
    const LinkTarget target(root, false);
    Files::CreateDirectories(root / L"linked");
    ASSERT_TRUE(MakeFolderLink(root / L"linked\\.kestrin", target.path));
    EXPECT_FALSE(InstallFolders::MarkerMatches(root / L"linked", MarkerId));
    // Replacing it removes the link itself where the platform allows that, and otherwise fails.
    try {
        InstallFolders::WriteMarker(root / L"linked", MarkerId);
        EXPECT_TRUE(InstallFolders::MarkerMatches(root / L"linked", MarkerId));
    } catch (const IoError&) {
    }
    target.ExpectUntouched(false);
    EXPECT_TRUE(FolderEntries(target.path).empty()) << "nothing may be written into the link's target";
}

TEST(InstallFoldersTests, ForeignEntriesAreEverythingButTheProductsOwnAndEveryLink) {
    TestFolder root;
    const std::wstring folder = root / L"Kestrin";
    FillWithOwnEntries(folder);
    // The baseline: with just the product's own entries the list is empty, so what is reported
    // further down comes from the additions alone.
    EXPECT_EQ(InstallFolders::ForeignEntries(folder), std::vector<std::wstring>{});

    const LinkTarget target(root);
    Write(Paths::Combine(folder, L"notes.txt"));
    Files::CreateDirectories(Paths::Combine(folder, L"Data"));
    // The name alone does not make an entry the product's own. A staging name counts for a real
    // folder, so this file is foreign, and so is the link laid under such a name below.
    Write(Paths::Combine(folder, L".staging-" + std::wstring(32, L'b')));  // a file under a staging name
    Write(Paths::Combine(folder, L"Tarnel.exe.old-1"));                   // the previous generation's backup
    ASSERT_TRUE(MakeFolderLink(Paths::Combine(folder, L".staging-" + std::wstring(32, L'c')), target.path));
    EXPECT_EQ(Sorted(InstallFolders::ForeignEntries(folder)),
              Sorted({L"notes.txt", L"Data", L".staging-" + std::wstring(32, L'b'), L"Tarnel.exe.old-1",
                      L".staging-" + std::wstring(32, L'c')}));
    // A missing folder throws instead of giving an empty list, so a caller can't mistake "not
    // there" for "nothing foreign in it".
    EXPECT_THROW(InstallFolders::ForeignEntries(Missing(root)), IoError);
}

TEST(InstallFoldersTests, DeleteTreeKeepsTheMarkerUntilEverythingElseIsGone) {
    TestFolder root;
    const std::wstring folder = root / L"Kestrin";
    FillWithOwnEntries(folder);
    Write(Paths::Combine(folder, L"logs\\today.log"));
    // Windows refuses to delete a read-only file, so the attribute has to be cleared on the way.
    Files::SetAttributesItself(Paths::Combine(folder, L"KestrinTools.exe"), FILE_ATTRIBUTE_READONLY);

    // The second argument names entries to keep and is matched without regard to case; the third
    // names the file to delete last. A kept entry is no failure: the result is Ok although the
    // marker, and with it the folder, is still there.
    const FolderDeleteResult first = InstallFolders::DeleteTree(folder, {L".KESTRIN"}, L"KestrinRestore.exe");
    EXPECT_TRUE(first.Ok()) << WideToUtf8(first.ToString());
    EXPECT_EQ(FolderEntries(folder), std::vector<std::wstring>{L".kestrin"});
    EXPECT_TRUE(InstallFolders::MarkerMatches(folder, MarkerId));

    // With nothing to keep, the marker and the folder itself go as well.
    const FolderDeleteResult second = InstallFolders::DeleteTree(folder, {}, std::nullopt);
    EXPECT_TRUE(second.Ok()) << WideToUtf8(second.ToString());
    EXPECT_FALSE(Files::DirectoryExists(folder));
    // Deleting a folder that is already gone gives the empty result, so a repeated call does no
    // harm.
    EXPECT_EQ(InstallFolders::DeleteTree(folder, {}, std::nullopt), FolderDeleteResult{});
}

TEST(InstallFoldersTests, FileThatStaysHeldIsLeftAndTheRestoreToolIsNotDeleted) {
    TestFolder root;
    const std::wstring folder = root / L"Kestrin";
    FillWithOwnEntries(folder);
    const std::wstring held = Paths::Combine(folder, L"KestrinMedia.exe");
    const std::wstring restore = Paths::Combine(folder, L"KestrinRestore.exe");
    // The file is held by a separate process until Kill, so none of the tries can succeed.
    auto holder = HoldFile(held);

    const auto started = std::chrono::steady_clock::now();
    const FolderDeleteResult result = InstallFolders::DeleteTree(folder, {L".kestrin"}, L"KestrinRestore.exe");
    const auto took = std::chrono::steady_clock::now() - started;
    holder->Kill();

    // Left holds full paths in the order they were given up. The restore tool was not in use; it
    // is listed because something before it stayed. The kept marker is not listed.
    EXPECT_EQ(result.Left, (std::vector<std::wstring>{held, restore}));
    EXPECT_FALSE(result.Ok());
    EXPECT_TRUE(Files::FileExists(held));
    EXPECT_TRUE(Files::FileExists(restore));
    EXPECT_TRUE(Files::DirectoryExists(folder));
    // A file that can't be deleted does not stop the walk: the others are still removed.
    EXPECT_FALSE(Files::FileExists(Paths::Combine(folder, L"Kestrin.exe")));
    // Six tries, five pauses of 100 ms between them.
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_EQ(result.ToString(),
              L"FolderDeleteResult { Left = [" + held + L", " + restore + L"], Ok = False }");
}

TEST(InstallFoldersTests, FileHeldBrieflyIsDeletedOnALaterTry) {
    // The two ends of the range: released after the first failure, and after the fifth, which
    // leaves just the sixth and last try.
    for (const int releasedAfter : {1, 5}) {
        SCOPED_TRACE("let go after try " + std::to_string(releasedAfter));
        TestFolder root;
        const std::wstring file = root / L"Kestrin.exe";
        Write(file);
        // Share mode 0 denies all sharing, deletion included, so an open handle in this same
        // process is enough to block the delete.
        UniqueFileHandle handle(
            ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(handle);
        // Let go right after the given try failed, so the next one must do it.
        std::vector<int> failed;
        std::vector<std::wstring> left;
        // The callback gets the number of the try that just failed, counted from 1, and runs
        // before the next one. Resetting the handle there makes the outcome independent of timing.
        InstallFolders::Delete(file, left, [&](int failedTry) {
            failed.push_back(failedTry);
            if (failedTry == releasedAfter) handle.reset();
        });
        // For a release after try 5 this is 1, 2, 3, 4, 5. A sixth entry would mean that the last
        // try had failed too; a success is not reported to the callback.
        std::vector<int> expected;
        for (int i = 1; i <= releasedAfter; ++i) expected.push_back(i);
        EXPECT_EQ(failed, expected);
        EXPECT_TRUE(left.empty());
        EXPECT_FALSE(Files::FileExists(file));
    }
}

TEST(InstallFoldersTests, LinksInsideTheTreeAreNeverEntered) {
    for (const bool withContent : {true, false}) {
        SCOPED_TRACE(withContent ? "target with content" : "empty target");
        TestFolder root;
        const std::wstring folder = root / L"Kestrin";
        FillWithOwnEntries(folder);
        const LinkTarget target(root, withContent);
        const std::wstring link = Paths::Combine(folder, L"shared");
        ASSERT_TRUE(MakeFolderLink(link, target.path));

        // DeleteTree takes foreign entries as well, so the link is handled even though its name is
        // not one of the product's.
        const FolderDeleteResult result = InstallFolders::DeleteTree(folder, {}, L"KestrinRestore.exe");
        target.ExpectUntouched(withContent);
        // Windows removes the link itself; where the platform can only act on
        // the target, the link stays and is reported.
        if (Files::OwnAttributes(link)) {
            // Just the front is compared, because the restore tool is held back when anything
            // stays and may follow in the list.
            EXPECT_EQ(result.Left.front(), link) << WideToUtf8(result.ToString());
            EXPECT_TRUE(Files::DirectoryExists(folder));
        } else {
            EXPECT_TRUE(result.Ok()) << WideToUtf8(result.ToString());
        }
        // Holds in both branches: a link that can't be removed does not keep the ordinary files.
        EXPECT_FALSE(Files::FileExists(Paths::Combine(folder, L"Kestrin.exe")));
    }
}

TEST(InstallFoldersTests, FolderThatIsALinkIsOnlyUnlinked) {
    for (const bool withContent : {true, false}) {
        SCOPED_TRACE(withContent ? "target with content" : "empty target");
        TestFolder root;
        const LinkTarget target(root, withContent);
        const std::wstring folder = root / L"Kestrin";
        ASSERT_TRUE(MakeFolderLink(folder, target.path));

        const FolderDeleteResult result = InstallFolders::DeleteTree(folder, {L".kestrin"}, L"KestrinRestore.exe");
        target.ExpectUntouched(withContent);
        // The two facts must agree: either the link is gone and nothing is reported, or it is
        // still there and is listed.
        EXPECT_EQ(result.Left.empty(), !Files::OwnAttributes(folder).has_value()) << WideToUtf8(result.ToString());

        // The adopted-folder deletion does not even try.
        EXPECT_TRUE(InstallFolders::DeleteOwnEntries(folder, L"KestrinRestore.exe").Ok());
        target.ExpectUntouched(withContent);
    }
}

TEST(InstallFoldersTests, DeleteOwnEntriesKeepsTheUsersFilesAndTheFolder) {
    TestFolder root;
    const std::wstring folder = root / L"Kestrin";
    FillWithOwnEntries(folder);
    Write(Paths::Combine(folder, L"My notes.txt"), "mine");
    // The read-only flag must not save one of the product's own files from this deletion either.
    Files::SetAttributesItself(Paths::Combine(folder, L"Kestrin.exe"), FILE_ATTRIBUTE_READONLY);
    const LinkTarget target(root);
    // The link has a valid staging name but is a link, so it is treated as the user's: it stays,
    // and the result is still Ok.
    const std::wstring link = Paths::Combine(folder, L".staging-" + std::wstring(32, L'd'));
    ASSERT_TRUE(MakeFolderLink(link, target.path));

    const FolderDeleteResult result = InstallFolders::DeleteOwnEntries(folder, L"KestrinRestore.exe");
    EXPECT_TRUE(result.Ok()) << WideToUtf8(result.ToString());
    // Cutting off the folder's path and one separator leaves the link's bare name, which is the
    // form FolderEntries returns.
    EXPECT_EQ(Sorted(FolderEntries(folder)), Sorted({L"My notes.txt", link.substr(folder.size() + 1)}));
    EXPECT_EQ(ReadFileBytes(Paths::Combine(folder, L"My notes.txt")), "mine");
    target.ExpectUntouched();

    // With only its own entries left, the folder goes too.
    TestFolder other;
    const std::wstring own = other / L"Kestrin";
    FillWithOwnEntries(own);
    EXPECT_TRUE(InstallFolders::DeleteOwnEntries(own, L"KestrinRestore.exe").Ok());
    EXPECT_FALSE(Files::DirectoryExists(own));
    // A second call on the folder that has just been removed is still Ok.
    EXPECT_TRUE(InstallFolders::DeleteOwnEntries(own, L"KestrinRestore.exe").Ok());
}

TEST(InstallFoldersTests, RetryStopsAtGoneAndAtSixFailures) {
    struct Case {
        const char* name;
        std::function<void(int call)> action;
        bool result;
        int calls;
    };
    // Result and number of calls are checked together. "Not found" counts as success at the first
    // call, since the aim is that the entry is gone. Sharing violations and denied access use up
    // all six tries. "Busy twice" throws on calls 1 and 2 and returns on call 3, hence true and 3.
    const Case cases[] = {
        {"succeeds", [](int) {}, true, 1},
        {"file not found", [](int) { throw IoError(L"gone", ERROR_FILE_NOT_FOUND); }, true, 1},
        {"folder not found", [](int) { throw IoError(L"gone", ERROR_PATH_NOT_FOUND); }, true, 1},
        {"sharing violation", [](int) { throw IoError(L"busy", ERROR_SHARING_VIOLATION); }, false, 6},
        {"access denied", [](int) { throw AccessDeniedError(L"no", ERROR_ACCESS_DENIED); }, false, 6},
        // Waiting does not make a link what it names.
        {"a link refused", [](int) { throw IoError(L"link", ERROR_REPARSE_ATTRIBUTE_CONFLICT); }, false, 1},
        {"busy twice",
         [](int call) {
             if (call < 3) throw IoError(L"busy", ERROR_SHARING_VIOLATION);
         },
         true, 3},
    };
    for (const Case& c : cases) {
        int calls = 0;
        EXPECT_EQ(InstallFolders::Retry([&] { c.action(++calls); }), c.result) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
    int calls = 0;
    // An exception that is not a file error passes straight through, without a second call and
    // without being turned into false.
    EXPECT_THROW(InstallFolders::Retry([&] {
        ++calls;
        throw InvalidOperationError(L"other");
    }),
                 InvalidOperationError);
    EXPECT_EQ(calls, 1);
}

TEST(InstallFoldersTests, ACreatedFolderGoesOnlyWhileItsMarkerNamesTheRecordOrNothingAtAllIsInIt) {
    const Guid other = *Guid::ParseCompact(L"ffffffffffffffffffffffffffffffff");
    struct Case {
        const char* name;
        // The comma in the short cases below runs the setup and then yields true. The link case
        // returns what MakeFolderLink reports, and its LinkTarget may go out of scope because the
        // folder stays on disk.
        std::function<bool(const std::wstring& folder, const TestFolder& root)> lay;  // false: cannot be laid here
        bool deleted;
    } cases[] = {
        {"the marker names the record", [](const std::wstring& f, const TestFolder&) { return FillWithOwnEntries(f), true; },
         true},
        // What a deletion cut short right after the marker leaves.
        {"an empty folder", [](const std::wstring& f, const TestFolder&) { return Files::CreateDirectories(f), true; },
         true},
        {"no marker and a file of the user's",
         [](const std::wstring& f, const TestFolder&) { return Write(Paths::Combine(f, L"notes.txt"), "mine"), true; },
         false},
        {"no marker and an empty folder in it",
         [](const std::wstring& f, const TestFolder&) { return Files::CreateDirectories(Paths::Combine(f, L"inner")), true; },
         false},
        {"a marker naming another record",
         [&](const std::wstring& f, const TestFolder&) {
             FillWithOwnEntries(f);
             InstallFolders::WriteMarker(f, other);
             return true;
         },
         false},
        {"another record's marker alone",
         [&](const std::wstring& f, const TestFolder&) {
             // A foreign marker is refused even when nothing else is in the folder. The
             // empty-folder rule covers a folder with no entry at all, and this marker is an
             // entry.
             Files::CreateDirectories(f);
             InstallFolders::WriteMarker(f, other);
             return true;
         },
         false},
        {"a link to an empty folder",
         [](const std::wstring& f, const TestFolder& root) {
             const LinkTarget target(root, false);
             return MakeFolderLink(f, target.path);
         },
         false},
    };
    for (const auto& c : cases) {
        TestFolder root;
        const std::wstring folder = root / L"Kestrin";
        // GTEST_SKIP leaves the whole test, not just this round. The link case stands last, so the
        // cases before it have been checked by then; a case added behind it would be skipped along
        // with it.
        if (!c.lay(folder, root)) GTEST_SKIP() << "no folder link can be made here";
        const std::vector<std::wstring> before = Sorted(FolderEntries(folder));

        // No value means that DeleteCreated declined to touch the folder, which is why the listing
        // is compared with the one taken before. A value means that the deletion ran, and its Left
        // tells how well it went.
        const std::optional<FolderDeleteResult> result = InstallFolders::DeleteCreated(folder, MarkerId);
        if (c.deleted) {
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_TRUE(result->Ok()) << c.name << WideToUtf8(result->ToString());
            EXPECT_FALSE(Files::OwnAttributes(folder)) << c.name;
        } else {
            EXPECT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(Sorted(FolderEntries(folder)), before) << c.name;
        }
    }
    TestFolder root;
    // A missing folder is not a refusal: it gives a value, the empty result, as if the deletion
    // had already been done.
    EXPECT_EQ(InstallFolders::DeleteCreated(Missing(root), MarkerId), FolderDeleteResult{});
}

TEST(InstallFoldersTests, ADeletionKilledAfterAnyOfItsStepsIsFinishedByTheNextOne) {
    // The process dies right after each step of the walk in turn; a second
    // deletion of the same record must still prove the folder ours and end it.
    int step = 0;
    for (;; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        // Each round lays the full tree anew, so step N is reached from the same starting state
        // every time.
        TestFolder root;
        const std::wstring folder = root / L"Kestrin";
        FillWithOwnEntries(folder);
        Write(Paths::Combine(folder, L"logs\\today.log"));
        // The helper program gets the folder, the id and the step to die after. Exit code 99 means
        // that it died there, 0 that the deletion ended before reaching that step.
        const ProcessResult killed = RunProcess(BinFile(L"InstallFolderDeleteCrash.exe"),
                                                {folder, MarkerId.ToCompact(), std::to_wstring(step)});
        if (killed.ExitCode == 0) break;  // past the last step: the deletion ended on its own
        // Any other exit code has to end the test here: the loop has no upper bound of its own and
        // stops just on 0.
        ASSERT_EQ(killed.ExitCode, 99u) << killed.StdErr;
        // Listed before the second deletion, so the failure message can tell what the killed one
        // had left.
        const std::vector<std::wstring> left = FolderEntries(folder);

        const std::optional<FolderDeleteResult> next = InstallFolders::DeleteCreated(folder, MarkerId);
        ASSERT_TRUE(next.has_value()) << "no longer provably ours, holding " << left.size() << " entries";
        EXPECT_TRUE(next->Ok()) << WideToUtf8(next->ToString());
        EXPECT_FALSE(Files::OwnAttributes(folder));
    }
    // Every entry's attributes and removal, and each folder's listing.
    EXPECT_GE(step, 28);
}

TEST(InstallFoldersTests, TheMarkerGoesAfterEverythingElseAlsoWhatAppearsDuringTheDeletion) {
    TestFolder root;
    const std::wstring folder = root / L"Kestrin";
    FillWithOwnEntries(folder);
    const std::wstring restore = Paths::Combine(folder, L"KestrinRestore.exe");
    const std::wstring marker = Paths::Combine(folder, L".kestrin");
    const std::wstring late = Paths::Combine(folder, L"late.log");
    // Lives outside the callback, so the process keeps the file open until the deletion has
    // returned.
    std::unique_ptr<ChildProcess> holder;
    // Right after the restore tool, the last of everything but the marker, another
    // program writes a file there and keeps it open.
    const auto result = InstallFolders::DeleteCreated(folder, MarkerId, InstallBrand::Current(), [&] {
        // The callback runs many times during the deletion. It does nothing while the restore tool
        // still exists, and nothing again once the holder is set, so the late file is written
        // exactly once.
        if (holder || Files::OwnAttributes(restore)) return;
        Write(late);
        holder = HoldFile(late);
    });
    // Without a holder the callback never found its moment, and the checks below would say nothing
    // about a late file.
    ASSERT_TRUE(holder);
    holder->Kill();
    ASSERT_TRUE(result.has_value());
    // The late file was tried and could not go; the marker follows it in the list because it is
    // held back as long as anything else remains.
    EXPECT_EQ(result->Left, (std::vector<std::wstring>{late, marker}));
    EXPECT_EQ(Sorted(FolderEntries(folder)), Sorted({L".kestrin", L"late.log"}));
    EXPECT_TRUE(InstallFolders::MarkerMatches(folder, MarkerId));

    // The marker left behind is what lets this call recognise the folder. With the holder gone, it
    // removes the late file, the marker and the folder.
    const auto again = InstallFolders::DeleteCreated(folder, MarkerId);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->Ok()) << WideToUtf8(again->ToString());
    EXPECT_FALSE(Files::OwnAttributes(folder));
}

TEST(InstallFoldersTests, AFileLinkThatReadsAsAPlainFileIsLeftAtOnceAndWhatItLeadsToStays) {
    TestFolder root;
    // A folder tree of its own, so the photo is out of reach of the deletions unless the link is
    // followed.
    TestFolder elsewhere;
    const std::wstring photo = elsewhere / L"photo.jpg";
    Write(photo, "a user's photo");
    // Both deletions must treat the link alike: the one for a folder the product created and the
    // one that removes just its own entries.
    for (const bool adopted : {false, true}) {
        SCOPED_TRACE(adopted ? "adopted" : "created");
        const std::wstring folder = root / (adopted ? L"Adopted" : L"Created");
        FillWithOwnEntries(folder);
        const std::wstring link = Paths::Combine(folder, L"KestrinTools.exe");
        // The real payload file makes way for a link of the same name, so going by the name alone
        // it would be one of the product's own files.
        Files::RemoveItself(link);
        if (!MakeFileLink(link, photo)) GTEST_SKIP() << "no file link can be made here";

        std::vector<int> retried;
        std::vector<std::wstring> left;
        // Delete adds the link to left without a single retry: waiting helps with a file in use,
        // but a link stays a link.
        InstallFolders::Delete(link, left, [&](int failedTry) { retried.push_back(failedTry); });
        EXPECT_EQ(left, std::vector<std::wstring>{link});
        EXPECT_TRUE(retried.empty()) << "a link is no file in use";

        const std::wstring restore = Paths::Combine(folder, L"KestrinRestore.exe");
        // DeleteCreated's result can be dereferenced here because FillWithOwnEntries wrote the
        // marker with this id, so the folder is not refused.
        const FolderDeleteResult result = adopted ? InstallFolders::DeleteOwnEntries(folder, L"KestrinRestore.exe")
                                                  : *InstallFolders::DeleteCreated(folder, MarkerId);
        EXPECT_EQ(result.Left.front(), link) << WideToUtf8(result.ToString());
        EXPECT_TRUE(Files::FileExists(restore)) << "the restore tool goes last, and only when all else went";
        EXPECT_TRUE(Files::OwnAttributes(link));
        EXPECT_EQ(ReadFileBytes(photo), "a user's photo");
    }
}
