// The change applier against real folders, shortcuts and registry keys,
// each entry undone through a real journal file: what is provably ours is
// removed, what is not is refused with a log line and stays in the journal,
// and what someone changed since is left alone.
//
// The install targets of each test lie in its own folder and under its own
// key "Software\Kestrin-tests\<unique>", beside the previous generation's
// targets there (ApplierFixture.h).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>

#include "core/Common/Base64.h"
#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/InstallNames.h"
#include "core/Install/InstallTargets.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Text/Tx.h"
#include "native/Install/ShellLinks.h"
#include "native/Shell/NativeChangeApplier.h"
#include "native/Shell/TaskbandRedirect.h"
#include "support/SandboxInstall.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"
#include "ApplierFixture.h"
#include "StandInWindows.h"

using namespace std::string_literals;
using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;
using Veltrane::Core::Text::Tx;
using Veltrane::Native::Install::ShellLinks;
using OptionalText = Veltrane::Core::Journal::Text;

// Runs one table of records that must be refused. Each case supplies the same four steps: lay out
// the thing, give the error shown to the user, give the log line, and check that the thing is
// still there. The loop at the end does the undo and the comparison.
TEST(NativeChangeApplierTests, WhatIsNotOursIsRefusedLoggedAndKeptInTheJournal) {
    struct Case {
        const char* name;
        // Makes the thing the entry names (or something in its place) and returns the entry.
        std::function<JournalEntry(ApplierFixture&)> arrange;
        // The texts are functions because they contain paths and keys of the fixture, which is a
        // new one for each case and doesn't exist yet when the table is built.
        std::function<std::wstring(ApplierFixture&)> text;
        std::function<std::wstring(ApplierFixture&)> logLine;
        // The thing is still as it was.
        std::function<bool(ApplierFixture&)> untouched;
    };
    // Builds the cases in which an Apps key is spelled wrongly or belongs to something else.
    // recorded is captured by value in each lambda, since the parameter is gone by the time the
    // loop calls them. It is called several times and must give the same key for the same fixture.
    const auto appsKeyCase = [](const char* name, std::function<std::wstring(ApplierFixture&)> recorded) {
        return Case{
            name,
            [recorded](ApplierFixture& f) {
                // Both our key and a neighbour's are created whatever the record names, so a
                // deletion of either would show in the check below.
                SetUserString(f.targets.UninstallKey, L"DisplayName", L"Kestrin");
                SetUserString(f.key / L"Uninstall\\OtherApp", L"DisplayName", L"Other");
                return AppsEntry(recorded(f));
            },
            [recorded](ApplierFixture& f) {
                return L"The recorded key is not our Apps entry; not deleted: HKCU\\" + recorded(f);
            },
            [recorded](ApplierFixture& f) {
                return L"install: uninstall record refused, not our Apps entry: HKCU\\" + recorded(f);
            },
            [](ApplierFixture& f) {
                // Reads the value and not just the key, so a key that was emptied but left
                // standing counts as touched too.
                return ReadUserString(f.targets.UninstallKey, L"DisplayName") == std::optional<std::wstring>(L"Kestrin") &&
                       UserKeyExists(f.key / L"Uninstall\\OtherApp");
            }};
    };
    // The install folder as the arrangement leaves it, its entry naming it.
    const auto markerCase = [](const char* name, std::function<void(ApplierFixture&)> lay) {
        return Case{
            name,
            [lay](ApplierFixture& f) {
                // The entry gets its own Id after the folder has been laid out. A marker that is
                // missing, or was written with some other Guid, therefore can't match it.
                lay(f);
                return FolderEntry(f.targets.InstallDir);
            },
            [](ApplierFixture& f) {
                return L"The install folder marker does not belong to this record; folder not deleted: " +
                       f.targets.InstallDir;
            },
            [](ApplierFixture& f) {
                return L"install: folder record refused, its marker is missing or names another record: \"" +
                       f.targets.InstallDir + L"\"";
            },
            [](ApplierFixture& f) { return Files::FileExists(f.targets.InstallDir + L"\\Kestrin.exe"); }};
    };
    const Case cases[] = {
        appsKeyCase("Apps key with a leading backslash", [](ApplierFixture& f) { return L"\\" + f.targets.UninstallKey; }),
        appsKeyCase("Apps key with a trailing backslash", [](ApplierFixture& f) { return f.targets.UninstallKey + L"\\"; }),
        appsKeyCase("Apps key with a doubled backslash",
                    [](ApplierFixture& f) { return f.key.Path() + L"\\\\Uninstall\\Kestrin"; }),
        appsKeyCase("another product's Apps key", [](ApplierFixture& f) { return f.key / L"Uninstall\\OtherApp"; }),
        appsKeyCase("the real Apps key while the targets are others",
                    [](ApplierFixture&) { return std::wstring(NativeChangeApplier::AppsKeyPrefix) + L"Kestrin"; }),
        markerCase("an install folder without the marker",
                   [](ApplierFixture& f) { Write(f.targets.InstallDir + L"\\Kestrin.exe", "MZ"); }),
        markerCase("an install folder whose marker names another record",
                   [](ApplierFixture& f) { f.MakeInstallFolder(f.targets, Guid::New()); }),
        {"a folder that is not the install folder",
         [](ApplierFixture& f) {
             // The folder lies beside the install folder and holds a file, so a deletion by
             // mistake would be visible.
             Write(f.root / L"Programs\\Other\\doc.txt");
             return FolderEntry(f.root / L"Programs\\Other");
         },
         [](ApplierFixture& f) {
             return L"The recorded folder is not the install folder; not deleted: " + (f.root / L"Programs\\Other");
         },
         [](ApplierFixture& f) {
             return L"install: folder record refused, not our program folder: \"" + (f.root / L"Programs\\Other") +
                    L"\"";
         },
         [](ApplierFixture& f) { return Files::FileExists(f.root / L"Programs\\Other\\doc.txt"); }},
        {"a shortcut record naming another shortcut",
         [](ApplierFixture& f) {
             // Lies in our own Start menu folder under another file name. Being in the right
             // folder is not enough; the full path has to match.
             Write(f.targets.StartMenuDir + L"\\Other.lnk");
             return ShortcutEntry(f.targets.StartMenuDir + L"\\Other.lnk");
         },
         [](ApplierFixture& f) {
             return L"The recorded shortcut is not our Start menu shortcut; left alone: " + f.targets.StartMenuDir +
                    L"\\Other.lnk";
         },
         [](ApplierFixture& f) {
             return L"install: shortcut record refused, not our Start menu shortcut: \"" + f.targets.StartMenuDir +
                    L"\\Other.lnk\"";
         },
         [](ApplierFixture& f) { return Files::FileExists(f.targets.StartMenuDir + L"\\Other.lnk"); }},
        {"an autostart record under another Run key",
         [](ApplierFixture& f) {
             // The value name is right and the key is wrong. The autostart cases below turn this
             // round: one has a key that is only misspelled, one the right key with another
             // program's value name.
             SetUserString(f.key / L"OtherRun", L"Kestrin", L"other.exe");
             return AutostartEntry(f.targets, f.key / L"OtherRun", L"Kestrin");
         },
         [](ApplierFixture& f) {
             return L"The recorded startup value is not ours; left alone: HKCU\\" + (f.key / L"OtherRun") +
                    L" : Kestrin";
         },
         [](ApplierFixture& f) {
             return L"install: autostart record refused, not our Run value: HKCU\\" + (f.key / L"OtherRun") +
                    L" : Kestrin";
         },
         [](ApplierFixture& f) {
             return ReadUserString(f.key / L"OtherRun", L"Kestrin") == std::optional<std::wstring>(L"other.exe");
         }},
        {"an autostart record whose Run key holds a doubled backslash",
         [](ApplierFixture& f) {
             // The value that stands there really is ours, command included. Only the spelling of
             // the recorded key is wrong, and that alone has to cause the refusal.
             SetUserString(f.targets.RunKey, L"Kestrin", InstallCommands::Autostart(f.targets.InstallDir));
             const std::wstring& k = f.targets.RunKey;
             // Cuts the key at its last backslash and puts two in its place, so "...\Run" becomes
             // "...\\Run". The expected texts below are built the same way, because the refusal
             // repeats the key as recorded.
             return AutostartEntry(f.targets, k.substr(0, k.rfind(L'\\')) + L"\\\\Run", L"Kestrin");
         },
         [](ApplierFixture& f) {
             const std::wstring& k = f.targets.RunKey;
             return L"The recorded startup value is not ours; left alone: HKCU\\" + k.substr(0, k.rfind(L'\\')) +
                    L"\\\\Run : Kestrin";
         },
         [](ApplierFixture& f) {
             const std::wstring& k = f.targets.RunKey;
             return L"install: autostart record refused, not our Run value: HKCU\\" + k.substr(0, k.rfind(L'\\')) +
                    L"\\\\Run : Kestrin";
         },
         [](ApplierFixture& f) {
             return ReadUserString(f.targets.RunKey, L"Kestrin") ==
                    std::optional<std::wstring>(InstallCommands::Autostart(f.targets.InstallDir));
         }},
        {"an autostart record of another program's value",
         [](ApplierFixture& f) {
             // The Run key is shared by many programs, so the value name has to be ours as well.
             SetUserString(f.targets.RunKey, L"OtherApp", L"other.exe");
             return AutostartEntry(f.targets, f.targets.RunKey, L"OtherApp");
         },
         [](ApplierFixture& f) {
             return L"The recorded startup value is not ours; left alone: HKCU\\" + f.targets.RunKey + L" : OtherApp";
         },
         [](ApplierFixture& f) {
             return L"install: autostart record refused, not our Run value: HKCU\\" + f.targets.RunKey +
                    L" : OtherApp";
         },
         [](ApplierFixture& f) {
             return ReadUserString(f.targets.RunKey, L"OtherApp") == std::optional<std::wstring>(L"other.exe");
         }},
    };
    // A new fixture for each case keeps folders, keys, journal and log apart; a log line left by
    // one case can't satisfy the next.
    for (const auto& c : cases) {
        ApplierFixture f;
        // Has to come first. text, logLine and untouched are called later with the same fixture
        // and refer to what arrange has made.
        const JournalEntry entry = c.arrange(f);
        const RestoreReport report = f.RecordAndUndo(entry);
        EXPECT_EQ(report.Undone, 0) << c.name;
        // Stops the test here if the count is wrong, because the next line reads element 0.
        ASSERT_EQ(Elements(report.Failed).size(), 1u) << c.name;
        EXPECT_EQ(Elements(report.Failed)[0].Error, c.text(f)) << c.name;
        EXPECT_TRUE(f.Pending(entry)) << c.name;
        // The line end is part of the search, so the logged path has to stop where the expected
        // one does. Without it, a path followed by a further backslash would match as well.
        EXPECT_NE(f.Log().find(WideToUtf8(c.logLine(f)) + "\r\n"), std::string::npos) << c.name << "\n" << f.Log();
        EXPECT_TRUE(c.untouched(f)) << c.name;
    }
}

TEST(NativeChangeApplierTests, RefusalTextsFollowTheUiLanguage) {
    ApplierFixture f;
    // Comes after the fixture is built, so that this choice is the one in force when the refusal
    // text is made. The path at the end is the same in both languages.
    Tx::Use(false);
    // The key is never created here. The record is refused for its path, before anyone looks
    // whether the key exists.
    const JournalEntry entry = AppsEntry(f.key / L"Uninstall\\OtherApp");
    const RestoreReport report = f.RecordAndUndo(entry);
    ASSERT_EQ(Elements(report.Failed).size(), 1u);
    EXPECT_EQ(Elements(report.Failed)[0].Error,
              L"Kayıttaki anahtar Uygulamalar kaydımız değil, silinmedi: HKCU\\" + (f.key / L"Uninstall\\OtherApp"));
}

// IsUninstallKey has two conditions: the key must equal the targets' own key, and it must have the
// form of a real or a sandbox key. The table fails them one at a time.
TEST(NativeChangeApplierTests, UninstallKeyRuleAcceptsOnlyTheTargetsKeyInARealOrSandboxForm) {
    const auto real = InstallTargets::RealFor(L"C:\\Users\\a\\AppData\\Local", L"C:\\Users\\a\\AppData\\Roaming");
    const auto sandbox = InstallTargets::SandboxedFor(L"D:\\sb");
    // A copy whose key is replaced by one below the tests' root. The other changed copies below
    // work the same way; the targets themselves are never installed.
    auto testKeyed = sandbox;
    testKeyed.UninstallKey = L"Software\\Kestrin-tests\\x\\Uninstall\\Kestrin";
    // In this copy and the next, the targets carry the very key that is tested. Equality holds in
    // both, so the refusal must come from the form rule.
    auto tooShort = sandbox;
    tooShort.UninstallKey = L"Software\\Kestrin-sandbox\\Uninstall\\Kestrin";
    auto otherRoot = sandbox;
    otherRoot.UninstallKey = L"Software\\Elsewhere\\x\\Uninstall\\Kestrin";
    // The same user folders with the previous generation's names. A legacy key passes against
    // these targets and fails against the current ones, so each generation can remove just its own
    // entry.
    const auto legacy = InstallTargets::LegacyOf(real);
    const struct {
        const char* name;
        std::wstring key;
        InstallTargets targets;
        bool accepted;
    } cases[] = {
        {"the real key", L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin", real, true},
        {"the real key in other letter case", L"SOFTWARE\\microsoft\\Windows\\CurrentVersion\\UNINSTALL\\kestrin", real,
         true},
        {"the legacy key against the legacy targets", L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\veltrane",
         legacy, true},
        {"the legacy key against the current targets",
         L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\veltrane", real, false},
        {"the sandbox key", L"Software\\Kestrin-sandbox\\sb\\Uninstall\\Kestrin", sandbox, true},
        {"a test root key", L"Software\\Kestrin-tests\\x\\Uninstall\\Kestrin", testKeyed, true},
        {"nothing between root and ending", L"Software\\Kestrin-sandbox\\Uninstall\\Kestrin", tooShort, false},
        {"a root that is not a sandbox root", L"Software\\Elsewhere\\x\\Uninstall\\Kestrin", otherRoot, false},
        {"a leading backslash", L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin", real, false},
        {"a trailing backslash", L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin\\", real, false},
        {"a doubled backslash", L"Software\\Microsoft\\Windows\\CurrentVersion\\\\Uninstall\\Kestrin", real, false},
        {"blank", L"  ", real, false},
        {"another product", L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other", real, false},
    };
    // The name is printed with a failure because the keys differ by single characters that are
    // easy to miss.
    for (const auto& c : cases) EXPECT_EQ(NativeChangeApplier::IsUninstallKey(c.key, c.targets), c.accepted) << c.name;

    // The form rule holds even when the targets themselves carry a malformed key.
    auto malformed = real;
    // Key and targets agree to the character here, trailing backslash included. If equality were
    // enough, a malformed target would lead to a registry deletion by a malformed path.
    malformed.UninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin\\";
    EXPECT_FALSE(NativeChangeApplier::IsUninstallKey(malformed.UninstallKey, malformed));
    malformed.UninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\\\Uninstall\\Kestrin";
    EXPECT_FALSE(NativeChangeApplier::IsUninstallKey(malformed.UninstallKey, malformed));
    // A sandbox-shaped key with an empty element.
    auto doubled = testKeyed;
    // The empty element stands just before Uninstall; the second key below has it right behind the
    // root. Both places are tested, since the part between root and ending is free text that must
    // not be empty in any of its elements.
    doubled.UninstallKey = L"Software\\Kestrin-tests\\x\\\\Uninstall\\Kestrin";
    EXPECT_FALSE(NativeChangeApplier::IsUninstallKey(doubled.UninstallKey, doubled));
    doubled.UninstallKey = L"Software\\Kestrin-tests\\\\x\\Uninstall\\Kestrin";
    EXPECT_FALSE(NativeChangeApplier::IsUninstallKey(doubled.UninstallKey, doubled));
}

TEST(NativeChangeApplierTests, AnInstallFolderThisRunCreatedIsRemovedWholeTheMarkerLast) {
    ApplierFixture f;
    // The entry is made before the folder because the marker has to carry the entry's Id. The undo
    // compares the two and takes a match as proof that this record created the folder.
    const JournalEntry entry = FolderEntry(f.targets.InstallDir);
    f.MakeInstallFolder(f.targets, entry.Id());
    Write(f.targets.InstallDir + L"\\logs\\today.log");  // anything inside a folder we created goes
    const RestoreReport report = f.RecordAndUndo(entry);
    EXPECT_TRUE(report.Ok()) << WideToUtf8(report.ToString());
    // A folder counts as one undone entry, however many files were in it.
    EXPECT_EQ(report.Undone, 1);
    EXPECT_FALSE(Files::DirectoryExists(f.targets.InstallDir));
    // The removal ends at the install folder. The folder above it is shared with other programs
    // and stays.
    EXPECT_TRUE(Files::DirectoryExists(f.root / L"Programs"));
    EXPECT_FALSE(f.Pending(entry));

    // Gone already: nothing to do, and the entry leaves the journal.
    const JournalEntry again = FolderEntry(f.targets.InstallDir);
    // A missing folder counts as undone and not as a failure. Otherwise an entry whose folder the
    // user deleted by hand would stay in the journal for good.
    EXPECT_EQ(f.RecordAndUndo(again).Undone, 1);
    EXPECT_FALSE(f.Pending(again));
}

TEST(NativeChangeApplierTests, AFolderThatCannotBeEmptiedKeepsItsMarkerAndEntryUntilTheNextTry) {
    ApplierFixture f;
    const JournalEntry entry = FolderEntry(f.targets.InstallDir);
    f.MakeInstallFolder(f.targets, entry.Id());
    // One of the product's own files is kept in use, so the folder is provably ours and still
    // can't be emptied.
    const std::wstring held = f.targets.InstallDir + L"\\KestrinMedia.exe";
    {
        // Lives to the end of this block; while it runs, the file can't be deleted.
        const auto holder = HoldFile(held);
        const RestoreReport report = f.RecordAndUndo(entry);
        EXPECT_EQ(report.Undone, 0);
        ASSERT_EQ(Elements(report.Failed).size(), 1u);
        const std::wstring& error = Elements(report.Failed)[0].Error;
        // rfind with position 0 looks at the start only, so this is a "begins with" test. The rest
        // of the message isn't fixed here, except that it has to name the file that was in the
        // way.
        EXPECT_EQ(error.rfind(L"Silinemedi: ", 0), 0u) << WideToUtf8(error);
        EXPECT_NE(error.find(held), std::wstring::npos) << WideToUtf8(error);
        EXPECT_TRUE(f.Pending(entry));
        // The restore tool goes last, the marker only after everything else.
        EXPECT_TRUE(Files::FileExists(f.targets.InstallDir + L"\\KestrinRestore.exe"));
        // The marker is what lets the next try prove the folder is ours. Had it been deleted with
        // the rest, the retry would be refused and the remains would never go.
        EXPECT_TRUE(InstallFolders::MarkerMatches(f.targets.InstallDir, entry.Id()));
        // The failed try doesn't put back what it has already deleted. It goes on with what is
        // left the next time.
        EXPECT_FALSE(Files::FileExists(f.targets.InstallDir + L"\\Kestrin.exe"));
        // Has to end before the second try, which would fail on the same file otherwise.
        holder->Kill();
    }
    // Undoes the entry that is still in the journal. RecordAndUndo would record it a second time.
    const RestoreReport second = f.journal.UndoOne(entry.Id(), f.applier);
    EXPECT_TRUE(second.Ok()) << WideToUtf8(second.ToString());
    EXPECT_FALSE(Files::DirectoryExists(f.targets.InstallDir));
}

TEST(NativeChangeApplierTests, AnAdoptedFolderLosesOnlyTheProductsOwnFiles) {
    ApplierFixture f;
    // Lays out the product's files by name and writes no marker. For an adopted folder the record
    // says so, and ownership is decided file by file.
    for (const auto name : InstallNames::PayloadFiles) Write(Paths::Combine(f.targets.InstallDir, name), "MZ");
    // A renamed older program file. It is in none of the payload names as it stands, but has to go
    // with them, as the folder listing below shows.
    Write(f.targets.InstallDir + L"\\Kestrin.exe.old-2");
    Write(f.targets.InstallDir + L"\\notes.txt", "mine");
    // The second argument marks the folder as one that existed before the install. Deleting it
    // whole, as in the test of a created folder, would take the user's notes.txt with it.
    const JournalEntry entry = FolderEntry(f.targets.InstallDir, true);
    EXPECT_TRUE(f.RecordAndUndo(entry).Ok());
    // Compares the full listing, so it fails both when a product file is left and when the foreign
    // file is gone.
    EXPECT_EQ(FolderEntries(f.targets.InstallDir), std::vector<std::wstring>{L"notes.txt"});
    EXPECT_EQ(ReadFileBytes(f.targets.InstallDir + L"\\notes.txt"), "mine");

    // Without anything foreign the adopted folder goes as well.
    Files::DeleteIfExists(f.targets.InstallDir + L"\\notes.txt");
    // One product file is enough here: once it is deleted the folder is empty, and an empty
    // adopted folder is removed too.
    Write(f.targets.InstallDir + L"\\Kestrin.exe", "MZ");
    EXPECT_TRUE(f.RecordAndUndo(FolderEntry(f.targets.InstallDir, true)).Ok());
    EXPECT_FALSE(Files::DirectoryExists(f.targets.InstallDir));
}

TEST(NativeChangeApplierTests, ThePreviousGenerationsPiecesAreProvedAgainstItsOwnTargets) {
    ApplierFixture f;
    // Its install folder with its own marker, and its Apps entry beside ours.
    const JournalEntry folder = FolderEntry(f.legacy.InstallDir);
    // The marker carries this entry's Id and lies in the previous generation's folder. Checked
    // against the current targets, the path would be refused as not being the install folder.
    f.MakeInstallFolder(f.legacy, folder.Id());
    SetUserString(f.legacy.UninstallKey, L"DisplayName", L"Tarnel");
    // Our own Apps entry stands beside the old one, to show that undoing the old record removes
    // the old key alone.
    SetUserString(f.targets.UninstallKey, L"DisplayName", L"Kestrin");
    const JournalEntry apps = AppsEntry(f.legacy.UninstallKey);

    EXPECT_TRUE(f.RecordAndUndo(folder).Ok());
    EXPECT_FALSE(Files::DirectoryExists(f.legacy.InstallDir));
    EXPECT_TRUE(f.RecordAndUndo(apps).Ok());
    EXPECT_FALSE(UserKeyExists(f.legacy.UninstallKey));
    EXPECT_TRUE(UserKeyExists(f.targets.UninstallKey));
}

TEST(NativeChangeApplierTests, TheAppsEntryGoesWithEverythingBelowIt) {
    ApplierFixture f;
    SetUserString(f.targets.UninstallKey, L"DisplayName", L"Kestrin");
    // Registry keys with subkeys can't be deleted by a plain RegDeleteKey, so this one makes sure
    // that the whole tree goes.
    SetUserString(f.targets.UninstallKey + L"\\Sub", L"x", L"y");
    SetUserString(f.key / L"Uninstall\\OtherApp", L"DisplayName", L"Other");
    // Here the recorded key is spelled exactly like the targets' key, the one form the refusal
    // table lets through.
    const JournalEntry entry = AppsEntry(f.targets.UninstallKey);
    EXPECT_TRUE(f.RecordAndUndo(entry).Ok());
    EXPECT_FALSE(UserKeyExists(f.targets.UninstallKey));
    EXPECT_TRUE(UserKeyExists(f.key / L"Uninstall\\OtherApp"));
    // Already gone is no error.
    EXPECT_TRUE(f.RecordAndUndo(AppsEntry(f.targets.UninstallKey)).Ok());
}

TEST(NativeChangeApplierTests, TheStartMenuShortcutGoesWithTheUninstallShortcutsThatStillStartOurUninstaller) {
    ApplierFixture f;
    const std::wstring shell = f.targets.InstallDir + L"\\Kestrin.exe";
    const std::wstring restore = f.targets.InstallDir + L"\\KestrinRestore.exe";
    // Two shortcuts, one for each language. They appear in no record of their own: the undo of the
    // Start menu shortcut works out their paths from the targets and checks each one's target.
    const auto uninstall = f.targets.UninstallShortcutPaths();  // Turkish, then English
    // Link makes its own fatal assertions, which would only leave Link and not this test. The
    // wrapper stops the test as well, so the undo never runs on shortcuts that weren't made.
    ASSERT_NO_FATAL_FAILURE(f.Link(f.targets.ShortcutPath(), shell));
    ASSERT_NO_FATAL_FAILURE(f.Link(uninstall[0], restore));
    // Has the right name and place but starts another program, as if the user had reused it. It
    // must stay although the record itself is undone.
    ASSERT_NO_FATAL_FAILURE(f.Link(uninstall[1], f.root / L"elsewhere\\Other.exe"));

    const JournalEntry entry = ShortcutEntry(f.targets.ShortcutPath());
    // The foreign uninstall shortcut is no failure: the entry succeeds, the shortcut stays, and
    // the log says why.
    EXPECT_TRUE(f.RecordAndUndo(entry).Ok());
    EXPECT_FALSE(Files::FileExists(f.targets.ShortcutPath()));
    EXPECT_FALSE(Files::FileExists(uninstall[0]));
    EXPECT_TRUE(Files::FileExists(uninstall[1]));
    EXPECT_NE(f.Log().find("install: uninstall shortcut left in place, it no longer starts our uninstaller: \"" +
                           WideToUtf8(uninstall[1]) + "\"\r\n"),
              std::string::npos)
        << f.Log();
}

TEST(NativeChangeApplierTests, AShortcutThatNowStartsSomethingElseIsLeftAndTheEntryCountsAsUndone) {
    ApplierFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Link(f.targets.ShortcutPath(), f.root / L"elsewhere\\Other.exe"));
    const std::string before = ReadFileBytes(f.targets.ShortcutPath());
    // The record carries an earlier shortcut that could be written back. Doing so would overwrite
    // what now stands there, so the check of the link's target has to come before the restore.
    const JournalEntry entry = ShortcutEntry(f.targets.ShortcutPath(), Base64::Encode("earlier link"));
    const RestoreReport report = f.RecordAndUndo(entry);
    EXPECT_TRUE(report.Ok());
    // Left alone is not the same as refused: the place is ours, but its content has changed since,
    // and a later try would find nothing else to do.
    EXPECT_FALSE(f.Pending(entry));
    EXPECT_EQ(ReadFileBytes(f.targets.ShortcutPath()), before);
    EXPECT_NE(f.Log().find("install: shortcut left in place, it no longer starts our exe: \"" +
                           WideToUtf8(f.targets.ShortcutPath()) + "\"\r\n"),
              std::string::npos)
        << f.Log();
}

TEST(NativeChangeApplierTests, TheShortcutThatStoodThereBeforeComesBackAlsoWithoutItsFolder) {
    ApplierFixture f;
    // The s suffix makes a std::string of the full length. From a plain literal the text would end
    // at the first zero byte, after "L", and the test wouldn't notice lost zero bytes.
    const std::string earlier = "L\0\0\0 an earlier link's bytes"s;
    // Our link is gone and so is the Start menu folder.
    const JournalEntry entry = ShortcutEntry(f.targets.ShortcutPath(), Base64::Encode(earlier));
    // Nothing stands at the path, so there is no link whose target could forbid the restore. The
    // undo has to make the folder again before it can write the file.
    EXPECT_TRUE(f.RecordAndUndo(entry).Ok());
    EXPECT_EQ(ReadFileBytes(f.targets.ShortcutPath()), earlier);

    // Over our own link.
    Files::DeleteIfExists(f.targets.ShortcutPath());
    // The earlier bytes from the first half are deleted just above and a real link to our program
    // takes their place. The undo has to recognise it as ours and write the old bytes over it.
    ASSERT_NO_FATAL_FAILURE(f.Link(f.targets.ShortcutPath(), f.targets.InstallDir + L"\\Kestrin.exe"));
    EXPECT_TRUE(f.RecordAndUndo(ShortcutEntry(f.targets.ShortcutPath(), Base64::Encode(earlier))).Ok());
    EXPECT_EQ(ReadFileBytes(f.targets.ShortcutPath()), earlier);
}

TEST(NativeChangeApplierTests, AShortcutWhoseStartMenuFolderIsALinkIsRefusedAndNothingBehindTheLinkIsTouched) {
    // The two flags give four combinations, because the two generations have different targets,
    // and because a record with an earlier shortcut ends in a write where the other ends in a
    // deletion. Neither may go through the link.
    struct Case {
        const char* name;
        bool legacy;
        bool earlier;  // the record carries the shortcut that stood there before
    } cases[] = {
        {"our shortcut", false, false},
        {"our shortcut over an earlier one", false, true},
        {"the previous generation's shortcut", true, false},
        {"the previous generation's shortcut over an earlier one", true, true},
    };
    for (const auto& c : cases) {
        ApplierFixture f;
        // A reference into the fixture, so it has to be taken anew for each case. The names and
        // program files below come from its brand.
        const InstallTargets& t = c.legacy ? f.legacy : f.targets;
        // Behind the link: what the undo would take for ours, a shortcut that starts the
        // shell and uninstall shortcuts that start the restore tool.
        TestFolder elsewhere(L"apply-startmenu-elsewhere");
        // Each file gets the name it would have in the Start menu folder, so the undo would find
        // it there as soon as that folder is a link to this one.
        std::vector<std::wstring> behind = {elsewhere / t.Brand->ShortcutFile};
        ASSERT_NO_FATAL_FAILURE(f.Link(behind[0], Paths::Combine(t.InstallDir, t.Brand->ShellExe)));
        for (const auto& uninstall : t.UninstallShortcutPaths()) {
            // Only the file name is taken from the uninstall shortcut's path; the folder is
            // replaced by the one behind the link.
            behind.push_back(elsewhere / std::wstring(Paths::FileName(uninstall)));
            ASSERT_NO_FATAL_FAILURE(f.Link(behind.back(), Paths::Combine(t.InstallDir, t.Brand->RestoreExe)));
        }
        // Copied before the folder link is made and before the undo, so the comparison at the end
        // also finds files that were rewritten and not deleted.
        std::vector<std::string> before;
        for (const auto& file : behind) before.push_back(ReadFileBytes(file));
        // From here on the Start menu path leads to the other folder. Where no such link can be
        // made there is nothing to test, and the skip ends the whole test, not just this case.
        if (!MakeFolderLink(t.StartMenuDir, elsewhere.Path())) GTEST_SKIP() << "no folder link can be made here";

        const JournalEntry entry =
            ShortcutEntry(t.ShortcutPath(), c.earlier ? OptionalText(Base64::Encode("an earlier link")) : std::nullopt);
        // The shortcut seen through the link does start our program. A check of its target alone
        // would pass, so the folder has to be checked first.
        const RestoreReport report = f.RecordAndUndo(entry);
        EXPECT_EQ(report.Undone, 0) << c.name;
        ASSERT_EQ(Elements(report.Failed).size(), 1u) << c.name;
        EXPECT_EQ(Elements(report.Failed)[0].Error,
                  L"The recorded shortcut lies in a folder that is a link to another place; left alone: " +
                      t.ShortcutPath())
            << c.name;
        EXPECT_TRUE(f.Pending(entry)) << c.name;
        EXPECT_NE(f.Log().find("install: shortcut record refused, its folder is a link: \"" +
                               WideToUtf8(t.ShortcutPath()) + "\"\r\n"),
                  std::string::npos)
            << c.name << "\n" << f.Log();
        // A deleted file is compared as "(gone)", so it shows as a difference with its name
        // instead of ending in a read error.
        for (std::size_t i = 0; i < behind.size(); ++i)
            EXPECT_EQ(Files::FileExists(behind[i]) ? ReadFileBytes(behind[i]) : "(gone)", before[i])
                << c.name << ": " << WideToUtf8(behind[i]);
    }
}

TEST(NativeChangeApplierTests, TheRunValueComesBackUnlessItNoLongerHoldsOurCommand) {
    ApplierFixture f;
    // The command is worked out from the install folder. The undo builds it the same way and
    // compares it with the Run value to decide whether the value is still ours.
    const std::wstring ours = InstallCommands::Autostart(f.targets.InstallDir);

    // Ours: the earlier command and approval bytes come back.
    SetUserString(f.targets.RunKey, L"Kestrin", ours);
    // The length is given because the bytes contain zeros; without it the string would end after
    // the first byte.
    SetUserBinary(f.targets.ApprovedKey, L"Kestrin", std::string("\x03\x00\x00\x00", 4));
    // The record keeps the approval bytes as hex text: "0200" stands for the two bytes 02 and 00
    // expected below. Command and approval belong to the same value name and come back together.
    EXPECT_TRUE(f.RecordAndUndo(AutostartEntry(f.targets, f.targets.RunKey, L"Kestrin", L"\"C:\\old.exe\"", L"0200"))
                    .Ok());
    EXPECT_EQ(ReadUserString(f.targets.RunKey, L"Kestrin"), std::optional<std::wstring>(L"\"C:\\old.exe\""));
    EXPECT_EQ(UserBinary(f.targets.ApprovedKey, L"Kestrin"), std::optional<std::string>(std::string("\x02\x00", 2)));

    // Changed by someone since: left alone, logged, and the entry leaves the journal.
    SetUserString(f.targets.RunKey, L"Kestrin", L"\"C:\\someone\\else.exe\"");
    // Names the right key and value, so it isn't refused. It is the command found there that no
    // longer matches.
    const JournalEntry changed = AutostartEntry(f.targets, f.targets.RunKey, L"Kestrin");
    EXPECT_TRUE(f.RecordAndUndo(changed).Ok());
    EXPECT_FALSE(f.Pending(changed));
    EXPECT_EQ(ReadUserString(f.targets.RunKey, L"Kestrin"), std::optional<std::wstring>(L"\"C:\\someone\\else.exe\""));
    EXPECT_NE(f.Log().find("install: Run value left in place, it no longer holds our command: HKCU\\" +
                           WideToUtf8(f.targets.RunKey) + " : Kestrin\r\n"),
              std::string::npos)
        << f.Log();

    // The previous generation's value is proved against its own install folder.
    SetUserString(f.targets.RunKey, L"veltrane", InstallCommands::Autostart(f.legacy.InstallDir, InstallBrand::Legacy()));
    // The record names the old value under the current targets' Run key, which both generations
    // share. The value name selects the generation, whose install folder then gives the expected
    // command.
    EXPECT_TRUE(f.RecordAndUndo(AutostartEntry(f.targets, f.targets.RunKey, L"veltrane")).Ok());
    EXPECT_EQ(ReadUserString(f.targets.RunKey, L"veltrane"), std::nullopt);

    // A Run key recorded with backslashes at its ends is the same key; the value must still be ours.
    for (const bool ours : {true, false}) {
        // The flag hides the string of the same name above. With true the value is ours and is
        // deleted; with false it has the right name but another command and has to survive.
        const std::wstring command = ours ? InstallCommands::Autostart(f.targets.InstallDir) : L"\"C:\\other.exe\"";
        SetUserString(f.targets.RunKey, L"Kestrin", command);
        // For the Run key, backslashes at both ends are trimmed. One doubled in the middle is
        // refused, as the table at the top shows, and an Apps key is refused even for one at its
        // end.
        EXPECT_TRUE(f.RecordAndUndo(AutostartEntry(f.targets, L"\\" + f.targets.RunKey + L"\\", L"Kestrin")).Ok());
        EXPECT_EQ(ReadUserString(f.targets.RunKey, L"Kestrin"), ours ? std::nullopt : std::optional<std::wstring>(command));
    }
}

TEST(NativeChangeApplierTests, AFileIndexServiceEntryIsDoneOnlyWhenBothServicesAreGone) {
    ApplierFixture f;
    // A lambda, so that each use gets a new Id; the entries are otherwise equal.
    const auto entry = [] {
        return JournalEntry(IndexServiceInstalled{
            .OwnerSid = L"S-1-5-21-0-0-0-1000", .ExeSha256 = std::wstring(64, L'A'), .Id = Guid::New(), .At = Now()});
    };
    // By default the applier only observes: nothing of either service stands in this prefix.
    const JournalEntry nothingLeft = entry();
    // The fixture's applier is used as it is, without a remover set by this test. Finding neither
    // service nor program file is enough for the entry to be done.
    EXPECT_TRUE(f.RecordAndUndo(nothingLeft).Ok());
    EXPECT_FALSE(f.Pending(nothingLeft));

    // left is what the remover reports as still standing after its work, and done is whether the
    // entry may leave the journal. An empty state means nothing is left.
    struct Case {
        const char* name;
        Index::IndexServiceState left;
        bool done;
    } cases[] = {
        {"both gone", {}, true},
        {"a service left", {.ServiceExists = true}, false},
        {"only a program file left", {.ProgramExeExists = true}, false},
    };
    for (const auto& c : cases) {
        int calls = 0;
        // An applier of its own for each case, writing to the same log. The remover refers to
        // calls and c, which is fine because the applier ends with this turn of the loop.
        NativeChangeApplier remover({.LogPath = f.log,
                                     .TrayKeyRoot = L"Control Panel\\NotifyIconSettings",
                                     .IndexServiceRemover = [&] {
                                         ++calls;
                                         return c.left;
                                     }});
        const JournalEntry e = entry();
        // Recorded and undone by hand, because the fixture's helper would use its own applier and
        // not this remover.
        f.journal.Record(e);
        const RestoreReport report = f.journal.UndoOne(e.Id(), remover);
        // Exactly one call: the remover isn't repeated after a failure, since trying again is left
        // to the entry that stays in the journal.
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(report.Ok(), c.done) << c.name;
        // What the remover leaves decides alone. A program file without its service keeps the
        // entry as much as the service does, so the remaining file isn't forgotten.
        EXPECT_EQ(f.Pending(e), !c.done) << c.name;
        if (!c.done) {
            ASSERT_EQ(Elements(report.Failed).size(), 1u) << c.name;
            EXPECT_EQ(Elements(report.Failed)[0].Error, L"The index service could not be removed") << c.name;
        }
    }
}

TEST(NativeChangeApplierTests, CleanupsLeaveAtOnceAndCertificateLocationsAndDryRunLayoutsAreChecked) {
    ApplierFixture f;
    // A cleanup can't be undone, so its record has nothing to put back. It counts as done at once;
    // otherwise it would be pending for ever.
    const JournalEntry cleanup = CleanupDone{.Id = Guid::New(), .At = Now()};
    EXPECT_TRUE(f.RecordAndUndo(cleanup).Ok());
    EXPECT_FALSE(f.Pending(cleanup));

    // A store location in the wrong letter case is not accepted. The refusal comes from the
    // location text, before a store is opened, so no real certificate is needed for the test.
    const JournalEntry lowerCase =
        CertificateTrusted{.StoreLocation = L"currentuser", .StoreName = L"TrustedPeople", .Id = Guid::New(), .At = Now()};
    const RestoreReport location = f.RecordAndUndo(lowerCase);
    ASSERT_EQ(Elements(location.Failed).size(), 1u);
    EXPECT_EQ(Elements(location.Failed)[0].Error, L"Bilinmeyen sertifika deposu konumu: currentuser");

    // A dry run's applier refuses a display record before it looks at it (the flag shows only in what it does).
    NativeChangeApplier dry({.LogPath = f.log, .TrayKeyRoot = L"Control Panel\\NotifyIconSettings", .DryRun = true});
    // Left empty on purpose, without paths, modes or adapters. If the applier looked at the
    // content first, the error would be about that and not about the dry run.
    const JournalEntry layout = DisplayConfigChanged{.Id = Guid::New(), .At = Now()};
    f.journal.Record(layout);
    const RestoreReport report = f.journal.UndoOne(layout.Id(), dry);
    ASSERT_EQ(Elements(report.Failed).size(), 1u);
    EXPECT_EQ(Elements(report.Failed)[0].Error, L"displays: dry run: the display record stays for a normal run");
}

TEST(NativeChangeApplierTests, WithInstallTargetsCopiesEverySettingButTheTargets) {
    // Never called. It is here so that the copy has a callback whose presence can be checked.
    const NativeChangeApplier::CertificateRemover remover = [](const CertificateTrusted&) {
        return std::optional<std::wstring>();
    };
    // Each setting differs from what an applier without options would have, so one that the copy
    // drops would be noticed.
    const NativeChangeApplier base({.LogPath = L"x.log", .TrayKeyRoot = L"Tray", .ElevatedCertificateRemover = remover,
                                    .DryRun = true});
    // Without targets: the real ones of the current generation.
    EXPECT_EQ(base.Targets().Brand, &InstallBrand::Current());
    EXPECT_FALSE(base.Targets().Sandbox);
    EXPECT_EQ(base.Targets().UninstallKey, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin");

    const auto sandbox = InstallTargets::SandboxedFor(L"C:\\sb\\one");
    // Works on a const object and returns a new applier, so the base has to keep its own targets,
    // as the last line checks.
    const NativeChangeApplier copy = base.WithInstallTargets(sandbox);
    EXPECT_EQ(copy.Targets(), sandbox);
    EXPECT_EQ(copy.LogPath(), L"x.log");
    EXPECT_EQ(copy.TrayKeyRoot(), L"Tray");
    EXPECT_TRUE(copy.DryRun());
    // Two std::function objects can't be compared with each other, so the test asks whether each
    // is set. The one that wasn't given has to stay empty in the copy.
    EXPECT_TRUE(static_cast<bool>(copy.ElevatedCertificateRemover()));
    EXPECT_FALSE(static_cast<bool>(copy.ElevatedTweakUndo()));
    EXPECT_NE(base.Targets(), sandbox);
}

// Wine's explorer owns a hidden primary taskbar under Xvfb, its app-bar state
// always reads 3, and it cannot name display adapters, so a saved layout
// always finds its adapter gone.
namespace {

// The fixture of this file has no such helper. An empty text means that nothing failed, so the
// result can be printed for any report.
std::wstring FailureOf(const RestoreReport& report) {
    return Elements(report.Failed).empty() ? std::wstring() : Elements(report.Failed)[0].Error;
}
// Looks the window up by its class each time. The result is null where no taskbar runs, so tests
// assert on it before they change anything.
HWND WinesTray() { return ::FindWindowW(L"Shell_TrayWnd", nullptr); }

}  // namespace

TEST(NativeChangeApplierTests, AHiddenTaskbarIsShownAgain) {
    if (!RunningUnderWine()) GTEST_SKIP() << "the user's own taskbar";
    ApplierFixture f;
    const HWND tray = WinesTray();
    ASSERT_NE(tray, nullptr) << "Wine's explorer has a taskbar under Xvfb";
    // Remembered because all tests in the session share this window, and it is hidden in Wine by
    // default.
    const bool wasVisible = ::IsWindowVisible(tray);
    ::ShowWindow(tray, SW_HIDE);

    const JournalEntry hidden = TaskbarHidden{.Id = Guid::New(), .At = DateTimeOffset::Now()};
    const RestoreReport report = f.RecordAndUndo(hidden);
    // The state has to be read between the undo and the clean-up; afterwards it would show what
    // the test did and not what the undo did.
    const bool shown = ::IsWindowVisible(tray);
    if (!wasVisible) ::ShowWindow(tray, SW_HIDE);  // as the other tests found it

    EXPECT_TRUE(report.Ok()) << WideToUtf8(FailureOf(report));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(f.Pending(hidden));
}

TEST(NativeChangeApplierTests, TheAutoHideStateIsPutBackOnlyWhenItReadsBack) {
    if (!RunningUnderWine()) GTEST_SKIP() << "it would switch the user's own taskbar";
    ApplierFixture f;
    // Wine's ABM_SETSTATE does nothing and its ABM_GETSTATE answers 3 (auto-hide and always on top).
    const JournalEntry on = TaskbarAutoHideSet{.PreviousState = 1, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    // Succeeds although the set call did nothing: the auto-hide bit of 3 is already 1, as
    // recorded. What counts is the state that is read back.
    EXPECT_TRUE(f.RecordAndUndo(on).Ok());
    EXPECT_FALSE(f.Pending(on));

    const JournalEntry off = TaskbarAutoHideSet{.PreviousState = 0, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    // The record wants the bit cleared, but the state still reads 3. The undo reports expected 0
    // and read 3 and keeps the entry instead of trusting the call that set it.
    const RestoreReport report = f.RecordAndUndo(off);
    EXPECT_EQ(FailureOf(report), L"The auto-hide setting could not be verified (expected 0, read 3)");
    EXPECT_TRUE(f.Pending(off)) << "tried again later";
}

TEST(NativeChangeApplierTests, TheTaskbandPropertyOfExplorersTaskbarLosesOurGoneWindow) {
    if (!RunningUnderWine()) GTEST_SKIP() << "the user's own taskbar";
    ApplierFixture f;
    const HWND tray = WinesTray();
    ASSERT_NE(tray, nullptr);
    LocalWindow ours(L"Kestrin.Taskband");
    // Plays the window that the property named before the redirect. Its handle is stored in the
    // record and the window is then destroyed, as when explorer has restarted since.
    LocalWindow explorers(UniqueClass(L"Explorer.Taskband"));
    const std::int64_t gone = explorers.Value();
    explorers.Destroy();
    // SetPropW works on a window of another process here, which the undo relies on as well. If it
    // fails there is no redirect to undo, so the test stops.
    ASSERT_TRUE(::SetPropW(tray, L"TaskbandHWND", ours.Handle())) << "across processes";

    const JournalEntry redirected = TaskbandRedirected{.OriginalHwnd = gone, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    const RestoreReport report = f.RecordAndUndo(redirected);
    // A null handle means that the property is gone. It must be fetched before the test removes
    // the property itself, or the check would always pass.
    const HANDLE left = ::GetPropW(tray, L"TaskbandHWND");
    ::RemovePropW(tray, L"TaskbandHWND");

    EXPECT_TRUE(report.Ok()) << WideToUtf8(FailureOf(report));
    EXPECT_EQ(left, nullptr);
    EXPECT_NE(f.Log().find("taskband: explorer's window " + WideToUtf8(TaskbandRedirect::HandleText(gone)) +
                           " is gone; TaskbandHWND removed"),
              std::string::npos)
        << f.Log();
    EXPECT_FALSE(f.Pending(redirected));
}

TEST(NativeChangeApplierTests, ATrayIconIsPromotedBackUnderTheTraySettingsKey) {
    ApplierFixture f;
    const std::wstring trayRoot = f.key / L"NotifyIconSettings";
    // Replaced before the first undo, so that the tray settings are read and written below the
    // test's own key and the user's real icons stay as they are.
    f.applier = NativeChangeApplier({.LogPath = f.log, .TrayKeyRoot = trayRoot});
    WriteUserValue(trayRoot + L"\\5512", L"IsPromoted", REG_DWORD, DwordBytes(0));
    // The program path names some other program and the undo works all the same: the subkey finds
    // the settings, and the recorded 1 replaces the 0.
    const JournalEntry demoted = TrayIconDemoted{.SubKey = L"5512", .ExecutablePath = L"C:\\Elsewhere\\other.exe",
                                                 .PreviousIsPromoted = 1, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    EXPECT_TRUE(f.RecordAndUndo(demoted).Ok());
    EXPECT_EQ(ReadUserValue(trayRoot + L"\\5512", L"IsPromoted"), (StoredValue{REG_DWORD, DwordBytes(1)}));
    EXPECT_FALSE(f.Pending(demoted));

    // The subkey has to be a single name. "5512\x" would lead to a key further down, so nothing is
    // written; the entry is dropped with a log line, because the record will be no better next
    // time.
    const JournalEntry path = TrayIconDemoted{.SubKey = L"5512\\x", .PreviousIsPromoted = 0, .Id = Guid::New(),
                                              .At = DateTimeOffset::Now()};
    EXPECT_TRUE(f.RecordAndUndo(path).Ok());
    EXPECT_NE(f.Log().find("tray: journal record names no single NotifyIconSettings subkey (\"5512\\x\"); nothing "
                           "restored"),
              std::string::npos)
        << f.Log();
}

TEST(NativeChangeApplierTests, ASavedLayoutWhoseAdapterIsGoneIsSkippedKeptOrDropped) {
    ApplierFixture f;
    // One active path on an adapter of a device path no machine has.
    std::string path(72, '\0');
    // The three bytes are set at their offsets in the 72-byte path structure. The path has to look
    // usable, so that the missing adapter is the one reason the layout can't be restored.
    path[68] = 1;  // active
    path[60] = 1;  // monitor connected
    path[12] = 0;  // source mode 0
    const std::string mode(64, '\0');
    // Returns the concrete type and not JournalEntry, because the test needs each record's Id for
    // the log lines and changes Paths in the last one. Each call makes a new Id and a new adapter
    // path.
    const auto entry = [&](bool confirmed, bool topology) {
        return DisplayConfigChanged{
            .Change = L"layout", .Paths = Base64::Encode(path), .PathCount = 1, .Modes = Base64::Encode(mode),
            .ModeCount = 1, .PathSize = 72, .ModeSize = 64,
            .Adapters = MakeList<std::optional<DisplayAdapterRef>>(
                {DisplayAdapterRef{.Luid = 0, .DevicePath = L"\\\\?\\PCI#Kestrin-tests#" + RandomHex32()}}),
            .Confirmed = confirmed, .Topology = topology, .Id = Guid::New(), .At = DateTimeOffset::Now()};
    };
    // One record for each way out when the adapter is missing: confirmed is skipped, topology
    // waits, and neither of the two is dropped.
    const DisplayConfigChanged confirmed = entry(true, false);
    const DisplayConfigChanged topology = entry(false, true);
    const DisplayConfigChanged neither = entry(false, false);

    EXPECT_TRUE(f.RecordAndUndo(confirmed).Ok());
    EXPECT_FALSE(f.Pending(confirmed));
    // The one record of the three that fails. It has to stay, because the adapter may come back
    // with the next display change.
    const RestoreReport kept = f.RecordAndUndo(topology);
    EXPECT_EQ(FailureOf(kept), L"The old display layout cannot be restored right now: an adapter of the saved layout is gone");
    EXPECT_TRUE(f.Pending(topology));
    EXPECT_TRUE(f.RecordAndUndo(neither).Ok());
    EXPECT_FALSE(f.Pending(neither));

    // Read once after the three undos. The lines are told apart by the records' Ids, so their
    // order doesn't matter.
    const std::string log = f.Log();
    for (const std::wstring& line :
         {L"displays: restore of " + confirmed.Id.ToHyphenated() + L" skipped: an adapter of the saved layout is gone",
          L"displays: revert of " + topology.Id.ToHyphenated() +
              L" waits: an adapter of the saved layout is gone (kept; tried again on the next display change)",
          L"displays: the unconfirmed layout of " + neither.Id.ToHyphenated() +
              L" was replaced by Windows (an adapter of the saved layout is gone; nothing of it was saved); record dropped"})
        EXPECT_NE(log.find(WideToUtf8(line) + "\r\n"), std::string::npos) << WideToUtf8(line) << "\n" << log;

    // A record that is not Base64 stays with the corrupt-record error.
    DisplayConfigChanged corrupt = entry(true, false);
    // "@" is no Base64 character, so decoding fails before the adapters are looked up. Confirmed
    // is true, so without that order the record would be skipped and dropped. The message states
    // the size as 1 path × 72 bytes.
    corrupt.Paths = L"@@@@";
    const RestoreReport refused = f.RecordAndUndo(corrupt);
    EXPECT_EQ(FailureOf(refused), L"the saved display record is corrupt: not Base64 text, expected 1 × 72");
    EXPECT_TRUE(f.Pending(corrupt));
}
