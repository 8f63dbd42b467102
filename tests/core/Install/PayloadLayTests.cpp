// The payload lay against real install folders: staging, the swap with its
// numbered backups, restore after a failure at every position of both passes,
// commit, the recovery of an interrupted swap, running programs, and files
// held open by other processes.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <sstream>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallNames.h"
#include "core/Install/OwnArtifacts.h"
#include "core/Install/PayloadLay.h"
#include "core/Text/Tx.h"
#include "support/PayloadRelease.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

using Folder = FolderBytes;

// Returns a fresh vector on each call, so a test can spoil one entry, as the bad-name test does
// with names[2], without touching the shared list.
std::vector<std::wstring> PayloadNames() { return {InstallNames::PayloadFiles.begin(), InstallNames::PayloadFiles.end()}; }

// Builds a whole release to pick one file out of it, and at() throws for a name that is not in the
// payload. The tests rely on two releases of the same version having the same bytes.
std::string ContentOf(const char* version, std::wstring_view name) {
    return Release::Make(Utf8ToWide(version)).Files.at(std::wstring(name));
}

Folder PayloadFolder(const char* version) { return Release::Make(Utf8ToWide(version)).Files; }

// The release is a temporary here, so its archive is moved out to outlive it.
std::unique_ptr<PayloadArchive> MakePayload(const char* version) {
    return std::move(Release::Make(Utf8ToWide(version)).Payload);
}

// Collects the lines a lay logs. Sink captures this, so the object must stay in place and outlive
// every use of the returned function; the tests declare it before the lay, which is therefore
// destroyed first.
struct Logged {
    std::vector<std::wstring> lines;
    PayloadLay::Log Sink() {
        return [this](const std::wstring& line) { lines.push_back(line); };
    }
};

// Cuts each file to its first 24 bytes, because some tests put a real program in the folder and
// its whole content would flood the failure message.
std::string Describe(const Folder& folder) {
    std::string out;
    for (const auto& [name, bytes] : folder) out += WideToUtf8(name) + "=" + bytes.substr(0, 24) + "\n";
    return out;
}

// A payload that lays whatever it was given, or fails on request.
class FakePayload final : public IPayload {
public:
    // Takes the files by value and keeps them, so one folder can serve several payloads.
    explicit FakePayload(Folder files, bool fail = false) : files_(std::move(files)), fail_(fail) {}
    // The failure comes after the files are written, so Stage meets the error with a filled
    // staging folder that it has to clear away.
    void ExtractTo(const std::wstring& folder) const override {
        Lay(folder, files_);
        if (fail_) throw IoError(L"disk full", ERROR_DISK_FULL);
    }

private:
    Folder files_;
    bool fail_;
};

// The one payload file that is copied to its backup and then overwritten, while the other six are
// renamed. Its name is shared with the method PayloadLay::Restore, which is a different thing.
const std::wstring Restore = L"KestrinRestore.exe";

std::string Lines(const std::vector<std::wstring>& lines) {
    std::string out;
    for (const auto& line : lines) out += WideToUtf8(line) + "\n";
    return out;
}

}  // namespace

TEST(PayloadLayTests, OrdersPutTheRestoreToolLastWhenRenamingAndFirstWhenMovingIn) {
    // Being last to be set aside and first to move in puts the two steps on the restore tool next
    // to each other: it keeps its place while the other six are renamed, and the new one stands
    // there before any other new file arrives.
    EXPECT_EQ(PayloadLay::RenameOrder(PayloadNames()),
              (std::vector<std::wstring>{L"Kestrin.exe", L"KestrinWatchdog.exe", L"KestrinPreview.exe",
                                         L"KestrinMedia.exe", L"KestrinTools.exe", L"KestrinIndex.exe", Restore}));
    EXPECT_EQ(PayloadLay::MoveInOrder(PayloadNames()),
              (std::vector<std::wstring>{Restore, L"Kestrin.exe", L"KestrinWatchdog.exe", L"KestrinPreview.exe",
                                         L"KestrinMedia.exe", L"KestrinTools.exe", L"KestrinIndex.exe"}));
    // The match ignores letter case but needs the whole name, so another name that merely ends in
    // Restore.exe does not count.
    EXPECT_TRUE(PayloadLay::IsUninstaller(L"kestrinrestore.EXE"));
    EXPECT_FALSE(PayloadLay::IsUninstaller(L"TarnelRestore.exe"));
}

TEST(PayloadLayTests, FreshFolderGetsNoBackupsAndRestoreLeavesItEmpty) {
    TestFolder root;
    // Neither this folder nor its parent exists yet, so Stage has to create both.
    const std::wstring dir = root / L"Programs\\Kestrin";
    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    EXPECT_TRUE(OwnArtifacts::IsStagingName(Paths::FileName(lay->StagingDir()))) << WideToUtf8(lay->StagingDir());
    // Stage alone unpacks the complete payload. Nothing reaches its final place before SwapIn.
    EXPECT_EQ(Snapshot(lay->StagingDir()), PayloadFolder("v2"));

    std::vector<std::pair<std::wstring, int>> told;
    lay->SetStepObserver([&](const std::wstring& step, int position) { told.emplace_back(step, position); });
    lay->SwapIn();
    EXPECT_TRUE(lay->Backups().empty());
    EXPECT_EQ(lay->PlacedTargets().size(), 7u);
    // Seven renames and seven move-ins. A rename position is reported even when there is no old
    // file to set aside, so position numbers mean the same file in a fresh install as in an
    // update.
    ASSERT_EQ(told.size(), 14u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(told[i], std::make_pair(std::wstring(L"rename"), i));
        EXPECT_EQ(told[7 + i], std::make_pair(std::wstring(L"movein"), i));
    }
    Folder expected = PayloadFolder("v2");
    // The staging folder outlives the swap and goes only with Restore or Commit, so it still shows
    // up here as one entry.
    expected[std::wstring(Paths::FileName(lay->StagingDir()))] = "<dir>";
    EXPECT_EQ(Snapshot(dir), expected);

    // An empty list means that the undo met no problem. The empty snapshot after it shows that the
    // staging folder went along with the new files.
    EXPECT_TRUE(lay->Restore().empty());
    EXPECT_EQ(Snapshot(dir), Folder{});
    EXPECT_TRUE(log.lines.empty());
    // The seven new files were taken back one by one; there was nothing old to put back.
    ASSERT_EQ(told.size(), 21u);
    // The first 14 entries belong to the swap, so the undo fills 14 to 20.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(told[14 + i], std::make_pair(std::wstring(L"takeback"), i));
}

TEST(PayloadLayTests, UpdateNumbersBackupsAboveTheHighestAndCommitRemovesEveryBackup) {
    TestFolder root;
    const std::wstring dir = root / L"Kestrin";
    Folder old = PayloadFolder("v1");
    // Backups left by earlier runs. Numbers count per file: Kestrin.exe has 3 and 7, so its next
    // is 8 and the gap at 4 is not filled; KestrinTools.exe has 2, so its next is 3; the restore
    // tool has none and starts at 1.
    old[L"Kestrin.exe.old-3"] = "older three";
    old[L"Kestrin.exe.old-7"] = "older seven";
    old[L"KestrinTools.exe.old-2"] = "tools two";
    old[L"notes.txt"] = "the user's";
    Lay(dir, old);

    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    lay->SwapIn();
    const auto& backups = lay->Backups();
    ASSERT_EQ(backups.size(), 7u);
    // The list follows the rename order, so index 4 is KestrinTools.exe and index 6 the restore
    // tool. The last field is true only where the backup is a copy and the old file kept its
    // place.
    EXPECT_EQ(backups[0], (PayloadLay::Backup{dir + L"\\Kestrin.exe", dir + L"\\Kestrin.exe.old-8", false}));
    EXPECT_EQ(backups[4].Path, dir + L"\\KestrinTools.exe.old-3");
    EXPECT_EQ(backups[6], (PayloadLay::Backup{dir + L"\\" + Restore, dir + L"\\KestrinRestore.exe.old-1", true}));
    EXPECT_EQ(ReadFileBytes(dir + L"\\Kestrin.exe.old-8"), ContentOf("v1", L"Kestrin.exe"));
    EXPECT_EQ(ReadFileBytes(dir + L"\\KestrinRestore.exe.old-1"), ContentOf("v1", Restore));

    // Commit also removes old-2, old-3 and old-7, which this run did not make, but leaves a file
    // that is not a backup of a payload file.
    lay->Commit();
    Folder expected = PayloadFolder("v2");
    expected[L"notes.txt"] = "the user's";
    EXPECT_EQ(Snapshot(dir), expected);
    EXPECT_TRUE(lay->Backups().empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST(PayloadLayTests, BackupNumbersNeverLeaveTheirForm) {
    struct Case {
        const char* name;
        // A trailing backslash marks an entry to be made as a folder; the others become files.
        std::vector<std::wstring> present;
        std::wstring next;
    };
    // The next number is the highest readable one plus one. 99999999999999999999 does not fit in
    // 64 signed bits and is passed over, so beside old-2 it still gives old-3. 9223372036854775807
    // is the largest value that fits, and adding one would overflow, so the search then takes the
    // lowest free name: old-1, or old-3 when 1 and 2 are taken. A folder blocks its name as a file
    // does.
    const Case cases[] = {
        {"none", {}, L"Kestrin.exe.old-1"},
        {"three and seven", {L"Kestrin.exe.old-3", L"Kestrin.exe.old-7"}, L"Kestrin.exe.old-8"},
        {"other letter case", {L"KESTRIN.EXE.OLD-4"}, L"Kestrin.exe.old-5"},
        {"too long to count", {L"Kestrin.exe.old-2", L"Kestrin.exe.old-99999999999999999999"}, L"Kestrin.exe.old-3"},
        {"only one too long", {L"Kestrin.exe.old-99999999999999999999"}, L"Kestrin.exe.old-1"},
        {"next name taken by a folder", {L"Kestrin.exe.old-1", L"Kestrin.exe.old-2\\"}, L"Kestrin.exe.old-3"},
        {"another file's backups", {L"KestrinTools.exe.old-9", L"Kestrin.exe.bak-4"}, L"Kestrin.exe.old-1"},
        {"top of the range", {L"Kestrin.exe.old-9223372036854775807"}, L"Kestrin.exe.old-1"},
        {"top of the range, low names taken",
         {L"Kestrin.exe.old-9223372036854775807", L"Kestrin.exe.old-1", L"Kestrin.exe.old-2"},
         L"Kestrin.exe.old-3"},
        {"just below the top", {L"Kestrin.exe.old-9223372036854775806"}, L"Kestrin.exe.old-9223372036854775807"},
    };
    for (const Case& c : cases) {
        TestFolder root;
        for (const auto& name : c.present) {
            if (name.back() == L'\\')
                Files::CreateDirectories(root / name);
            else
                WriteFileBytes(root / name, "x");
        }
        const std::wstring target = root / L"Kestrin.exe";
        EXPECT_EQ(PayloadLay::FreeOldName(target), root / c.next) << c.name;
        const std::wstring next = PayloadLay::FreeOldName(target);
        // The name must also be recognised as a backup afterwards, or later runs could not find it
        // again. This matters most at the top of the range.
        EXPECT_TRUE(OwnArtifacts::IsOldBackupName(Paths::FileName(next))) << c.name;
    }

    TestFolder root;
    WriteFileBytes(root / L"Kestrin.exe.old-12", "x");
    WriteFileBytes(root / L"Kestrin.exe.old-99999999999999999999", "x");
    Files::CreateDirectories(root / L"Kestrin.exe.old-40");
    // A number too long to read is listed as -1 instead of being dropped, so the file still counts
    // as a backup. The folder old-40 is left out. Sorting makes the comparison independent of the
    // order of the listing.
    auto found = PayloadLay::BackupsOf(root / L"Kestrin.exe");
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.Number < b.Number; });
    EXPECT_EQ(found, (std::vector<PayloadLay::NumberedBackup>{{root / L"Kestrin.exe.old-99999999999999999999", -1},
                                                              {root / L"Kestrin.exe.old-12", 12}}));
}

// A failure at any position of either pass puts the old install back exactly.
TEST(PayloadLayTests, FailureAtEveryPositionRestoresTheOldFilesExactly) {
    // Two passes of seven positions give 14 separate installs, each in its own folder.
    for (const std::wstring step : {L"rename", L"movein"}) {
        for (int position = 0; position < 7; ++position) {
            const std::string name = WideToUtf8(step) + " " + std::to_string(position);
            TestFolder root;
            const std::wstring dir = root / L"Kestrin";
            Folder old = PayloadFolder("v1");
            // With old-2 present this run's backup becomes old-3. The undo has to use up old-3 and
            // leave old-2 as it was.
            old[L"Kestrin.exe.old-2"] = "an older one";
            Lay(dir, old);
            const auto payload = MakePayload("v2");
            Logged log;
            auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
            // The exception leaves through SwapIn like a real write error. The undo reports to
            // this observer too, but under other step names, so it is not interrupted. At movein 6
            // all seven new files are already in place and every one must go back.
            lay->SetStepObserver([&](const std::wstring& s, int p) {
                if (s == step && p == position) throw IoError(L"injected", ERROR_WRITE_FAULT);
            });
            try {
                lay->SwapIn();
                ADD_FAILURE() << name << ": the swap did not fail";
            } catch (const IoError& error) {
                EXPECT_EQ(error.Message(), L"injected") << name;
            }
            // SwapIn has undone its work before the error reaches the caller. The expected folder
            // has no staging entry, so that must be gone as well.
            EXPECT_EQ(Snapshot(dir), old) << name << "\n" << Describe(Snapshot(dir));
            // A second undo by the caller is allowed and finds nothing left to do.
            EXPECT_TRUE(lay->Restore().empty()) << name;
            EXPECT_TRUE(log.lines.empty()) << name;
        }
    }
}

TEST(PayloadLayTests, FailureOfTheThirdMoveTakesTheNewFilesBack) {
    TestFolder root;
    const std::wstring dir = root / L"Kestrin";
    Folder old = PayloadFolder("v1");
    old.erase(L"KestrinWatchdog.exe");
    // The move-in order is the restore tool, Kestrin.exe, then this one. A folder is no old file
    // to back up, and no file can be moved over it, so the failure comes from the file system
    // itself after two new files are in.
    old[L"KestrinWatchdog.exe"] = "<dir>";  // in the way of the third file moved in
    Lay(dir, old);
    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    EXPECT_THROW(lay->SwapIn(), IoError);
    EXPECT_EQ(Snapshot(dir), old) << Describe(Snapshot(dir));
    EXPECT_TRUE(lay->PlacedTargets().empty());
    EXPECT_TRUE(lay->Backups().empty());
}

// The restore tool is the first file moved in, so a failure there leaves no other new file in
// place, but the six renamed programs must return and the tool's own backup must not stay behind.
TEST(PayloadLayTests, RestoreToolThatCannotBeMovedInComesBackWhole) {
    struct Case {
        const char* name;
        // Done right after the restore tool's copy is made, at the end of the rename pass.
        std::function<void(const PayloadLay& lay, std::vector<std::unique_ptr<ChildProcess>>& holders)> interfere;
    };
    const Case cases[] = {
        // The overwrite fails, the old tool is renamed onto its backup path, and the move-in still fails.
        {"its staged file vanishes",
         [](const PayloadLay& lay, auto&) { ::DeleteFileW(Paths::Combine(lay.StagingDir(), Restore).c_str()); }},
        // Neither the overwrite nor the rename aside can act on it: it keeps its place and loses its copy.
        {"the old tool is held open",
         [](const PayloadLay& lay, auto& holders) {
             holders.push_back(HoldFile(Paths::Combine(lay.InstallDir(), Restore)));
         }},
    };
    for (const Case& c : cases) {
        TestFolder root;
        const std::wstring dir = root / L"Kestrin";
        const Folder old = PayloadFolder("v1");
        Lay(dir, old);
        const auto payload = MakePayload("v2");
        Logged log;
        auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
        std::vector<std::unique_ptr<ChildProcess>> holders;
        // Position 6 is the last rename, so the interference falls exactly between the copy of the
        // restore tool and the attempt to overwrite it.
        lay->SetStepObserver([&](const std::wstring& step, int position) {
            if (step == L"rename" && position == 6) c.interfere(*lay, holders);
        });
        EXPECT_THROW(lay->SwapIn(), IoError) << c.name;
        // A held file cannot be read, so the holder has to end before the snapshot compares its
        // bytes.
        holders.clear();
        EXPECT_EQ(Snapshot(dir), old) << c.name << "\n" << Describe(Snapshot(dir));
    }
}

TEST(PayloadLayTests, RunningRestoreToolIsRenamedAsideAndComesBackOnRestore) {
    TestFolder root;
    const std::wstring dir = root / L"Kestrin";
    Folder old = PayloadFolder("v1");
    // A real program is needed here, because the test starts it. Windows refuses to overwrite a
    // running program but lets it be renamed.
    old[Restore] = ReadFileBytes(BinFile(L"Sleeper.exe"));
    Lay(dir, old);
    ChildProcess running(Paths::Combine(dir, Restore), {L"60000"});

    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    lay->SwapIn();
    EXPECT_EQ(ReadFileBytes(Paths::Combine(dir, Restore)), ContentOf("v2", Restore));
    EXPECT_EQ(ReadFileBytes(dir + L"\\KestrinRestore.exe.old-1"), old[Restore]);
    // The flag is false although this is the restore tool: the backup is now the old file itself,
    // not a copy, so the undo has to move it back instead of deleting it.
    EXPECT_EQ(lay->Backups().back(), (PayloadLay::Backup{dir + L"\\" + Restore, dir + L"\\KestrinRestore.exe.old-1", false}));

    // The tool is still running, now under its backup name, and must be renamed back in that
    // state.
    EXPECT_TRUE(lay->Restore().empty());
    EXPECT_EQ(Snapshot(dir), old) << Describe(Snapshot(dir));
    running.Kill();
}

TEST(PayloadLayTests, RunningProgramIsRenamedAndItsBackupStaysUntilItEnds) {
    TestFolder root;
    const std::wstring dir = root / L"Kestrin";
    Folder old = PayloadFolder("v1");
    old[L"Kestrin.exe"] = ReadFileBytes(BinFile(L"Sleeper.exe"));
    Lay(dir, old);
    // Held by pointer so that the program can be ended in the middle of the test.
    auto running = std::make_unique<ChildProcess>(Paths::Combine(dir, L"Kestrin.exe"), std::vector<std::wstring>{L"60000"});

    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    lay->SwapIn();
    lay->Commit();
    Folder expected = PayloadFolder("v2");
    // Windows does not delete a running program, so Commit keeps this one backup, logs it and
    // finishes without an error.
    expected[L"Kestrin.exe.old-1"] = old[L"Kestrin.exe"];
    EXPECT_EQ(Snapshot(dir), expected) << Describe(Snapshot(dir));
    EXPECT_EQ(log.lines, std::vector<std::wstring>{L"the old file stays for now (still in use): Kestrin.exe.old-1"});

    // Once it has ended, the next run's commit removes the backup.
    running.reset();
    // This run sets the v2 program aside as old-2, since old-1 is still there, and its commit then
    // removes both.
    auto next = PayloadLay::Stage(dir, *payload, log.Sink());
    next->SwapIn();
    next->Commit();
    EXPECT_EQ(Snapshot(dir), PayloadFolder("v2")) << Describe(Snapshot(dir));
}

TEST(PayloadLayTests, RestoreThatCannotTakeTheNewFilesBackReportsOnceAndTheSameAgain) {
    const UiLanguageScope language;
    // The problems are compared as text below, so the language has to be fixed first.
    Text::Tx::Use(true);
    TestFolder root;
    const std::wstring dir = root / L"Kestrin";
    Lay(dir, PayloadFolder("v1"));
    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    lay->SwapIn();
    // Only two of the seven new files are held after a complete swap, so the undo can succeed for
    // the other five.
    auto heldShell = HoldFile(Paths::Combine(dir, L"Kestrin.exe"));
    auto heldTool = HoldFile(Paths::Combine(dir, Restore));

    const std::vector<std::wstring> problems = lay->Restore();
    // Two held files give four problems. Each cannot be taken back, which blocks its old file: the
    // copy of the restore tool is kept, and Kestrin.exe.old-1 cannot return because the new file
    // still has its name.
    ASSERT_EQ(problems.size(), 4u) << Lines(problems);
    EXPECT_TRUE(problems[0].starts_with(L"the new file could not be taken back: Kestrin.exe: ")) << WideToUtf8(problems[0]);
    EXPECT_TRUE(problems[1].starts_with(L"the new file could not be taken back: KestrinRestore.exe: "))
        << WideToUtf8(problems[1]);
    EXPECT_EQ(problems[2], L"the old file copy was kept: KestrinRestore.exe.old-1");
    EXPECT_TRUE(problems[3].starts_with(L"the old file could not be put back: Kestrin.exe.old-1 \u2192 Kestrin.exe: "))
        << WideToUtf8(problems[3]);
    // Unlogged hands the problems over once and is empty afterwards, so the same problem is not
    // logged twice.
    EXPECT_EQ(lay->Unlogged(), problems);
    EXPECT_TRUE(lay->Unlogged().empty());
    heldShell.reset();
    heldTool.reset();

    const Folder after = Snapshot(dir);
    EXPECT_EQ(after.at(L"Kestrin.exe"), ContentOf("v2", L"Kestrin.exe"));
    EXPECT_EQ(after.at(L"Kestrin.exe.old-1"), ContentOf("v1", L"Kestrin.exe"));
    EXPECT_EQ(after.at(L"KestrinRestore.exe.old-1"), ContentOf("v1", Restore));
    // A problem with one file does not stop the undo of the others.
    EXPECT_EQ(after.at(L"KestrinTools.exe"), ContentOf("v1", L"KestrinTools.exe"));
    // Both files are free by now, yet a second Restore repeats its first answer and moves nothing.
    EXPECT_EQ(lay->Restore(), problems);
    EXPECT_EQ(Snapshot(dir), after);
}

TEST(PayloadLayTests, StageRepairsAnInterruptedSwapAndRemovesOnlyStagingFolders) {
    TestFolder root;
    const std::wstring dir = root / L"Kestrin";
    Folder left = PayloadFolder("v1");
    // This is the state after a swap that died with Kestrin.exe set aside. The highest number,
    // old-2, holds the file to bring back; old-1 is an older leftover and must not be chosen.
    left.erase(L"Kestrin.exe");
    left[L"Kestrin.exe.old-1"] = "older";
    left[L"Kestrin.exe.old-2"] = ContentOf("v1", L"Kestrin.exe");
    left[L"KestrinTools.exe.old-4"] = ContentOf("v1", L"KestrinTools.exe");  // equal to its file
    // A backup that differs from its file may be the only copy of those bytes, so the repair keeps
    // it, while the equal one above is removed.
    left[L"KestrinMedia.exe.old-5"] = "differs";
    // Only a folder whose name has the full staging form is removed. The folder with the short
    // ending and the plain file with a matching name both stay.
    const std::wstring stale = L".staging-" + std::wstring(32, L'e');
    left[stale] = "<dir>";
    left[stale + L"\\Kestrin.exe"] = "half";
    left[L".staging-old"] = "<dir>";
    left[L".staging-" + std::wstring(32, L'f')] = "a file, not a folder";
    Lay(dir, left);

    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    EXPECT_EQ(log.lines, std::vector<std::wstring>{L"repaired an interrupted install: Kestrin.exe.old-2 \u2192 Kestrin.exe"});
    Folder expected = PayloadFolder("v1");
    expected[L"Kestrin.exe.old-1"] = "older";
    expected[L"KestrinMedia.exe.old-5"] = "differs";
    expected[L".staging-old"] = "<dir>";
    expected[L".staging-" + std::wstring(32, L'f')] = "a file, not a folder";
    // The new staging folder is full at this point, but a snapshot shows a folder as a single
    // entry without its content.
    expected[std::wstring(Paths::FileName(lay->StagingDir()))] = "<dir>";
    EXPECT_EQ(Snapshot(dir), expected) << Describe(Snapshot(dir));
}

TEST(PayloadLayTests, StagingFolderThatIsALinkIsUnlinkedAtMostAndNeverEmptied) {
    TestFolder root;
    const std::wstring dir = root / L"Kestrin";
    Lay(dir, PayloadFolder("v1"));
    const std::wstring outside = root / L"outside";
    Lay(outside, {{L"precious.txt", "keep me"}});
    // The name has the staging form, so the cleanup will consider it. Deleting through the link
    // would empty the folder outside. Whether the link itself goes is left open here.
    ASSERT_TRUE(MakeFolderLink(Paths::Combine(dir, L".staging-" + std::wstring(32, L'a')), outside));

    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    lay->SwapIn();
    lay->Commit();
    EXPECT_EQ(Snapshot(outside), (Folder{{L"precious.txt", "keep me"}}));
    EXPECT_EQ(ReadFileBytes(Paths::Combine(dir, L"Kestrin.exe")), ContentOf("v2", L"Kestrin.exe"));
}

TEST(PayloadLayTests, BadNamesAndMissingFilesFailTheStageBeforeAnythingIsRenamed) {
    const UiLanguageScope language;
    Text::Tx::Use(true);
    // An empty or blank name, a subfolder with either separator, and a full path: none of them is
    // a plain file name inside the install folder.
    for (const std::wstring bad : {L"", L"  ", L"sub\\Kestrin.exe", L"sub/Kestrin.exe", L"C:\\Kestrin.exe"}) {
        TestFolder root;
        const std::wstring dir = root / L"Kestrin";
        std::vector<std::wstring> names = PayloadNames();
        // The bad name comes third, after two good ones, so the whole list has to be checked
        // before the install folder is created.
        names[2] = bad;
        Logged log;
        try {
            PayloadLay::Stage(dir, FakePayload(PayloadFolder("v2")), log.Sink(), names);
            ADD_FAILURE() << WideToUtf8(bad);
        } catch (const InvalidDataError& error) {
            EXPECT_EQ(error.Message(), L"Invalid file name in the payload: " + bad);
        }
        EXPECT_FALSE(Files::DirectoryExists(dir)) << WideToUtf8(bad);
    }

    struct Case {
        const char* name;
        Folder staged;
        bool fail;
        std::wstring message;
    };
    // Everything but one file. The gap has to be noticed after the extraction and before any old
    // file is renamed.
    Folder six = PayloadFolder("v2");
    six.erase(L"KestrinIndex.exe");
    const Case cases[] = {
        {"a file missing", six, false, L"File missing from the payload: KestrinIndex.exe"},
        {"extraction fails", PayloadFolder("v2"), true, L"disk full"},
    };
    for (const Case& c : cases) {
        TestFolder root;
        const std::wstring dir = root / L"Kestrin";
        const Folder old = PayloadFolder("v1");
        Lay(dir, old);
        Logged log;
        try {
            PayloadLay::Stage(dir, FakePayload(c.staged, c.fail), log.Sink());
            ADD_FAILURE() << c.name;
        } catch (const IoError& error) {
            EXPECT_EQ(error.Message(), c.message) << c.name;
        }
        // A failed Stage takes its staging folder with it and leaves the old files as they were.
        EXPECT_EQ(Snapshot(dir), old) << c.name;
    }
}

TEST(PayloadLayTests, SameBytesComparesWholeFiles) {
    TestFolder root;
    const std::string big(200000, 'b');
    std::string bigOther = big;
    // The size stays equal and the only difference lies at byte 150000 of 200000, so comparing
    // sizes or just the beginning would miss it.
    bigOther[150000] = 'c';
    WriteFileBytes(root / L"a", big);
    WriteFileBytes(root / L"b", big);
    WriteFileBytes(root / L"c", bigOther);
    // The same 200000 bytes plus one more: a matching beginning is not enough.
    WriteFileBytes(root / L"d", big + "!");
    WriteFileBytes(root / L"e", "");
    WriteFileBytes(root / L"f", "");
    EXPECT_TRUE(PayloadLay::SameBytes(root / L"a", root / L"b"));
    EXPECT_FALSE(PayloadLay::SameBytes(root / L"a", root / L"c"));
    EXPECT_FALSE(PayloadLay::SameBytes(root / L"a", root / L"d"));
    EXPECT_TRUE(PayloadLay::SameBytes(root / L"e", root / L"f"));
    // A file that is missing or cannot be opened gives false, not an exception. The held file
    // below has the same bytes as the first, and the answer still turns to false.
    EXPECT_FALSE(PayloadLay::SameBytes(root / L"a", root / L"missing"));
    auto held = HoldFile(root / L"b");
    EXPECT_FALSE(PayloadLay::SameBytes(root / L"a", root / L"b"));
}

TEST(PayloadLayTests, ABackupNameThatIsAFileLinkNeverMovesOrDeletesWhatItLeadsTo) {
    TestFolder root;
    TestFolder elsewhere;
    const std::wstring photo = elsewhere / L"photo.jpg";
    Lay(elsewhere.Path(), {{L"photo.jpg", "a user's photo"}});
    // Compares the whole outside folder, so a moved, deleted or changed photo would all show.
    const auto untouched = [&] { return Snapshot(elsewhere.Path()) == Folder{{L"photo.jpg", "a user's photo"}}; };

    // A reinstall: the commit, which deletes every backup, leaves the link and logs it.
    const std::wstring dir = root / L"Kestrin";
    Lay(dir, PayloadFolder("v1"));
    const std::wstring backup = Paths::Combine(dir, L"Kestrin.exe.old-5");
    // Windows may refuse to create a file link without the needed privilege. The test is then
    // skipped, not failed.
    if (!MakeFileLink(backup, photo)) GTEST_SKIP() << "no file link can be made here";
    const auto payload = MakePayload("v2");
    Logged log;
    auto lay = PayloadLay::Stage(dir, *payload, log.Sink());
    lay->SwapIn();
    lay->Commit();
    EXPECT_TRUE(untouched());
    // The photo being whole is not enough: the link itself must also still be in the install
    // folder.
    EXPECT_TRUE(Files::OwnAttributes(backup));
    EXPECT_EQ(ReadFileBytes(Paths::Combine(dir, L"Kestrin.exe")), ContentOf("v2", L"Kestrin.exe"));
    EXPECT_EQ(log.lines, std::vector<std::wstring>{L"the old file stays for now (still in use): Kestrin.exe.old-5"});

    // An interrupted swap whose newest backup is a link: it is never taken for the missing file.
    const std::wstring cut = root / L"Cut";
    Folder left = PayloadFolder("v1");
    left.erase(L"Kestrin.exe");
    Lay(cut, left);
    // The only backup of the missing program is a link, so there is no real file to repair from,
    // and Stage must stop with an error.
    const std::wstring newest = Paths::Combine(cut, L"Kestrin.exe.old-9");
    ASSERT_TRUE(MakeFileLink(newest, photo));
    try {
        PayloadLay::Stage(cut, *payload, log.Sink());
        ADD_FAILURE() << "the link was taken for the program";
    } catch (const IoError& e) {
        EXPECT_EQ(e.Message(), L"The file is a link to another place; left alone: " + newest);
    }
    EXPECT_TRUE(untouched());
    // The link was not renamed into the program's place either.
    EXPECT_FALSE(Files::OwnAttributes(Paths::Combine(cut, L"Kestrin.exe")));
}
