// The undo of the product's Explorer verbs and Send To shortcuts against
// Wine's real registry and files: each test has its own classes root below
// "Software\Kestrin-tests\<unique>" and its own Send To folder, handed to the
// undo as the allowed ones.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Text/Tx.h"
#include "core/Tools/ExplorerVerbs.h"
#include "native/Tweaks/NativeRegistry.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tools;
using namespace Veltrane::Tests;
using Veltrane::Core::Journal::ExplorerVerbsRegistered;
using Veltrane::Core::Journal::MakeList;
using OptionalText = Veltrane::Core::Journal::Text;
using Veltrane::Core::Text::Tx;
using Veltrane::Native::Tweaks::NativeRegistry;

namespace {

// The members are built from top to bottom: root and sendTo come from key and folder, and the
// lists of allowed roots and folders copy those two. Moving a member above what it is built from
// would break the fixture.
struct VerbsFixture {
    UiLanguageScope language;
    TestRegistryKey key = TestRegistryKey::Unique(L"verbs");
    TestFolder folder{L"verbs"};
    std::wstring root = key / L"Software\\Classes";
    std::wstring sendTo = folder / L"SendTo";
    std::vector<std::wstring> roots{root};
    std::vector<std::wstring> folders{sendTo};

    VerbsFixture() {
        // The folder has to exist before Write puts the first shortcut into it.
        Files::CreateDirectories(sendTo);
        // Someone else's verb and shortcut beside ours.
        WriteUserValue(root + L"\\*\\shell\\OtherApp\\command", L"", REG_SZ, StringBytes(L"other.exe \"%1\""));
        Write(L"Other - tool.lnk");
    }

    // A verb as the product registers it, its command starting the given program.
    void Verb(const std::wstring& key, const std::wstring& exe = L"C:\\Programs\\Kestrin\\KestrinTools.exe") {
        const std::wstring path = root + L"\\" + key;
        // The title and the icon are values of the verb's key, while the command is the unnamed
        // default value of its "command" subkey. The undo has to clear both levels.
        WriteUserValue(path, L"MUIVerb", REG_SZ, StringBytes(L"Who is using this file?"));
        WriteUserValue(path, L"Icon", REG_SZ, StringBytes(exe));
        // The program path is put in quotes, giving "C:\Programs\Kestrin\KestrinTools.exe" lock
        // "%1". The program in this command is what later tells whether the verb is still ours.
        WriteUserValue(path + L"\\command", L"", REG_SZ, StringBytes(L"\"" + exe + L"\" lock \"%1\""));
    }
    std::wstring Write(const std::wstring& name) {
        const std::wstring path = sendTo + L"\\" + name;
        WriteFileBytes(path, "L\0\0\0");
        return path;
    }
    // Builds the journal record a registration would leave. Without a root of its own the record
    // names the fixture's root, which is an allowed one.
    ExplorerVerbsRegistered Entry(std::vector<std::wstring> keys, std::vector<std::wstring> files,
                                  OptionalText classesRoot = std::nullopt) {
        // The record holds lists of optional texts, so the plain strings are converted first.
        std::vector<OptionalText> k(keys.begin(), keys.end()), f(files.begin(), files.end());
        return {.ClassesRoot = classesRoot ? classesRoot : OptionalText(root),
                .Keys = MakeList(std::move(k)),
                .SendToDir = sendTo,
                .SendToFiles = MakeList(std::move(f)),
                .ExePath = L"C:\\Programs\\Kestrin\\KestrinTools.exe"};
    }
    void Undo(const ExplorerVerbsRegistered& entry) {
        // The allowed roots and folders come from the fixture and not from the record, so a record
        // cannot widen what the undo may touch.
        ExplorerVerbs::Undo(entry, NativeRegistry::Instance(), roots, folders);
    }
    // True only while both the foreign verb's command key and the foreign shortcut from the
    // constructor are still there.
    bool Untouched() const {
        return UserKeyExists(root + L"\\*\\shell\\OtherApp\\command") &&
               Files::FileExists(sendTo + L"\\Other - tool.lnk");
    }
};

}  // namespace

TEST(ExplorerVerbsTests, TheFourteenKeysAreEveryClassOfEveryVerbWithEitherPrefix) {
    UiLanguageScope language;
    // Titles come from the text table in the language set at the time of the call, so Use must
    // come before Verbs; the same verb list gives Turkish titles after Use(false) below.
    Tx::Use(true);
    const auto verbs = ExplorerVerbs::Verbs();
    ASSERT_EQ(verbs.size(), 4u);
    EXPECT_EQ(verbs[2],
              (ExplorerVerbs::Verb{L"Resize", L"Resize images", L"resize", {L"SystemFileAssociations\\image"}}));
    EXPECT_EQ(verbs[3].Title, L"What's taking space here?");
    const auto keys = ExplorerVerbs::OwnedKeys();
    // The four verbs have seven verb and class pairs between them, and each pair exists with the
    // prefix Kestrin and with TarnelKestrin: 7 x 2 = 14.
    EXPECT_EQ(keys.size(), 14u);
    // A sample with each verb once and both prefixes, to check how a key is put together: class,
    // "shell", then prefix and verb name.
    for (const wchar_t* key :
         {L"*\\shell\\Kestrin.Lock", L"Directory\\shell\\TarnelKestrin.Rename",
          L"SystemFileAssociations\\image\\shell\\Kestrin.Resize", L"Drive\\shell\\TarnelKestrin.DiskMap"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << WideToUtf8(key);
    Tx::Use(false);
    EXPECT_EQ(ExplorerVerbs::Verbs()[0].Title, L"Kilidi kim tutuyor?");
}

TEST(ExplorerVerbsTests, OurVerbsAndShortcutsGoAndEverythingElseStays) {
    VerbsFixture f;
    f.Verb(L"*\\shell\\Kestrin.Lock");
    // This verb starts TarnelTools.exe while the record's ExePath names KestrinTools.exe; it still
    // counts as ours.
    f.Verb(L"Directory\\shell\\TarnelKestrin.Lock", L"C:\\Programs\\veltrane\\TarnelTools.exe");
    // A verb key with no command left is ours too.
    WriteUserValue(f.root + L"\\Drive\\shell\\Kestrin.DiskMap", L"MUIVerb", REG_SZ, StringBytes(L"x"));
    const std::wstring link = f.Write(L"Kestrin - Batch rename.lnk");
    // The record is deliberately untidy: one key is in another case, one key and one shortcut do
    // not exist, and the root has a backslash at both ends. None of this may stop the undo or
    // raise an error.
    f.Undo(f.Entry({L"*\\shell\\Kestrin.Lock", L"DIRECTORY\\shell\\tarnelkestrin.lock",
                    L"Drive\\shell\\Kestrin.DiskMap", L"Directory\\shell\\Kestrin.Rename" /* never made */},
                   {link, f.sendTo + L"\\Kestrin - gone already.lnk"}, L"\\" + f.root + L"\\"));
    EXPECT_FALSE(UserKeyExists(f.root + L"\\*\\shell\\Kestrin.Lock"));
    EXPECT_FALSE(UserKeyExists(f.root + L"\\Directory\\shell\\TarnelKestrin.Lock"));
    EXPECT_FALSE(UserKeyExists(f.root + L"\\Drive\\shell\\Kestrin.DiskMap"));
    EXPECT_TRUE(UserKeyExists(f.root + L"\\Directory\\shell"));  // the class's shell key is not ours
    EXPECT_FALSE(Files::FileExists(link));
    EXPECT_TRUE(f.Untouched());
}

TEST(ExplorerVerbsTests, AVerbThatIsNoLongerOursOrStillHoldsAValueStays) {
    VerbsFixture f;
    f.Verb(L"*\\shell\\Kestrin.Lock", L"C:\\Other\\other.exe");  // its command starts another program now
    f.Verb(L"*\\shell\\Kestrin.Rename");
    WriteUserValue(f.root + L"\\*\\shell\\Kestrin.Rename", L"Extended", REG_SZ, StringBytes(L""));
    WriteUserValue(f.root + L"\\*\\shell\\Kestrin.Rename\\command", L"DelegateExecute", REG_SZ, StringBytes(L"{x}"));
    // Both keys are ones the product may own, so the record is accepted. What is found in the
    // registry then decides for each key how much is removed.
    f.Undo(f.Entry({L"*\\shell\\Kestrin.Lock", L"*\\shell\\Kestrin.Rename"}, {}));
    // The verb with the foreign command keeps its title and icon too; it is left whole, not
    // stripped of the values that look like ours.
    EXPECT_EQ(UserValueNames(f.root + L"\\*\\shell\\Kestrin.Lock"), (std::vector<std::wstring>{L"Icon", L"MUIVerb"}));
    EXPECT_TRUE(ReadUserValue(f.root + L"\\*\\shell\\Kestrin.Lock\\command", L"").has_value());
    // Ours, but someone added values: only our values go, the keys holding theirs stay.
    EXPECT_EQ(UserValueNames(f.root + L"\\*\\shell\\Kestrin.Rename"), std::vector<std::wstring>{L"Extended"});
    // The default value with our command is gone and only the added value remains, which keeps
    // this subkey and the verb's key above it in place.
    EXPECT_EQ(UserValueNames(f.root + L"\\*\\shell\\Kestrin.Rename\\command"),
              std::vector<std::wstring>{L"DelegateExecute"});
}

TEST(ExplorerVerbsTests, ARecordNamingAnythingNotOursIsRefusedWithNothingRemoved) {
    // The record and the expected message are functions because their paths contain the fixture's
    // unique key and folder, which are made anew for each case.
    struct Case {
        const char* name;
        std::function<ExplorerVerbsRegistered(VerbsFixture&, const std::wstring& link)> entry;
        std::function<std::wstring(VerbsFixture&)> text;
    };
    // Each record also names a valid key, a valid shortcut or both, listed before the bad item
    // where they share a list. If the undo removed things while still checking, the valid ones
    // would be gone by the time it refused.
    const Case cases[] = {
        {"another root",
         [](VerbsFixture& f, const std::wstring& link) {
             // The key and the shortcut are fine here; the root alone makes the record
             // unacceptable.
             return f.Entry({L"*\\shell\\Kestrin.Lock"}, {link}, f.key / L"Other\\Classes");
         },
         [](VerbsFixture& f) {
             return L"The registry root in the record is not ours, left untouched: " + (f.key / L"Other\\Classes");
         }},
        {"the Resize verb under a class it does not use",
         [](VerbsFixture& f, const std::wstring& link) {
             // Prefix and verb are right, but Resize is registered only for
             // SystemFileAssociations\image, so the whole key path has to match an owned one.
             return f.Entry({L"*\\shell\\Kestrin.Lock", L"Directory\\shell\\Kestrin.Resize"}, {link});
         },
         [](VerbsFixture&) {
             return std::wstring(L"A key in the record is not ours, left untouched: Directory\\shell\\Kestrin.Resize");
         }},
        {"another program's verb",
         [](VerbsFixture& f, const std::wstring& link) { return f.Entry({L"*\\shell\\OtherApp"}, {link}); },
         [](VerbsFixture&) {
             return std::wstring(L"A key in the record is not ours, left untouched: *\\shell\\OtherApp");
         }},
        {"a shortcut whose prefix is in lower case",
         [](VerbsFixture& f, const std::wstring& link) {
             // The file is really created, so the refusal comes from the lower-case prefix and not
             // from a missing file.
             return f.Entry({L"*\\shell\\Kestrin.Lock"}, {link, f.Write(L"kestrin - Lock.lnk")});
         },
         [](VerbsFixture& f) {
             return L"A shortcut in the record is not ours, not deleted: " + f.sendTo + L"\\kestrin - Lock.lnk";
         }},
        {"a shortcut in another folder",
         [](VerbsFixture& f, const std::wstring& link) {
             // The name is a proper one, but the file lies one level above the allowed SendTo
             // folder.
             const std::wstring elsewhere = f.folder / L"Kestrin - Lock.lnk";
             WriteFileBytes(elsewhere, "L");
             return f.Entry({L"*\\shell\\Kestrin.Lock"}, {link, elsewhere});
         },
         [](VerbsFixture& f) {
             return L"A shortcut in the record is not ours, not deleted: " + (f.folder / L"Kestrin - Lock.lnk");
         }},
        {"a shortcut that is not a link",
         [](VerbsFixture& f, const std::wstring& link) {
             // The prefix and the folder are right, so the extension alone decides.
             return f.Entry({L"*\\shell\\Kestrin.Lock"}, {link, f.Write(L"Kestrin - Lock.exe")});
         },
         [](VerbsFixture& f) {
             return L"A shortcut in the record is not ours, not deleted: " + f.sendTo + L"\\Kestrin - Lock.exe";
         }},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that one that wrongly removed something cannot affect
        // the next.
        VerbsFixture f;
        f.Verb(L"*\\shell\\Kestrin.Lock");
        const std::wstring link = f.Write(L"Kestrin - Lock.lnk");
        try {
            f.Undo(c.entry(f, link));
            // ADD_FAILURE does not leave the test, so the checks after the catch still show what
            // was removed.
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const InvalidOperationError& e) {
            // The expected text is built from the same fixture the record came from, since another
            // one would have different paths.
            EXPECT_EQ(e.Message(), c.text(f)) << c.name;
        }
        // The valid items of the record must still be there: one bad item refuses the record as a
        // whole.
        EXPECT_TRUE(ReadUserValue(f.root + L"\\*\\shell\\Kestrin.Lock\\command", L"").has_value()) << c.name;
        EXPECT_TRUE(Files::FileExists(link)) << c.name;
        EXPECT_TRUE(f.Untouched()) << c.name;
    }
}

TEST(ExplorerVerbsTests, OurLinkIsAKestrinShortcutDirectlyInAnAllowedFolder) {
    // One allowed folder is written with a trailing backslash and one without; both forms have to
    // match.
    const std::vector<std::wstring> folders{L"C:\\Users\\a\\SendTo\\", L"D:\\data\\sendto-sandbox"};
    // Folder and extension are compared without regard to case, but the prefix "Kestrin - " must
    // match exactly, blanks included. ".." is resolved before the folder is compared, so sub\.. is
    // accepted while a link really inside sub is not. Only the last extension counts, so .lnk.txt
    // fails.
    const struct {
        const wchar_t* path;
        bool ours;
    } cases[] = {
        {L"C:\\Users\\a\\SendTo\\Kestrin - Lock.lnk", true},
        {L"c:\\users\\A\\sendto\\Kestrin - Lock.LNK", true},
        {L"D:\\data\\sendto-sandbox\\Kestrin - x.lnk", true},
        {L"C:\\Users\\a\\SendTo\\sub\\..\\Kestrin - Lock.lnk", true},
        {L"C:\\Users\\a\\SendTo\\sub\\Kestrin - Lock.lnk", false},
        {L"C:\\Users\\a\\SendTo\\Kestrin -Lock.lnk", false},
        {L"C:\\Users\\a\\SendTo\\KESTRIN - Lock.lnk", false},
        {L"C:\\Users\\a\\SendTo\\Kestrin - Lock.lnk.txt", false},
        {L"C:\\Users\\a\\Kestrin - Lock.lnk", false},
        {L"", false},
    };
    // No files are created for these paths, so the answer has to come from the path text alone.
    for (const auto& c : cases) EXPECT_EQ(ExplorerVerbs::IsOurLink(c.path, folders), c.ours) << WideToUtf8(c.path);
}
