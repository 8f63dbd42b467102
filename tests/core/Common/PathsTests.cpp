/*
 * Checks the Paths helpers in two ways: those that work on the text of a path get fixed strings,
 * while Canonical and SamePlace get real folders, links and short names. The difference matters to
 * callers: SamePath finds a short name and its long form different, where SamePlace finds them the
 * same. Text that cannot be a path, empty or with a NUL inside, makes the comparisons answer false
 * but makes FullPath throw.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

TEST(PathsTests, SamePathIgnoresCaseAndTrailingSeparators) {
    // Dot steps and forward slashes are resolved before comparing: C:\x\..\y and C:/y// both come
    // to C:\y. Two empty texts are not the same path, since neither is one.
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"C:\\Users\\Ada\\Kestrin", L"c:\\users\\ada\\kestrin\\", true},
        {L"C:\\x\\..\\y", L"C:/y//", true},
        {L"C:\\Caf\u00e9", L"C:\\CAF\u00c9", true},
        // Ordinal file-name comparison: the Turkish dotless and dotted i stay distinct.
        {L"C:\\d\u0131r", L"C:\\DIR", false},
        {L"C:\\\u0130z", L"C:\\iz", false},
        {L"C:\\a", L"C:\\ab", false},
        {L"", L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::SamePath(c.a, c.b), c.same) << c.a << L" ~ " << c.b;
    // The length of 5 keeps the NUL in the string. Without it the text would end at the NUL, equal
    // C:\a and give true.
    EXPECT_FALSE(Paths::SamePath(std::wstring(L"C:\\a\0", 5), L"C:\\a"));
}

TEST(PathsTests, FullyQualifiedAndRoots) {
    // The root comes back as written, so c:/x/y gives c:/ with its slash. A UNC root takes in the
    // share but no separator after it. C:x and \x have a root and still are not fully qualified,
    // because they depend on the current folder or drive.
    struct Case {
        const wchar_t* path;
        bool qualified;
        const wchar_t* root;
    } cases[] = {
        {L"C:\\x", true, L"C:\\"},
        {L"c:/x/y", true, L"c:/"},
        {L"\\\\server\\share\\x", true, L"\\\\server\\share"},
        {L"\\\\server\\share", true, L"\\\\server\\share"},
        {L"\\\\?\\C:\\x", true, L"\\\\?\\C:\\"},
        {L"C:x", false, L"C:"},
        {L"\\x", false, L"\\"},
        {L"x\\y", false, L""},
        {L"pack.zip", false, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Paths::IsFullyQualified(c.path), c.qualified) << c.path;
        EXPECT_EQ(Paths::PathRoot(c.path), c.root) << c.path;
    }
}

TEST(PathsTests, FullPathRefusesEmptyAndNul) {
    EXPECT_THROW(Paths::FullPath(L""), ArgumentError);
    EXPECT_THROW(Paths::FullPath(std::wstring(L"a\0b", 3)), ArgumentError);
    // Longer than the 32,767 characters Windows allows. It has its own error type, so callers can
    // tell it from a malformed path.
    EXPECT_THROW(Paths::FullPath(std::wstring(40000, L'a')), PathTooLongError);
    EXPECT_EQ(Paths::Normalize(L"C:\\sb\\\\"), L"C:\\sb");
}

TEST(PathsTests, CombineParentAndFileName) {
    EXPECT_EQ(Paths::Combine(L"C:\\a", L"b"), L"C:\\a\\b");
    EXPECT_EQ(Paths::Combine(L"C:\\a\\", L"b"), L"C:\\a\\b");
    // A second part that is itself a full path replaces the first instead of being appended.
    EXPECT_EQ(Paths::Combine(L"C:\\a", L"D:\\b"), L"D:\\b");
    EXPECT_EQ(Paths::Parent(L"C:\\a\\b.txt"), L"C:\\a");
    // The separator of the root stays, because C: alone would mean the current folder of that
    // drive. The root itself has no parent and gives empty text, which is where a walk upwards
    // ends.
    EXPECT_EQ(Paths::Parent(L"C:\\a"), L"C:\\");
    EXPECT_EQ(Paths::Parent(L"C:\\"), L"");
    EXPECT_EQ(Paths::FileName(L"C:\\a\\b.txt"), L"b.txt");
    // After a trailing separator there is no name left, so callers must trim the path first to get
    // the folder's name.
    EXPECT_EQ(Paths::FileName(L"C:\\a\\"), L"");
}

TEST(PathsTests, CanonicalGivesOneTextForEverySpellingOfAFolder) {
    TestFolder root(L"canonical");
    Files::CreateDirectories(root / L"Real\\Inner");
    ASSERT_TRUE(MakeFolderLink(root / L"Link", root / L"Real"));
    const std::wstring real = Paths::Canonical(root / L"Real\\Inner");
    EXPECT_TRUE(Paths::SamePath(real, root / L"Real\\Inner")) << WideToUtf8(real);
    EXPECT_EQ(real.rfind(L"\\\\?\\", 0), std::wstring::npos) << WideToUtf8(real);
    // A trailing separator, a device prefix, a dot step and a link, each of which must give the
    // one text held in real, letter case aside.
    for (const std::wstring& spelling : std::vector<std::wstring>{root / L"Real\\Inner\\", L"\\\\?\\" + root / L"Real\\Inner",
                                        root / L"Real\\.\\Inner", root / L"Link\\Inner"})
        EXPECT_TRUE(Strings::EqualsIgnoreCase(Paths::Canonical(spelling), real)) << WideToUtf8(spelling);
    // What does not exist yet keeps its tail as written, after its nearest existing parent.
    EXPECT_TRUE(Strings::EqualsIgnoreCase(Paths::Canonical(root / L"Link\\Inner\\Not\\Yet"), real + L"\\Not\\Yet"));
    // Nothing of it exists: the full path, without a device prefix.
    EXPECT_EQ(Paths::Canonical(L"\\\\?\\B:\\nowhere\\x"), L"B:\\nowhere\\x");
}

TEST(PathsTests, SamePlaceTakesEverySpellingOfOneFolderAndNothingElse) {
    TestFolder root(L"same-place");
    Files::CreateDirectories(root / L"A rather long folder name\\Inner");
    Files::CreateDirectories(root / L"Other");
    ASSERT_TRUE(MakeFolderLink(root / L"Link", root / L"A rather long folder name"));
    ASSERT_TRUE(MakeFolderLink(root / L"Elsewhere", root / L"Other"));
    const std::wstring folder = root / L"A rather long folder name\\Inner";
    std::wstring shortName(1024, L'\0');
    // On success the call returns the length without the closing NUL, so resizing to it cuts the
    // buffer to the name. A failure returns 0, and the empty string stops the test at the next
    // check.
    shortName.resize(::GetShortPathNameW(folder.c_str(), shortName.data(), static_cast<DWORD>(shortName.size())));
    ASSERT_FALSE(shortName.empty());
    // If the volume gave no separate short name, the row that uses it below would prove nothing.
    ASSERT_FALSE(Paths::SamePath(shortName, folder)) << WideToUtf8(shortName);
    struct Case {
        std::wstring spelling;
        bool same;
    } cases[] = {
        {folder + L"\\", true},
        {L"\\\\?\\" + folder, true},
        {shortName, true},
        {root / L"Link\\Inner", true},
        // Not there yet: the same place below one parent, however spelled.
        {root / L"Link\\Inner\\Not\\Yet", false},
        {root / L"Elsewhere\\Inner", false},
        {root / L"Other", false},
        {L"", false},
        {std::wstring(L"C:\\a\0", 5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::SamePlace(c.spelling, folder), c.same) << WideToUtf8(c.spelling);
    // Neither path exists. Both come down to the same existing parent plus the same tail, whose
    // letter case is ignored.
    EXPECT_TRUE(Paths::SamePlace(root / L"Link\\Inner\\Not\\Yet", L"\\\\?\\" + folder + L"\\not\\yet"));
}
