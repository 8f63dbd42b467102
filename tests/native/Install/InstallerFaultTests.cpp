// The installer against the real thing: a journal file, a payload archive,
// install folders, shortcut files and the Apps entry and autostart values
// in a test registry key, written by the product's own shell registrations
// and rolled back through the product's change applier. One row per fault;
// every row is checked on disk and in the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "core/Common/Files.h"
#include "native/Install/ShellLinks.h"
#include "native/Install/InstallerHarness.h"

using namespace Veltrane::Tests;
using namespace Veltrane::Tests::Installing;

namespace {

// The product's registrations, with the shortcut save replaced: it does what
// the test asks, then fails.
ShellRegistrations FailingShortcut(std::function<void()> before) {
    // Starts from the product's own set, so the folder marker, the Apps entry and the autostart
    // value are still written for real and the rollback has real things to take back.
    ShellRegistrations shell = ShellRegistrations::Native();
    // The hook is copied into the callback and outlives this function, but what the hook itself
    // captures by reference, such as a row's harness, must live until the install returns.
    shell.CreateShortcut = [before](const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                                    const std::wstring&, const std::optional<std::wstring>&) {
        before();
        // Thrown only after the hook has run, so the rollback that follows meets the world as the
        // hook left it. The step then fails as CreateShortcut.
        throw IoError(L"the Start menu folder is locked", ERROR_LOCK_VIOLATION);
    };
    return shell;
}

// A volatile key below a lasting parent: a lasting key can no longer be made below it.
void MakeVolatileKey(const std::wstring& path) {
    // The ASSERT lines here leave only this helper, not the row's lambda that called it, so a
    // failed set-up is reported and the row still goes on.
    HKEY key = nullptr;
    // Everything before the last backslash: for "A\B\Volatile" the parent is "A\B". The path needs
    // at least one backslash.
    const std::wstring parent = path.substr(0, path.rfind(L'\\'));
    // RegCreateKeyExW opens a key that already exists and then ignores the volatility option. That
    // lets this helper be called for a child of a volatile key, as long as that parent was made
    // first.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, parent.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    // An existing lasting key would be opened and stay lasting, so a caller that wants to turn one
    // volatile has to delete it beforehand.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// Nothing of the install is left: no folder, no registrations, no records.
void ExpectNothingInstalled(Harness& h, const std::string& row) {
    // The paths are read from the harness at the moment of the check, so a row that moved its Apps
    // key or Run key is checked at the new place.
    EXPECT_FALSE(Files::DirectoryExists(h.InstallDir())) << row << ": " << Names(Snapshot(h.InstallDir()));
    EXPECT_FALSE(UserKeyExists(h.Targets.UninstallKey)) << row;
    EXPECT_FALSE(h.RunValue().has_value()) << row;
    EXPECT_FALSE(Files::FileExists(h.Targets.ShortcutPath())) << row;
    EXPECT_FALSE(Files::FileExists(h.Targets.UninstallShortcutPath())) << row;
    // A record that was undone must also stop being pending; otherwise a later rollback would try
    // to undo it again.
    EXPECT_TRUE(h.Journal->Pending().empty()) << row;
}

// The first install's files, records and registrations, as they were.
void ExpectInstalled(Harness& h, const Release& release, const std::vector<JournalEntry>& entries,
                     const std::string& row) {
    // The marker's bytes are blanked on the actual side and empty on the expected side. A missing
    // marker still fails the comparison, and so does any extra file, such as a leftover backup or
    // staging folder.
    EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(release))
        << row << ": " << Names(Snapshot(h.InstallDir()));
    // Compares whole records, not only their kinds. The fresh row has no earlier records and
    // passes the current list, so its own check of the kinds covers that part.
    EXPECT_EQ(h.Journal->Pending(), entries) << row;
    // The registry readers return optionals, so a missing value is unequal to the expected text
    // and fails here without being dereferenced.
    EXPECT_EQ(h.AppsValue(L"DisplayVersion"), release.Version) << row;
    EXPECT_EQ(h.AppsValue(L"InstallLocation"), h.InstallDir()) << row;
    EXPECT_EQ(h.RunValue(), InstallCommands::Autostart(h.InstallDir())) << row;
    // The target is read back from the saved shortcut file. The two shortcuts must lead to
    // different programs, so a mix-up of their paths shows here.
    EXPECT_EQ(Veltrane::Native::Install::ShellLinks::TargetOf(h.Targets.ShortcutPath()),
              Paths::Combine(h.InstallDir(), L"Kestrin.exe"))
        << row;
    EXPECT_EQ(Veltrane::Native::Install::ShellLinks::TargetOf(h.Targets.UninstallShortcutPath()),
              Paths::Combine(h.InstallDir(), L"KestrinRestore.exe"))
        << row;
}

}  // namespace

// Each row gets a new harness, installs the old release first when asked, copies the pending
// records, arranges its fault, installs the new release and then checks the outcome. The undo
// counts follow the step order: folder 1, payload still 1, Apps entry 2, shortcut 3, autostart 4.
// The failing step's own record is included, as its record is already pending when the write
// fails.
TEST(InstallerFaultTests, EachFaultEndsWithTheOldInstallIntactOrTheNewOneComplete) {
    // Rows are filled by position, so the member order matters. The last two members have defaults
    // and can be left out, but a row that sets only the damage must still pass an empty shell
    // before it.
    struct Row {
        const char* name;
        // Prepares the world; true when an earlier version is installed first.
        bool upgrade;
        // Runs after the old install and before the plan is built. It may change the harness's
        // targets: the plan is built from them afterwards, and the applier holds them by
        // reference, so install and rollback both see the change.
        std::function<void(Harness&)> arrange;
        std::function<void(Harness&, const InstallResult&, const Release& old, const Release& next,
                           const std::vector<JournalEntry>& before, const std::string& row)>
            check;
        // The registrations of the install; none: the product's own.
        std::function<ShellRegistrations(Harness&)> shell = {};
        // Damages the new release's archive; its digest still matches.
        Release::ArchiveChange damage = {};
    };
    const Row rows[] = {
        {"fresh install", false, [](Harness&) {},
         [](Harness& h, const InstallResult& r, const Release&, const Release& next, const std::vector<JournalEntry>&,
            const std::string& row) {
             EXPECT_TRUE(r.Ok) << row << ": " << WideToUtf8(r.ToString());
             EXPECT_TRUE(r.Notes.empty()) << row;
             // The order is part of the check: the rollback walks these records backwards, and
             // other rows rely on their positions. One shortcut record stands for both shortcut
             // files.
             EXPECT_EQ(h.PendingKinds(), (std::vector<std::wstring>{L"InstallFolderCreated",
                                                                    L"UninstallEntryRegistered", L"ShortcutCreated",
                                                                    L"AutostartRegistered"}))
                 << row;
             ExpectInstalled(h, next, h.Journal->Pending(), row);
             // The folder comparison above blanks the marker's bytes, so its content is checked
             // here. The first pending record is the folder's, as the list of kinds has just
             // shown.
             EXPECT_TRUE(InstallFolders::MarkerMatches(h.InstallDir(), h.Journal->Pending().front().Id())) << row;
         }},
        {"reinstall", true, [](Harness&) {},
         [](Harness& h, const InstallResult& r, const Release&, const Release& next,
            const std::vector<JournalEntry>& before, const std::string& row) {
             // Here the new release goes over the old one without a fault. Passing the earlier
             // records as the expected ones proves that the update reused them instead of adding
             // its own.
             EXPECT_TRUE(r.Ok) << row << ": " << WideToUtf8(r.ToString());
             // No new records; no backup or staging folder left behind.
             ExpectInstalled(h, next, before, row);
             EXPECT_FALSE(HasBackupOrStaging(Snapshot(h.InstallDir()))) << row;
         }},
        {"a foreign file in the install folder", false,
         [](Harness& h) {
             // The folder exists before the install and has no marker, so the installer has no
             // proof that it made it.
             Files::CreateDirectories(h.InstallDir());
             WriteFileBytes(Paths::Combine(h.InstallDir(), L"notes.txt"), "mine");
         },
         [](Harness& h, const InstallResult& r, const Release&, const Release&, const std::vector<JournalEntry>&,
            const std::string& row) {
             EXPECT_FALSE(r.Ok) << row;
             EXPECT_EQ(r.FailedStep, L"CreateFolder") << row;
             // The message has to name both the folder and the file in the way, so the user can
             // tell what to move.
             EXPECT_EQ(r.Error, Text::Tx::Format(L"setup.install.foreign", h.InstallDir(), L"notes.txt")) << row;
             ASSERT_TRUE(r.Rollback) << row;
             // A refused folder leaves no record of its own, so the rollback has nothing to undo
             // and the applier is never called. The rollback result is still present and counts as
             // successful.
             EXPECT_EQ(r.Rollback->Undone, 0) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             EXPECT_TRUE(h.Applier.Asked.empty()) << row;
             // The user's file is the only content: not even a marker was added to the folder.
             EXPECT_EQ(Snapshot(h.InstallDir()), (FolderBytes{{L"notes.txt", "mine"}})) << row;
             EXPECT_TRUE(h.Journal->Pending().empty()) << row;
             EXPECT_FALSE(UserKeyExists(h.Targets.UninstallKey)) << row;
         }},
        {"the Apps entry write fails", false,
         [](Harness& h) {
             // The Apps key is moved below a volatile key before the plan is built. The product
             // makes lasting keys, and Windows refuses those below a volatile one, so the write
             // fails without any replaced callback.
             MakeVolatileKey(h.Key / L"Volatile");
             h.Targets.UninstallKey = h.Key / L"Volatile\\Uninstall\\Kestrin";
         },
         [](Harness& h, const InstallResult& r, const Release&, const Release&, const std::vector<JournalEntry>&,
            const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"WriteUninstallEntry") << row << ": " << WideToUtf8(r.ToString());
             ASSERT_TRUE(r.Rollback) << row;
             // Two records: the folder's and the Apps entry's, though the entry's own write
             // failed.
             EXPECT_EQ(r.Rollback->Undone, 2) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             // Undone newest first, the reverse of the order in which the steps ran.
             EXPECT_EQ(h.Applier.Asked, (std::vector<std::wstring>{L"UninstallEntryRegistered", L"InstallFolderCreated"}))
                 << row;
             ExpectNothingInstalled(h, row);
             // A rollback without failures adds no line after this one, so the failure is the last
             // thing logged. With an empty log the index would wrap around and at() would throw,
             // which fails the test too.
             EXPECT_EQ(h.Log.at(h.Log.size() - 1),
                       L"WriteUninstallEntry: failed: " + *r.Error + L"; undoing what this setup did")
                 << row << Lines(h.Log);
         }},
        {"the autostart write fails", false,
         [](Harness& h) {
             // Only the Run key is moved, so the folder, payload, Apps entry and shortcuts succeed
             // first and the last registration is the one that fails.
             MakeVolatileKey(h.Key / L"Volatile");
             h.Targets.RunKey = h.Key / L"Volatile\\Run";
         },
         [](Harness& h, const InstallResult& r, const Release&, const Release&, const std::vector<JournalEntry>&,
            const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"WriteAutostart") << row << ": " << WideToUtf8(r.ToString());
             ASSERT_TRUE(r.Rollback) << row;
             // All four records are undone, the single shortcut record taking both shortcut files
             // with it.
             EXPECT_EQ(r.Rollback->Undone, 4) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             ExpectNothingInstalled(h, row);
         }},
        {"the Start menu folder is a file", false,
         [](Harness& h) { WriteFileBytes(h.Targets.StartMenuDir, "not a folder"); },
         [](Harness& h, const InstallResult& r, const Release&, const Release&, const std::vector<JournalEntry>&,
            const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"CreateShortcut") << row << ": " << WideToUtf8(r.ToString());
             ASSERT_TRUE(r.Rollback) << row;
             EXPECT_EQ(r.Rollback->Undone, 3) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             // What stood in the way of the Start menu folder belongs to the user and must survive
             // both the failed step and the rollback.
             EXPECT_EQ(ReadFileBytes(h.Targets.StartMenuDir), "not a folder") << row;
             ExpectNothingInstalled(h, row);
         }},
        {"an update whose shortcut fails after the Apps entry was rewritten", true,
         [](Harness& h) {
             // The upgrade reuses the first install's records; the shortcut file is held, so saving it fails.
             h.Holders.push_back(HoldFile(h.Targets.ShortcutPath()));
         },
         [](Harness& h, const InstallResult& r, const Release& old, const Release&,
            const std::vector<JournalEntry>& before, const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"CreateShortcut") << row << ": " << WideToUtf8(r.ToString());
             ASSERT_TRUE(r.Rollback) << row;
             // The records belong to the first install, so none is undone. The update's changes
             // are put back to their earlier values instead, which the next checks confirm.
             EXPECT_EQ(r.Rollback->Undone, 0) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             // The Apps entry announces the old version again, over the old files.
             EXPECT_EQ(h.AppsValue(L"DisplayVersion"), old.Version) << row;
             // The payload had already been swapped in when the shortcut failed, so the old files
             // must have been brought back.
             EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(old)) << row;
             EXPECT_EQ(h.Journal->Pending(), before) << row;
         }},
        {"the folder's marker cannot be written", false, [](Harness&) {},
         [](Harness& h, const InstallResult& r, const Release&, const Release&, const std::vector<JournalEntry>&,
            const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"CreateFolder") << row << ": " << WideToUtf8(r.ToString());
             // The text is the one thrown by the replaced callback below, so this also shows that
             // the error reaches the result unchanged.
             EXPECT_EQ(r.Error, L"write " + h.InstallDir() + L"\\.kestrin: " + PlatformMessage(ERROR_DISK_FULL)) << row;
             ASSERT_TRUE(r.Rollback) << row;
             // The folder's record is pending before its marker is written. That is why a failed
             // marker write still gets the new folder removed, even without a marker to prove
             // whose it is.
             EXPECT_EQ(r.Rollback->Undone, 1) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             EXPECT_EQ(h.Applier.Asked, std::vector<std::wstring>{L"InstallFolderCreated"}) << row;
             // The fresh folder went with the failure, so nothing of the install is left.
             ExpectNothingInstalled(h, row);
         },
         [](Harness& h) {
             // Only the marker write is replaced. The record's id is ignored, since the write
             // fails before it would matter.
             ShellRegistrations shell = ShellRegistrations::Native();
             shell.WriteFolderMarker = [&h](const std::wstring& folder, const Guid&) {
                 EXPECT_EQ(folder, h.InstallDir());
                 throw IoError(L"write " + folder + L"\\.kestrin: " + PlatformMessage(ERROR_DISK_FULL), ERROR_DISK_FULL);
             };
             return shell;
         }},
        {"the folder's marker names another record when the rollback comes", false, [](Harness&) {},
         [](Harness& h, const InstallResult& r, const Release&, const Release&, const std::vector<JournalEntry>&,
            const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"CreateShortcut") << row << ": " << WideToUtf8(r.ToString());
             ASSERT_TRUE(r.Rollback) << row;
             // The applier refuses a folder it cannot prove its own: it stays, with its record, for the user to see.
             EXPECT_EQ(r.Rollback->Undone, 2) << row;
             // Has to stop the row here when the count is wrong, because the next lines index the
             // first failure.
             ASSERT_EQ(Elements(r.Rollback->Failed).size(), 1u) << row;
             EXPECT_TRUE(Elements(r.Rollback->Failed)[0].Entry.Is<InstallFolderCreated>()) << row;
             EXPECT_EQ(Elements(r.Rollback->Failed)[0].Error,
                       L"The install folder marker does not belong to this record; folder not deleted: " + h.InstallDir())
                 << row;
             EXPECT_EQ(h.PendingKinds(), std::vector<std::wstring>{L"InstallFolderCreated"}) << row;
             // The payload files are gone although the folder stays; only the foreign marker is
             // left in it.
             EXPECT_EQ(FolderEntries(h.InstallDir()), std::vector<std::wstring>{L".kestrin"}) << row;
             EXPECT_FALSE(UserKeyExists(h.Targets.UninstallKey)) << row;
             // The refusal is written to the applier's own log file, which is separate from the
             // lines the installer reports to the harness.
             EXPECT_NE(h.ApplierLog().find(
                           "install: folder record refused, its marker is missing or names another record: \"" +
                           WideToUtf8(h.InstallDir()) + "\"\r\n"),
                       std::string::npos)
                 << row << h.ApplierLog();
         },
         [](Harness& h) {
             // The marker is replaced from inside the shortcut step, after the folder step wrote
             // the right one and just before the rollback reads it. Any new id will do, as it
             // matches no record.
             return FailingShortcut([&h] { InstallFolders::WriteMarker(h.InstallDir(), Guid::New()); });
         }},
        {"an update whose Apps entry cannot be put back", true,
         [](Harness& h) {
             // The Apps entry now lives in volatile keys: a lasting key cannot be made there again.
             const std::wstring key = h.Targets.UninstallKey;
             // The values are copied out first because deleting the tree takes them with it.
             std::vector<std::pair<std::wstring, StoredValue>> values;
             for (const auto& name : UserValueNames(key)) values.emplace_back(name, *ReadUserValue(key, name));
             // Without this deletion the calls below would just open the existing lasting keys,
             // and the rollback could create the entry again.
             ASSERT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, (h.Key / L"Uninstall").c_str()), ERROR_SUCCESS);
             MakeVolatileKey(h.Key / L"Uninstall");
             MakeVolatileKey(key);
             // Type and bytes are written back as they were, so the update finds the same old
             // entry, now in a volatile key.
             for (const auto& [name, value] : values) WriteUserValue(key, name, value.Type, value.Bytes);
         },
         [](Harness& h, const InstallResult& r, const Release& old, const Release&,
            const std::vector<JournalEntry>& before, const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"CreateShortcut") << row << ": " << WideToUtf8(r.ToString());
             ASSERT_TRUE(r.Rollback) << row;
             EXPECT_EQ(r.Rollback->Undone, 0) << row;
             // The earlier run's record of the Apps entry is named as not undone, and stays pending.
             const std::wstring error = L"create or open HKCU\\" + h.Targets.UninstallKey + L": " +
                                        PlatformMessage(ERROR_CHILD_MUST_BE_VOLATILE);
             ASSERT_EQ(Elements(r.Rollback->Failed).size(), 1u) << row;
             // Index 1 is the Apps entry: the first install recorded the folder at 0 and the entry
             // at 1.
             EXPECT_EQ(Elements(r.Rollback->Failed)[0].Entry, before.at(1)) << row;
             EXPECT_EQ(Elements(r.Rollback->Failed)[0].Error, error) << row;
             EXPECT_FALSE(r.Rollback->Ok()) << row;
             EXPECT_EQ(h.Journal->Pending(), before) << row;
             // The same error text must reach the installer's log, with the kind of the record in
             // front of it.
             EXPECT_NE(std::find(h.Log.begin(), h.Log.end(), L"could not undo: UninstallEntryRegistered: " + error),
                       h.Log.end())
                 << row << Lines(h.Log);
             // One failed restore does not stop the rest: the old files are back even though the
             // Apps entry is not.
             EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(old)) << row;
         },
         [](Harness& h) {
             // Deletes the entry after the update has rewritten it. Putting it back then means
             // creating a key rather than opening one, and a lasting key cannot be created below
             // the volatile parent.
             return FailingShortcut([&h] {
                 ::RegDeleteTreeW(HKEY_CURRENT_USER, h.Targets.UninstallKey.c_str());
                 ::RegDeleteKeyW(HKEY_CURRENT_USER, h.Targets.UninstallKey.c_str());
             });
         }},
        {"an old program held open during the swap", true,
         [](Harness& h) {
             // Unlike a running program, which another test shows being renamed aside, this held
             // file cannot be swapped, so the payload step fails.
             h.Holders.push_back(HoldFile(Paths::Combine(h.InstallDir(), L"KestrinMedia.exe")));
         },
         [](Harness& h, const InstallResult& r, const Release& old, const Release&,
            const std::vector<JournalEntry>& before, const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"CopyPayload") << row << ": " << WideToUtf8(r.ToString());
             ASSERT_TRUE(r.Rollback) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             EXPECT_EQ(h.Journal->Pending(), before) << row;
             EXPECT_EQ(h.AppsValue(L"DisplayVersion"), old.Version) << row;
             EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(old))
                 << row << ": " << Names(Snapshot(h.InstallDir()));
         }},
        // A payload entry's bytes are checked as the lay inflates it, before anything is swapped in.
        {"an update whose payload holds an entry that fails its CRC", true, [](Harness&) {},
         [](Harness& h, const InstallResult& r, const Release& old, const Release&,
            const std::vector<JournalEntry>& before, const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"CopyPayload") << row << ": " << WideToUtf8(r.ToString());
             // This name belongs to index 5 in the damage callback at the end of the row. If the
             // order of files in a release changes, the two must change together.
             EXPECT_EQ(r.Error, L"ZIP archive: an entry fails its CRC-32 check: KestrinIndex.exe") << row;
             ASSERT_TRUE(r.Rollback) << row;
             EXPECT_EQ(r.Rollback->Undone, 0) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             EXPECT_EQ(h.Journal->Pending(), before) << row;
             EXPECT_EQ(h.AppsValue(L"DisplayVersion"), old.Version) << row;
             EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(old))
                 << row << ": " << Names(Snapshot(h.InstallDir()));
         },
         {}, [](std::vector<ZipWriterEntry>& entries) { entries[5].Crc = 0xDEADBEEF; }},
        {"a fresh install whose payload holds an entry that inflates past its size", false, [](Harness&) {},
         [](Harness& h, const InstallResult& r, const Release&, const Release&, const std::vector<JournalEntry>&,
            const std::string& row) {
             EXPECT_EQ(r.FailedStep, L"CopyPayload") << row << ": " << WideToUtf8(r.ToString());
             // Index 6 in the damage callback is this program. Its declared size is ten bytes
             // short: 100 bytes of data would be declared as 90, and the bytes past the 90th give
             // it away. The data must be longer than ten bytes, as the subtraction is unsigned.
             EXPECT_EQ(r.Error, L"ZIP archive: an entry holds more than its declared size: KestrinRestore.exe") << row;
             ASSERT_TRUE(r.Rollback) << row;
             EXPECT_EQ(r.Rollback->Undone, 1) << row;
             EXPECT_TRUE(r.Rollback->Ok()) << row;
             ExpectNothingInstalled(h, row);
         },
         {}, [](std::vector<ZipWriterEntry>& entries) { entries[6].DeclaredSize = entries[6].Data.size() - 10; }},
    };

    // An ASSERT inside a row's check ends only that check and the next row still runs, while the
    // one in this loop ends the whole test.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        const Release old = Release::Make(L"1.0.0");
        const Release next = Release::Make(L"2.0.0", {}, row.damage);
        if (row.upgrade) {
            ASSERT_TRUE(h.Install(old).Ok) << row.name << Lines(h.Log);
        }
        // Taken before the fault is arranged, as the state the journal must return to. It is empty
        // for a fresh install.
        const std::vector<JournalEntry> before = h.Journal->Pending();
        // Cleared so that only the undo requests of the install under test are counted.
        h.Applier.Asked.clear();
        row.arrange(h);
        h.Log.clear();
        // An empty function means the product's own registrations. Otherwise the set is built now,
        // after the arranging, and may hold references to this row's harness.
        const InstallResult result = row.shell ? h.Install(next, row.shell(h)) : h.Install(next);
        // Held files are let go before the folder is read.
        h.Holders.clear();
        row.check(h, result, old, next, before, row.name);
    }
}

TEST(InstallerFaultTests, RunningProgramOfTheOldInstallIsRenamedAndItsBackupGoesOnceItHasEnded) {
    Harness h;
    // The old main program is given the bytes of a real executable, so that a process can run from
    // the install folder and keep its image in use.
    const Release old = Release::Make(L"1.0.0", {{L"Kestrin.exe", ReadFileBytes(BinFile(L"Sleeper.exe"))}});
    const Release next = Release::Make(L"2.0.0");
    ASSERT_TRUE(h.Install(old).Ok) << Lines(h.Log);
    // Held by pointer so that the test can let the process go at a chosen point, between two
    // installs.
    auto running = std::make_unique<ChildProcess>(Paths::Combine(h.InstallDir(), L"Kestrin.exe"),
                                                  std::vector<std::wstring>{L"60000"});

    const InstallResult result = h.Install(next);
    EXPECT_TRUE(result.Ok) << WideToUtf8(result.ToString()) << Lines(h.Log);
    FolderBytes expected = Installed(next);
    // The running image is moved aside under this name with its old bytes, while the new file
    // takes the real name.
    expected[L"Kestrin.exe.old-1"] = old.Files.at(L"Kestrin.exe");
    EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), expected);
    // A backup that cannot be deleted yet is only logged; the install still succeeds.
    EXPECT_NE(std::find(h.Log.begin(), h.Log.end(), L"the old file stays for now (still in use): Kestrin.exe.old-1"),
              h.Log.end())
        << Lines(h.Log);
    EXPECT_EQ(h.AppsValue(L"DisplayVersion"), next.Version);

    // Must come before the next install, which can remove the backup only once the program no
    // longer runs.
    running.reset();
    ASSERT_TRUE(h.Install(next).Ok) << Lines(h.Log);
    EXPECT_EQ(WithoutMarkerBytes(Snapshot(h.InstallDir())), Installed(next));
    // Still four records after three installs: the later ones reused those of the first.
    EXPECT_EQ(h.PendingKinds().size(), 4u);
}

// A staged program whose flush the disk refuses fails the payload step with
// the file named, and the install rolls back: the old install, or nothing,
// stands as before, and neither the file nor its staging folder stays.
TEST(InstallerFaultTests, AFailedFlushOfAStagedProgramRollsTheInstallBack) {
    for (const bool update : {false, true}) {
        const std::string row = update ? "an update" : "a fresh install";
        Harness h;
        const Release old = Release::Make(L"1.0.0");
        Release next = Release::Make(L"2.0.0");
        // Shared by pointer because the callback is copied into the release and the test reads the
        // path afterwards. The mutex covers flushes that come from several threads.
        struct Refused {
            std::mutex Lock;
            std::wstring Path;
        };
        const auto refused = std::make_shared<Refused>();
        PayloadArchive::FileCalls calls = PayloadArchive::FileCalls::Native();
        // The product's flush is copied into the callback before the member is replaced. Calling
        // the member from inside would call this function again without end.
        calls.Flush = [refused, flush = calls.Flush](void* file, const std::wstring& path) {
            // Every other file gets a real flush, so exactly one program fails and the error must
            // name that one.
            if (!path.ends_with(L"\\KestrinTools.exe")) return flush(file, path);
            const std::lock_guard lock(refused->Lock);
            // The staging folder's full name is not known in advance, so the path is kept for the
            // checks below.
            refused->Path = path;
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        };
        // Only the new release gets the failing calls; the old one must install normally first.
        next.UseFileCalls(calls);
        if (update) {
            ASSERT_TRUE(h.Install(old).Ok) << row << Lines(h.Log);
        }
        const std::vector<JournalEntry> before = h.Journal->Pending();
        h.Log.clear();

        const InstallResult r = h.Install(next);
        EXPECT_EQ(r.FailedStep, L"CopyPayload") << row << ": " << WideToUtf8(r.ToString());
        const std::wstring staged = refused->Path;
        // An empty path would mean the replaced flush was never reached, and the checks below
        // would prove nothing.
        ASSERT_FALSE(staged.empty()) << row;
        EXPECT_TRUE(Paths::FileName(Paths::Parent(staged)).starts_with(L".staging-")) << row << WideToUtf8(staged);
        EXPECT_EQ(r.Error, L"flush " + staged + L": " + PlatformMessage(ERROR_DISK_FULL)) << row;
        ASSERT_TRUE(r.Rollback) << row;
        EXPECT_TRUE(r.Rollback->Ok()) << row << ": " << WideToUtf8(r.Rollback->ToString());
        // Checked by the recorded path, so it holds for the update and the fresh install alike.
        EXPECT_FALSE(Files::DirectoryExists(Paths::Parent(staged))) << row;
        if (update) {
            // An update has no records of its own to undo, while a fresh install at this step has
            // one, the folder's.
            EXPECT_EQ(r.Rollback->Undone, 0) << row;
            ExpectInstalled(h, old, before, row);
        } else {
            EXPECT_EQ(r.Rollback->Undone, 1) << row;
            ExpectNothingInstalled(h, row);
        }
    }
}
