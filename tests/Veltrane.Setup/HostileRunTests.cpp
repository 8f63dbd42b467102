// The real KestrinSetup.exe under Wine against what a careless user or a
// hostile place leaves: a link at the install folder, a full disk, a marker
// cut off by an earlier run, a journal in another encoding, held, a folder or
// too large to read, a file too large to be a shortcut where the shortcut goes,
// a new program file held open while a rollback puts the old ones back,
// foreign journal lines, sandbox roots no folder may have, two spellings of
// one folder, a previous generation's Run record written with backslashes at
// its ends, records that name the user's own classes root and Send To
// folder, file links (made from the Linux side, where they read as plain
// files) at shortcuts, program files and backups, an install folder emptied
// by a deletion cut short, folders where the voice rooms pack's files go.
// Each run is a sandbox run in a test folder of its own.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Journal/JournalEntryKinds.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/InstallNames.h"
#include "core/Install/SetupModes.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Journal/JournalJsonContext.h"
#include "native/Install/AutostartRegistry.h"
#include "native/Install/ShellLinks.h"
#include "native/Rooms/RoomsPackPinsSource.h"
#include "support/SandboxInstall.h"
#include "support/TestRegistryKey.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"
#include "Veltrane.Setup/SandboxRun.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Tests;
using Veltrane::Native::Install::AutostartRegistry;
using Veltrane::Native::Install::ShellLinks;

namespace {

std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

ProcessResult Quiet(const std::wstring& root) { return RunSetup({L"--quiet", L"--sandbox", root}); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A sandbox whose Journal, Pending and Whole read the disk anew on each call and keep nothing
// between calls. A test may therefore change the journal or the install folder by hand, run the
// setup, and ask again through the same object.
struct Place : SandboxInstall {
    explicit Place(std::wstring_view tag = L"hostile") : SandboxInstall(tag) {}
    std::wstring Journal() const { return Data(L"journal.jsonl"); }
    std::vector<JournalEntry> Pending() const { return FileJournalStore(Journal()).Load(); }
    // The seven programs, the marker naming a pending folder entry, no staging folder or backup.
    ::testing::AssertionResult Whole() const {
        // A payload check by name alone: it shows that the programs are there, not that they are
        // the new ones. Tests that care about the content compare the bytes themselves.
        for (const auto name : InstallNames::PayloadFiles)
            if (!Files::FileExists(Paths::Combine(Current.InstallDir, name)))
                return ::testing::AssertionFailure() << Narrow(name) << " is missing";
        // The two leftovers are matched differently because their names are built differently: a
        // staging folder starts with ".staging-", while a backup carries ".old-" after the
        // program's name, as in "Kestrin.exe.old-1", so that part is looked for at any position.
        for (const auto& name : FolderEntries(Current.InstallDir))
            if (name.find(L".staging-") == 0 || name.find(L".old-") != std::wstring::npos)
                return ::testing::AssertionFailure() << "left over: " << Narrow(name);
        // Entries of other kinds are passed over, and one folder entry whose Id the marker carries
        // is enough. A folder with the right files still fails here when its record is gone or its
        // marker names another Id, since a later run or an uninstall could not tell from the two
        // that the folder is the product's.
        for (const auto& entry : Pending())
            if (const auto* folder = entry.As<InstallFolderCreated>();
                folder && InstallFolders::MarkerMatches(Current.InstallDir, folder->Id))
                return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no pending folder entry is named by the marker";
    }
};

// Runs a script in the Linux shell and waits for its exit status, which it
// writes into a file: Wine gives no handle of a Linux child to wait on.
std::optional<int> LinuxShell(const TestFolder& scratch, const std::string& script) {
    // A new name per call, so that the status an earlier script left in the same scratch folder
    // cannot be taken for this one's.
    const std::wstring status = scratch / (L"shell-" + Guid::New().ToCompact());
    const auto unixStatus = UnixPathOf(status);
    // The script's shell needs the status file's Linux path; without one nothing is started. The
    // empty result differs from any exit status, so a comparison such as "== 0" is false for it
    // and callers treat it as a failure.
    if (!unixStatus) return std::nullopt;
    const std::wstring exe = L"Z:\\bin\\sh";
    // The parentheses make the script one command, so that $? is the status of its last part even
    // when it holds several. For "dd ...; true" the file gets 0 although dd itself ends with an
    // error once the disk is full.
    if (!StartLinuxProgram(exe, exe + L" -c " +
                                    QuoteArgument(Utf8ToWide("(" + script + "); echo $? > '" + *unixStatus + "'"))))
        return std::nullopt;
    // Waiting for the file to exist would be too early: the shell creates it empty for the
    // redirection before echo writes into it, and an empty file would read as status 0, a success.
    // After 60 seconds without a byte the result is empty, though the script may still be running.
    if (!WaitUntil([&] { return Files::Length(status).value_or(0) > 0; }, 60000)) return std::nullopt;
    // atoi stops at the newline that echo adds, so "32\n" gives 32.
    return std::atoi(ReadFileBytes(status).c_str());
}

// A small tmpfs mounted from the Linux side on a folder of the test (by
// default "disk" in the scratch folder), so that a run in it meets a real
// full disk; unmounted again at the end.
class SmallDisk {
public:
    // The folder may be one inside the sandbox instead of the default, as the voice rooms test
    // does to give a single subfolder a full disk while the install around it has room.
    SmallDisk(const TestFolder& scratch, int mebibytes, std::optional<std::wstring> folder = std::nullopt)
        : scratch_(scratch), folder_(folder.value_or(scratch / L"disk")) {
        // The mount point has to exist before mount runs. What the folder held before would be
        // hidden by the mount until it is undone.
        Files::CreateDirectories(folder_);
        if (const auto unix = UnixPathOf(folder_)) {
            unix_ = *unix;
            // Stays false when the script could not start, timed out or gave another status than
            // 0, for instance when the user may not mount. The tests ask Mounted() and skip in
            // that case, because filling would otherwise write into the real disk below the
            // folder.
            mounted_ = LinuxShell(scratch_, "mount -t tmpfs -o size=" + std::to_string(mebibytes) + "m tmpfs '" +
                                                unix_ + "'") == 0;
        }
    }
    ~SmallDisk() {
        // The lazy form detaches the mount at once even when a process still has a file open in
        // it, so the test folder around it can be deleted afterwards. Nothing is unmounted when
        // the mount did not succeed.
        if (mounted_) LinuxShell(scratch_, "umount -l '" + unix_ + "'");
    }
    // A copy would unmount the same folder a second time from its own destructor.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const noexcept { return mounted_; }
    const std::wstring& Folder() const noexcept { return folder_; }
    // Fills every free byte.
    void Fill() const { LinuxShell(scratch_, "dd if=/dev/zero of='" + unix_ + "/filler' bs=4096 2>/dev/null; true"); }
    // Fills the disk but for about the given bytes (whole pages).
    void Leave(std::uint64_t bytes) const {
        // The old filler goes first so that the new one is measured against what the disk holds
        // now. Filling and then shortening the filler gives the room without knowing the disk's
        // use. tmpfs gives back whole pages: with 4096-byte pages, taking 10000 bytes off frees
        // two pages, 8192 bytes, as the third is still partly in use.
        Free();
        Fill();
        LinuxShell(scratch_, "truncate -s -" + std::to_string(bytes) + " '" + unix_ + "/filler'");
    }
    // The -f makes this succeed when there is no filler yet, which is the case when Leave calls it
    // for the first time.
    void Free() const { LinuxShell(scratch_, "rm -f '" + unix_ + "/filler'"); }

private:
    // Held by reference and used again by the destructor for its status file, so the scratch
    // folder must outlive the disk. Declare it before the disk.
    const TestFolder& scratch_;
    std::wstring folder_;
    std::string unix_;
    bool mounted_ = false;
};

// A sandbox root on a small disk of its own, with the registry keys its runs make.
struct SandboxOnSmallDisk {
    // The order of the members matters. The later ones are initialized from the earlier: leaf from
    // scratch, root from disk and leaf, targets from root, keys from leaf. Destruction runs the
    // other way, so the disk is unmounted while the scratch folder that holds its mount point and
    // status files still exists.
    SandboxOnSmallDisk(std::wstring_view tag, int mebibytes) : scratch(tag), disk(scratch, mebibytes) {}
    TestFolder scratch;
    SmallDisk disk;
    // The sandbox's registry keys are named after the last part of its root. Taking the test
    // folder's own name, instead of a fixed one, keeps the keys of different tests apart.
    std::wstring leaf = std::wstring(Paths::FileName(scratch.Path()));
    std::wstring root = disk.Folder() + L"\\" + leaf;
    InstallTargets targets = InstallTargets::SandboxedFor(root);
    TestRegistryKey keys = TestRegistryKey::Adopt(L"Software\\Kestrin-sandbox\\" + leaf);
};

// The same text serves twice: a test writes it into the journal and later searches the journal for
// it. Finding it again means that the run kept the record byte for byte, including its Id and
// time, and did not write an equal one anew.
std::string Line(const JournalEntry& entry) { return JournalJsonContext::Serialize(entry) + "\n"; }

// The user's own Send To folder.
std::wstring UserSendToFolder() {
    return Diagnostics::AppPaths::KnownFolder(FOLDERID_SendTo, L"the Send To folder");
}

// The pack folder's name in the rooms test build's pins, read from the program loaded as data.
std::wstring RoomsPackName() {
    const auto module = static_cast<HMODULE>(LoadedAsData(L"KestrinSetupRooms.exe"));
    // Both a program that could not be loaded and one without pins end as an empty name. The tests
    // assert that the name is not empty before they use it, since "rooms\\" with nothing after it
    // would be the rooms folder itself.
    const auto pins = module ? Veltrane::Native::Rooms::RoomsPackPinsSource::Of(module) : std::nullopt;
    return pins ? Strings::ToLowerInvariant(pins->ZipSha256) : L"";
}

// A quiet sandbox install of the rooms test build that imports the test pack.
ProcessResult QuietWithRoomsPack(const std::wstring& root) {
    // Uses the rooms test build rather than the program that Quiet starts, because the pack's pins
    // are read from the program and the test pack matches those of this build. The zip is a local
    // file named on the command line.
    return RunSetup({L"--quiet", L"--sandbox", root, L"--rooms-pack", BinFile(L"rooms-test-pack.zip")},
                    {.Exe = L"KestrinSetupRooms.exe", .TimeoutMs = 90000});
}

// Shared by the tests in which the pack cannot be put in place. They expect it beside exit code 0:
// a pack that fails does not fail the install.
const std::string RoomsFailedNote =
    "The voice rooms pack could not download right now; open the Zozuve tab to download it in one click.";

}  // namespace

// A real install comes first, so the journal holds a valid record of this very path when the link
// takes it over. A run that trusted the recorded path alone would carry on through the link.
TEST(HostileRunTests, AReinstallThroughALinkAtTheInstallFolderStopsAndChangesNothingBehindIt) {
    Place place;
    ASSERT_EQ(Quiet(place.Root()).ExitCode, 0u);
    // The folder is put aside and a link to a folder elsewhere takes its place,
    // holding files with the product's names and a user's file.
    TestFolder elsewhere(L"elsewhere");
    // The names stand for three ways to do harm behind the link: Kestrin.exe would be replaced by
    // the payload, KestrinTools.exe.old-1 would be deleted as a backup, and notes.txt is plainly
    // not the product's.
    const std::vector<std::pair<std::wstring, std::string>> outside = {
        {L"Kestrin.exe", "not ours"}, {L"KestrinTools.exe.old-1", "an old copy"}, {L"notes.txt", "a user's notes"}};
    for (const auto& [name, bytes] : outside) WriteFileBytes(elsewhere / name, bytes);
    // The install folder is renamed, not deleted. Its marker moves with it, so the folder that the
    // link leads to has none.
    const std::wstring aside = place.Current.InstallDir + L".aside";
    ASSERT_TRUE(::MoveFileExW(place.Current.InstallDir.c_str(), aside.c_str(), 0));
    ASSERT_TRUE(MakeFolderLink(place.Current.InstallDir, elsewhere.Path()));

    const ProcessResult run = Quiet(place.Root());
    EXPECT_EQ(run.ExitCode, 1u) << run.StdOut;
    const std::string folder = Narrow(place.Current.InstallDir);
    // The folder appears twice in the line: once at the end of the message and once more in
    // parentheses behind it.
    EXPECT_TRUE(Contains(run.StdOut, "CreateFolder: The install folder holds files that do not belong to Kestrin; "
                                     "nothing was changed: " + folder + " (" + folder + ")"))
        << run.StdOut;
    // Comparing the complete listing catches additions as well as losses, such as a staging folder
    // or a marker written through the link. The loop after it catches a file that kept its name
    // but got other content.
    EXPECT_EQ(FolderEntries(elsewhere.Path()), (std::vector<std::wstring>{L"Kestrin.exe", L"KestrinTools.exe.old-1",
                                                                         L"notes.txt"}));
    for (const auto& [name, bytes] : outside) EXPECT_EQ(ReadFileBytes(elsewhere / name), bytes) << Narrow(name);
}

// The dangerous moment is the commit of a successful reinstall, not a failure: that is when old
// backups are cleaned up, and one of them here leads to a user's document.
TEST(HostileRunTests, AReinstallWhoseFolderHoldsABackupThatIsAFileLinkLeavesWhatItLeadsTo) {
    Place place;
    ASSERT_EQ(Quiet(place.Root()).ExitCode, 0u);
    TestFolder elsewhere(L"backup-elsewhere");
    WriteFileBytes(elsewhere / L"thesis.docx", "a user's thesis");
    // The name has the form that the product gives its own backups, so the cleanup takes it for
    // one. Only what stands there, a link, tells it apart.
    const std::wstring backup = place.Current.InstallDir + L"\\Kestrin.exe.old-5";
    if (!MakeFileLink(backup, elsewhere / L"thesis.docx")) GTEST_SKIP() << "no file link can be made here";

    // The commit, which deletes every backup, leaves it and says so; the reinstall stands.
    const ProcessResult run = Quiet(place.Root());
    EXPECT_EQ(run.ExitCode, 0u) << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, "the old file stays for now (still in use): Kestrin.exe.old-5\r\n")) << run.StdOut;
    // Both the listing and the bytes are checked because a deletion that follows the link would
    // remove the document itself, while a write through it would leave the name and lose the
    // content.
    EXPECT_EQ(FolderEntries(elsewhere.Path()), std::vector<std::wstring>{L"thesis.docx"});
    EXPECT_EQ(ReadFileBytes(elsewhere / L"thesis.docx"), "a user's thesis");
    EXPECT_TRUE(Files::FileExists(backup));
}

// The state is laid out by hand, with no install before it: a journal record with a known Id, the
// folder, and a marker file without content, as a write that was cut off leaves it. The two passes
// differ in one foreign file.
TEST(HostileRunTests, AMarkerAnEarlierRunLeftEmptyIsWrittenAgainOnlyWhenTheFolderHoldsNothingButOurOwn) {
    for (const bool foreign : {false, true}) {
        Place place;
        const Guid id = Guid::New();
        Files::CreateDirectories(place.DataDir());
        WriteFileBytes(place.Journal(), Line(InstallFolderCreated{.Path = place.Current.InstallDir, .Id = id,
                                                                  .At = DateTimeOffset::Now()}));
        Files::CreateDirectories(place.Current.InstallDir);
        WriteFileBytes(place.Current.InstallDir + L"\\.kestrin", "");
        if (foreign) WriteFileBytes(place.Current.InstallDir + L"\\notes.txt", "a user's notes");

        const ProcessResult run = Quiet(place.Root());
        // The install succeeds in both passes. A foreign file keeps the marker from being written
        // again but does not stop the run.
        EXPECT_EQ(run.ExitCode, 0u) << run.StdOut;
        // The marker must carry the Id of the record laid out above. A marker with a new Id would
        // leave that record without its folder.
        EXPECT_EQ(InstallFolders::MarkerMatches(place.Current.InstallDir, id), !foreign) << foreign;
        if (foreign) {
            EXPECT_EQ(ReadFileBytes(place.Current.InstallDir + L"\\.kestrin"), "");
        }
        EXPECT_EQ(Contains(run.StdOut, "wrote the install folder's marker again: " + Narrow(place.Current.InstallDir)),
                  !foreign)
            << run.StdOut;
    }
}

// The disk is filled before the first run so that the marker is the first thing that finds no
// room, and then freed so that the second run shows that the failure left nothing in its way. 24
// MB is enough for the complete install of that second run.
TEST(HostileRunTests, AFullDiskAtTheMarkerLeavesNoFolderNamesTheDisksErrorAndTheNextRunCompletesTheInstall) {
    const SandboxOnSmallDisk place(L"full", 24);
    const SmallDisk& disk = place.disk;
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::wstring& root = place.root;
    const InstallTargets& targets = place.targets;
    // A journal and a log with room left in their last block, then not one byte more.
    const std::string foreignLine = R"({"$kind":"futureKind","Note":"a newer program's line"})" "\n";
    // Both files are written before the disk is filled because tmpfs hands out whole pages: each
    // already owns one and can grow inside it on a full disk. Without them the run would fail at
    // its journal or log instead of at the marker.
    Files::CreateDirectories(root + L"\\data");
    WriteFileBytes(root + L"\\data\\journal.jsonl", foreignLine);
    WriteFileBytes(root + L"\\data\\setup.log", "\r\n");
    disk.Fill();

    const ProcessResult full = Quiet(root);
    EXPECT_EQ(full.ExitCode, 1u);
    EXPECT_TRUE(Contains(full.StdOut, "CreateFolder: write ")) << full.StdOut;
    EXPECT_TRUE(Contains(full.StdOut, ": " + Narrow(PlatformMessage(ERROR_DISK_FULL)) + "\n")) << full.StdOut;
    // The user should read the disk's error, not a complaint about a marker that they know nothing
    // of.
    EXPECT_FALSE(Contains(full.StdOut, "marker")) << full.StdOut;
    // The folder and the Programs folder it made are gone: nothing of it stands, so it says so.
    EXPECT_TRUE(Contains(full.StdOut, "\nEverything it did was undone.\r\n")) << full.StdOut;
    // The filler lies in the disk's own folder, one level above the root, and so does not show up
    // in this listing.
    EXPECT_EQ(FolderEntries(root), (std::vector<std::wstring>{L"data"}));

    // With room again, the next run completes the install, marker and all, and keeps the foreign line.
    disk.Free();
    const ProcessResult next = Quiet(root);
    ASSERT_EQ(next.ExitCode, 0u) << next.StdOut;
    std::size_t created = 0;
    // Counts the folder records. Exactly one means that the failed run took its own record back; a
    // second one would name a folder Id that no marker carries. The marker check inside the loop
    // ties the remaining record to the folder on disk.
    for (const auto& entry : FileJournalStore(root + L"\\data\\journal.jsonl").Load())
        if (const auto* folder = entry.As<InstallFolderCreated>()) {
            ++created;
            EXPECT_TRUE(InstallFolders::MarkerMatches(targets.InstallDir, folder->Id));
        }
    EXPECT_EQ(created, 1u);
    // The foreign line was the first in the file and has to be there still, unchanged, after one
    // run that failed and one that succeeded.
    EXPECT_EQ(ReadFileBytes(root + L"\\data\\journal.jsonl").substr(0, foreignLine.size()), foreignLine);
}

// 3 MB leaves room for the folder, the marker and the journal but not for the programs, so the run
// gets past CreateFolder and fails in CopyPayload. The size has to stay between the two for the
// test to reach that step.
TEST(HostileRunTests, ADiskTooSmallForThePayloadIsReportedWithItsErrorAndEverythingGoes) {
    const SandboxOnSmallDisk place(L"small", 3);
    if (!place.disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::wstring& root = place.root;
    Files::CreateDirectories(root);

    const ProcessResult run = Quiet(root);
    EXPECT_EQ(run.ExitCode, 1u);
    EXPECT_TRUE(Contains(run.StdOut, "CopyPayload: write ")) << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, ": " + Narrow(PlatformMessage(ERROR_DISK_FULL)) + "\n")) << run.StdOut;
    // An error code that is read too late, after another call has reset it, would be reported with
    // the text for success. This guards the code on its way from the failed write to the message.
    EXPECT_FALSE(Contains(run.StdOut, Narrow(PlatformMessage(ERROR_SUCCESS)))) << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, "\nEverything it did was undone.\r\n")) << run.StdOut;
    // The data folder stays although everything was undone, so the listing is not empty.
    EXPECT_EQ(FolderEntries(root), (std::vector<std::wstring>{L"data"}));
}

// The same reinstall is repeated with growing room instead of one exact amount, because the byte
// at which the copy of the restore tool fails depends on the size of the built programs.
TEST(HostileRunTests, AReinstallOnADiskThatFillsUpLeavesNoPartialBackupWhenItSaysAllWasUndone) {
    const SandboxOnSmallDisk place(L"full-backup", 24);
    const SmallDisk& disk = place.disk;
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::wstring& root = place.root;
    const InstallTargets& targets = place.targets;
    ASSERT_EQ(Quiet(root).ExitCode, 0u);
    const std::wstring restoreTool = targets.InstallDir + L"\\KestrinRestore.exe";
    const std::uint64_t program = Files::Length(restoreTool).value_or(0);
    ASSERT_GT(program, 0u);
    // The names and bytes of the install folder at the moment of the call, marker included. It is
    // taken once before the loop, so reinstalls that succeed on the way must leave the same files
    // for later comparisons to hold.
    const auto installed = [&] {
        std::vector<std::pair<std::wstring, std::string>> files;
        for (const auto& name : FolderEntries(targets.InstallDir))
            files.emplace_back(name, ReadFileBytes(targets.InstallDir + L"\\" + name));
        return files;
    };
    const auto before = installed();
    // Free room from a little less than the staged payload to a little more
    // than the payload and the restore tool's copy, so that the disk fills up
    // during the staging, during the copy and after it.
    const std::uint64_t staged = program * InstallNames::PayloadFiles.size();
    bool copyFailed = false;
    for (std::uint64_t free = staged - 4 * program / 10; free < staged + 2 * program; free += program / 5) {
        // The room is set anew for each level, after the run before it has changed what the disk
        // holds. It is freed again right after the run.
        disk.Leave(free);
        const ProcessResult run = Quiet(root);
        disk.Free();
        // Set when a run's output names the restore tool's backup, which is how a failed copy of
        // it shows. The check after the loop needs it: without such a run the loop would pass and
        // have shown nothing about a partial backup.
        copyFailed = copyFailed || Contains(run.StdOut, "KestrinRestore.exe.old-");
        for (const auto& name : FolderEntries(targets.InstallDir))
            EXPECT_EQ(name.find(L"KestrinRestore.exe.old-"), std::wstring::npos) << free << ": " << run.StdOut;
        // Two endings are accepted. Either the run claims that all was undone, and then the folder
        // must equal the one before it, or it must have succeeded. A failure that admits to
        // leftovers fails the test.
        if (Contains(run.StdOut, "\nEverything it did was undone.\r\n"))
            EXPECT_TRUE(installed() == before) << free << ": " << run.StdOut;
        else
            EXPECT_EQ(run.ExitCode, 0u) << free << ": " << run.StdOut;
    }
    EXPECT_TRUE(copyFailed) << "no level of free room made the restore tool's copy fail";
}

// The journal comes from a real install, so it holds entries that matter. A run that took it for
// an empty journal would record the install again and mix UTF-8 lines into a file that is marked
// as UTF-16.
TEST(HostileRunTests, AJournalInAnotherEncodingStopsTheInstallBeforeAnyChangeAndNamesTheFile) {
    Place place;
    ASSERT_EQ(Quiet(place.Root()).ExitCode, 0u);
    // A UTF-16 mark in front of the UTF-8 lines: the entries no longer read as entries.
    const std::string journal = "\xFF\xFE" + ReadFileBytes(place.Journal());
    WriteFileBytes(place.Journal(), journal);
    // Taken before the second run and compared after it, to show that the stop came before the
    // program files were replaced and not merely before the journal was written.
    const std::string shell = ReadFileBytes(place.Current.InstallDir + L"\\Kestrin.exe");

    const ProcessResult run = Quiet(place.Root());
    EXPECT_EQ(run.ExitCode, 1u);
    EXPECT_TRUE(Contains(run.StdOut, "CreateFolder: The change journal is stored in another encoding than UTF-8, so "
                                     "nothing was written to it: " + Narrow(place.Journal()) + "\n"))
        << run.StdOut;
    // Nothing was changed, so all of it is undone indeed.
    EXPECT_TRUE(Contains(run.StdOut, "\nEverything it did was undone.\r\n")) << run.StdOut;
    // The mark in front is part of the comparison: the file must not be repaired either.
    EXPECT_EQ(ReadFileBytes(place.Journal()), journal);
    EXPECT_EQ(ReadFileBytes(place.Current.InstallDir + L"\\Kestrin.exe"), shell);
}

// Both files are refused while the run is still looking around, which is why the message arrives
// on standard error and no step is named in it. The test runs each case as a dry run and as a
// quiet run and expects the same refusal from both.
TEST(HostileRunTests, AFileLargerThanAnyRealOneStopsEveryRunBeforeAnyChangeAndNamesIt) {
    struct Case {
        const char* name;
        // A function instead of a path, because the sandbox is made anew for each case and its
        // root is not known when the table is built.
        std::function<std::wstring(const Place&)> path;
        // NUL bytes that take no room on the disk.
        std::uint64_t size;
        std::string message;  // before the path
        // What the data folder holds after the dry run: it writes nothing.
        std::vector<std::wstring> afterDryRun;
    } cases[] = {
        // Twice as many bytes as a journal may hold.
        {"the journal", [](const Place& p) { return p.Journal(); }, 512ull << 20,
         "IOException: The change journal is too large to be read (more than 256 MB), so nothing was read from it: ",
         {L"journal.jsonl"}},
        // Its bytes would be kept in the journal for the undo, making the journal too large to read.
        {"where the Start menu shortcut goes", [](const Place& p) { return p.Current.ShortcutPath(); }, 64ull << 20,
         "IOException: A file too large to be a shortcut stands where the Start menu shortcut goes, so nothing was "
         "changed: ",
         {}},
    };
    for (const auto& c : cases) {
        Place place;
        const std::wstring huge = c.path(place);
        Files::CreateDirectories(Paths::Parent(huge));
        // 512 shifted by 20 is 536,870,912 bytes, twice the 256 MB that the message gives as the
        // journal's limit; the shortcut's 64 shifted by 20 is 67,108,864 bytes.
        MakeHugeFile(huge, c.size);
        // The dry run has to come first. The listing taken after it must show the data folder as
        // the dry run left it, and the quiet run that follows in the same sandbox may write there.
        for (const std::wstring mode : {L"--dry-run", L"--quiet"}) {
            const ProcessResult run = RunSetup({mode, L"--sandbox", place.Root()});
            EXPECT_EQ(run.ExitCode, 1u) << c.name << " " << Narrow(mode);
            EXPECT_EQ(run.StdErr, c.message + Narrow(huge) + "\r\n") << c.name << " " << Narrow(mode);
            if (mode == std::wstring(L"--dry-run")) {
                EXPECT_EQ(FolderEntries(place.DataDir()), c.afterDryRun) << c.name;
            }
        }
        EXPECT_FALSE(Files::DirectoryExists(place.Current.InstallDir)) << c.name;
        // The file that stopped the run is not cut short or replaced, so its owner can still
        // decide what to do with it.
        EXPECT_EQ(Files::Length(huge), c.size) << c.name;
        // Nothing was recorded: the journal is the huge file itself, or none was made.
        if (huge != place.Journal()) {
            EXPECT_FALSE(Files::FileExists(place.Journal())) << c.name;
        }
    }
}

// Three causes of failure are checked, and their exit codes differ: an unusable journal gives 1, a
// sandbox root that cannot be a folder gives 2, because it is an error in the command line and is
// found before any work.
TEST(HostileRunTests, EveryFailureOfAConsoleRunReachesStandardErrorAndADryRunWritesNothing) {
    {
        // A journal held open without sharing.
        Place place;
        Files::CreateDirectories(place.DataDir());
        WriteFileBytes(place.Journal(), "");
        // The holder is another process, as a lock from this one would not show the same sharing
        // error path to the user. The variable must live through the loop, since the runs below
        // need the file to be held the whole time.
        const auto holder = HoldFile(place.Journal(), 60000, L"none");
        for (const std::wstring mode : {L"--dry-run", L"--quiet"}) {
            const ProcessResult run = RunSetup({mode, L"--sandbox", place.Root()});
            EXPECT_EQ(run.ExitCode, 1u) << Narrow(mode);
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // test for a prefix that does not scan the rest of the text.
            EXPECT_EQ(run.StdErr.rfind("IOException: ", 0), 0u) << Narrow(mode) << ": " << run.StdErr;
            EXPECT_TRUE(Contains(run.StdErr, Narrow(place.Journal()))) << Narrow(mode) << ": " << run.StdErr;
            if (mode == std::wstring(L"--dry-run")) {
                EXPECT_EQ(FolderEntries(place.DataDir()), std::vector<std::wstring>{L"journal.jsonl"});
            }
        }
        // The message also has to be in the log, written by the quiet run; the dry run before it
        // left the data folder with the journal alone.
        EXPECT_TRUE(Contains(ReadFileBytes(place.Data(L"setup.log")), " setup: unexpected error: IOException: "));
    }
    {
        // A journal that is a folder.
        Place place;
        // Makes a folder with the journal's name, so opening it as a file fails although the path
        // exists.
        Files::CreateDirectories(place.Journal());
        const ProcessResult run = Quiet(place.Root());
        EXPECT_EQ(run.ExitCode, 1u);
        EXPECT_TRUE(Contains(run.StdErr, Narrow(place.Journal()))) << run.StdErr;
        EXPECT_FALSE(Files::DirectoryExists(place.Current.InstallDir));
    }
    // Sandbox roots no folder can have: a command-line error.
    TestFolder parent(L"roots");
    for (const std::wstring bad : {L"a|b", L"a\"b", L"a<b", L"a>b", L"a?b", L"a*b", L"a\nb", L"a\rb"}) {
        const std::wstring root = parent.Path() + L"\\" + bad;
        for (const std::wstring mode : {L"--dry-run", L"--quiet"}) {
            const ProcessResult run = RunSetup({mode, L"--sandbox", root});
            EXPECT_EQ(run.ExitCode, 2u) << Narrow(bad);
            // The message is followed directly by the usage text. The root is repeated exactly as
            // given, with its line break or quote, so that the user sees which character was
            // meant.
            EXPECT_EQ(run.StdErr.rfind("--sandbox: invalid folder: " + Narrow(root) + "\r\nUsage: ", 0), 0u)
                << Narrow(bad) << ": " << run.StdErr;
        }
    }
    // Checked after both modes and all the names: no part of a refused root was created, not even
    // a folder with the name cut off at the bad character.
    EXPECT_TRUE(FolderEntries(parent.Path()).empty());
}

// The dry run can still list its plan, so it ends with 0 where the quiet run ends with 1. What
// must agree is the text on standard error, which is compared as a whole so that the two wordings
// cannot drift apart.
TEST(HostileRunTests, ADryRunOverAJournalThatIsAFolderSaysItCannotBeReadInTheQuietRunsWords) {
    Place place;
    Files::CreateDirectories(place.Journal());
    const ProcessResult dry = RunSetup({L"--dry-run", L"--sandbox", place.Root()});
    EXPECT_EQ(dry.ExitCode, 0u);
    EXPECT_TRUE(Contains(dry.StdOut, "Create folder: ")) << dry.StdOut;
    // The one entry is the folder that the test made; the dry run added no log beside it.
    EXPECT_EQ(FolderEntries(place.DataDir()), std::vector<std::wstring>{L"journal.jsonl"});
    const ProcessResult quiet = Quiet(place.Root());
    EXPECT_EQ(quiet.ExitCode, 1u);
    EXPECT_TRUE(Contains(quiet.StdErr, Narrow(place.Journal()))) << quiet.StdErr;
    EXPECT_EQ(dry.StdErr, quiet.StdErr);
    EXPECT_FALSE(Files::DirectoryExists(place.Current.InstallDir));
}

// Three difficult lines share one journal, in this order: a record of the previous generation with
// an unusual number, a newer program's line that is not valid UTF-8, and a line broken by a NUL.
// The run has to act on the first, keep the second and drop the third.
TEST(HostileRunTests, ForeignJournalLinesAndValuesTheParserCannotHoldDoNotHideTheRunsOwnEntries) {
    Place place;
    const auto& legacy = place.Legacy;
    // The previous generation's Run value and its record, with a member no reader
    // knows holding a number beyond a double.
    AutostartRegistry::Write(legacy.RunKey, L"veltrane",
                             InstallCommands::Autostart(legacy.InstallDir, InstallBrand::Legacy()));
    // Serialized by the product's own code and then altered as text, because a number that no
    // double can hold could not be put in through the record type.
    std::string legacyLine = JournalJsonContext::Serialize(AutostartRegistered{
        .RunKey = legacy.RunKey, .ValueName = L"veltrane", .ApprovedKey = legacy.ApprovedKey, .Id = Guid::New(),
        .At = DateTimeOffset::Now()});
    // The extra member goes directly before "Id", so a reader has to get past it to reach the Id
    // that the record cannot do without. 1e400 lies beyond the largest double, about 1.8e308.
    legacyLine.insert(legacyLine.find("\"Id\""), "\"Extra\":1e400,");
    // In UTF-8 the byte E9 starts a sequence of three bytes, and the space after it breaks that
    // sequence; FF occurs in no UTF-8 text at all.
    const std::string notUtf8 = "{\"$kind\":\"futureKind\",\"Name\":\"caf\xE9 \xFF\"}";
    // Put together from strings and a single character, since a NUL inside one literal would end
    // the text when it is converted from a pointer.
    const std::string aroundNul = std::string(R"({"$kind":"futureKind"})") + '\0' + R"({"$kind":"futureKind"})";
    Files::CreateDirectories(place.DataDir());
    WriteFileBytes(place.Journal(), legacyLine + "\n" + notUtf8 + "\n" + aroundNul + "\n");
    // A saved language next to a member the strict reader would have failed on.
    WriteFileBytes(place.Data(L"settings.json"), R"({"language":"tr","x":1e400,"y":"\ud800"})");

    const ProcessResult run = Quiet(place.Root());
    ASSERT_EQ(run.ExitCode, 0u) << run.StdOut;
    // The previous generation's record was read, undone and removed; no leftovers note.
    EXPECT_EQ(AutostartRegistry::Read(legacy.RunKey, legacy.ApprovedKey, L"veltrane").Command, std::nullopt);
    EXPECT_TRUE(Contains(run.StdOut, "previous version: removed: ")) << run.StdOut;
    // The saved language holds: the uninstall shortcut has its Turkish name.
    EXPECT_TRUE(Contains(run.StdOut, "\\StartMenu\\Kestrin'u kald\xC4\xB1r.lnk \xE2\x86\x92 ")) << run.StdOut;
    // The newer program's line is kept byte for byte; the line with a NUL is no object and goes.
    const std::string after = ReadFileBytes(place.Journal());
    // The previous generation's line stood in front of this one. Finding this one at position 0
    // therefore also shows that the first line was removed.
    EXPECT_EQ(after.substr(0, notUtf8.size() + 1), notUtf8 + "\n");
    // The length is given explicitly: a literal holding just a NUL would become an empty string,
    // which is found in every text.
    EXPECT_FALSE(Contains(after, std::string(1, '\0')));
    // The install's four records: the folder, the Apps entry, the Start menu shortcut and the
    // sign-in start. The newer program's line is still in the file but does not load as an entry
    // and is not counted.
    EXPECT_EQ(place.Pending().size(), 4u);
    EXPECT_TRUE(place.Whole());
}

// Calls the setup's own step in this process instead of starting the program, as the question is
// just how the settings file is rewritten. Both hard values, a number beyond a double and half of
// a surrogate pair, sit in a member that the step has no interest in.
TEST(HostileRunTests, ASettingsFileWithValuesTheParserCannotHoldIsStillUpdated) {
    SandboxRun run;
    Files::CreateDirectories(run.Data(L""));
    WriteFileBytes(run.Data(L"settings.json"), R"({"language":"tr","x":[1e400,"\udc00"]})");
    Veltrane::Setup::SetupFlow::RecordUpdateCheckOff(run.context);
    EXPECT_TRUE(run.Logged(L"update check: off chosen in setup")) << run.Log();
    EXPECT_TRUE(run.Saved().UpdateCheckOff());
    // The language was saved before the update and has to survive it. Starting over from empty
    // settings would record the choice but lose this.
    EXPECT_EQ(run.Saved().Language(), std::optional<std::wstring>(L"tr"));
}

// The two passes differ in who made the Programs folder. The rollback has to remember which
// folders the run created, since an empty folder looks the same either way.
TEST(HostileRunTests, ARolledBackFreshInstallLeavesNoEmptyFolderOrKeyItMadeAndKeepsWhatWasThere) {
    for (const bool programsWasThere : {false, true}) {
        Place place;
        if (programsWasThere) Files::CreateDirectories(place.Root() + L"\\Programs");
        // A file in place of the Start menu folder makes the shortcut step fail. By then the
        // install folder and the Apps entry are made, so the rollback has both a folder and
        // registry keys to take back.
        WriteFileBytes(place.Current.StartMenuDir, "a file where the Start menu folder should be");
        const ProcessResult run = Quiet(place.Root());
        EXPECT_EQ(run.ExitCode, 1u);
        EXPECT_TRUE(Contains(run.StdOut, "\nEverything it did was undone.\r\n")) << run.StdOut;
        EXPECT_EQ(Files::DirectoryExists(place.Root() + L"\\Programs"), programsWasThere);
        // First the key below which the Apps entry was made, then the sandbox's own key above it:
        // both became empty through the rollback and both must go.
        EXPECT_FALSE(UserKeyExists(place.RootOf(place.Current) + L"\\Uninstall")) << programsWasThere;
        EXPECT_FALSE(UserKeyExists(place.RootOf(place.Current))) << programsWasThere;
    }
}

// The test stops the setup at one exact moment, between the swap of the files and the next journal
// entry, by holding the journal's append lock. While the setup waits there, the test opens the new
// Kestrin.exe so that the rollback, which the blocked shortcut step causes later, cannot remove
// it.
TEST(HostileRunTests, AProgramFileHeldOpenWhileTheRollbackPutsTheOldFilesBackIsReportedAsNotAllUndone) {
    Place place;
    ASSERT_EQ(Quiet(place.Root()).ExitCode, 0u);
    const std::string shellBefore = ReadFileBytes(place.Current.InstallDir + L"\\Kestrin.exe");
    // The Apps entry's record is gone, so the next run records a new one right after the swap;
    // the Start menu folder is a file, so the shortcut step after it fails.
    std::string kept;
    // Copies the journal line by line without the Apps entry's record. With that record in place
    // the run would reuse it, append nothing after the swap and never wait at the lock.
    for (const auto& line : Strings::Split(Utf8ToWide(ReadFileBytes(place.Journal())), L'\n'))
        if (!line.empty() && line.find(L"\"$kind\":\"uninstallEntryRegistered\"") == std::wstring::npos)
            kept += WideToUtf8(line) + "\n";
    WriteFileBytes(place.Journal(), kept);
    Veltrane::Tests::DeleteTree(place.Current.StartMenuDir);
    WriteFileBytes(place.Current.StartMenuDir, "in the way");

    // Appends to the journal wait while another program holds its append lock: the lock on
    // the byte far beyond any real journal's end that the product's programs share.
    UniqueFileHandle journal(::CreateFileW(place.Journal().c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(journal);
    // The two halves give the offset 0x7FFFFFFFFFFFFFFE, which is 2 to the 63rd minus 2. The
    // position and the length of one byte must match the ones that the product's programs lock, or
    // the setup would not wait. A lock may lie beyond the end of a file.
    OVERLAPPED region{};
    region.Offset = 0xFFFFFFFEu;
    region.OffsetHigh = 0x7FFFFFFFu;
    // Fails at once instead of waiting when the lock is taken, so a problem in the preparation
    // shows here and not as a test that hangs.
    ASSERT_TRUE(::LockFileEx(journal.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region));

    // Written by the thread and read here after the join, so no lock is needed. It must be
    // declared before the thread that refers to it.
    ProcessResult run;
    // From here to the join nothing may leave the test early. A failing ASSERT returns, and
    // destroying a thread that was not joined ends the whole program; the findings are therefore
    // kept in variables and asserted after the join.
    std::thread setup([&] { run = Quiet(place.Root()); });
    // The new files are in, the old ones beside them: the run now waits to record the Apps entry.
    const auto swapped = [&] {
        // All three signs are needed. The backup alone may appear while files are still being
        // swapped, and a staging folder alone exists while it is being filled; a backup beside a
        // staging folder that is empty means that the new files have been moved out of it.
        bool backup = false, staged = false, emptied = true;
        for (const auto& name : FolderEntries(place.Current.InstallDir)) {
            if (name == L"Kestrin.exe.old-1") backup = true;
            if (name.rfind(L".staging-", 0) == 0) {
                staged = true;
                emptied = emptied && FolderEntries(place.Current.InstallDir + L"\\" + name).empty();
            }
        }
        return backup && staged && emptied;
    };
    // When the moment is not reached within a minute, the test still releases the lock and joins,
    // so the setup can end, and reports the failure afterwards.
    const bool reached = WaitUntil(swapped, 60000);
    // Held without sharing its deletion, the new shell cannot be taken back.
    const UniqueFileHandle held(reached ? ::CreateFileW((place.Current.InstallDir + L"\\Kestrin.exe").c_str(),
                                                        GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr)
                                        : INVALID_HANDLE_VALUE);
    // Let go, and closed: a handle open on the journal would keep its rewrite from replacing it.
    ::UnlockFileEx(journal.get(), 0, 1, 0, &region);
    journal.reset();
    // After the lock is gone the setup records the Apps entry, fails at the shortcut and rolls
    // back. The handle on Kestrin.exe is still open during all of this, as it belongs to a
    // variable that lives until the end of the test.
    setup.join();
    ASSERT_TRUE(reached) << FolderEntries(place.Current.InstallDir).size() << "\n" << run.StdOut;
    // Without this handle the rollback would succeed, and the expectations below would fail for a
    // reason that has nothing to do with the product.
    ASSERT_TRUE(held);

    EXPECT_EQ(run.ExitCode, 1u) << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, "CreateShortcut: failed: create folder " + Narrow(place.Current.StartMenuDir)))
        << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, "\nthe new file could not be taken back: Kestrin.exe: ")) << run.StdOut;
    // The failure text ends with what is true: some of it could not be undone.
    EXPECT_TRUE(run.StdOut.ends_with(
        "\nSome of it could not be undone; try uninstalling Kestrin from Settings > Apps.\r\n"))
        << run.StdOut;
    // The closing sentence must not be contradicted further up: a run that admits to leftovers may
    // not also claim that all was undone.
    EXPECT_FALSE(Contains(run.StdOut, "Everything it did was undone.")) << run.StdOut;
    // The old shell is kept under its backup name, not lost.
    EXPECT_EQ(ReadFileBytes(place.Current.InstallDir + L"\\Kestrin.exe.old-1"), shellBefore);
}

// Three parts: a lock held under one spelling stops a run under the other, in both directions; a
// link to the sandbox gives the same lock name; and two runs started together under different
// spellings do not spoil the install.
TEST(HostileRunTests, TwoSpellingsOfOneFolderShareOneSetupLock) {
    Place place;
    const std::wstring device = L"\\\\?\\" + place.Root();
    TestFolder scratch(L"lock");
    // Held for one spelling, the other one stops.
    for (const auto& [held, run] : {std::pair{place.Root(), device}, std::pair{device, place.Root()}}) {
        // A new name in each round, so the file from the first round cannot announce a lock that
        // the second holder has not taken yet.
        const std::wstring ready = scratch / (L"held-" + Guid::New().ToCompact());
        ChildProcess holder(BinFile(L"MutexHolder.exe"),
                            {SetupModes::LockName(InstallTargets::SandboxedFor(held).InstallDir), ready});
        // The setup may start only when the holder has the lock. Without this wait the two would
        // race and the run could get the lock first.
        ASSERT_TRUE(WaitUntil([&] { return Files::FileExists(ready); }, 30000));
        const ProcessResult stopped = Quiet(run);
        EXPECT_EQ(stopped.ExitCode, 1u) << Narrow(run);
        EXPECT_EQ(stopped.StdErr, "Another Kestrin setup is running. Try again when it finishes.\r\n") << Narrow(run);
        holder.Kill();
        // Waiting for the process to end makes sure that its lock is gone before the next round
        // asks for the same one.
        holder.Wait(30000);
    }
    // A link to the sandbox is one more spelling of it.
    TestFolder links(L"links");
    const std::wstring linked = links / L"to-sandbox";
    ASSERT_TRUE(MakeFolderLink(linked, place.Root()));
    EXPECT_EQ(SetupModes::LockName(InstallTargets::SandboxedFor(linked).InstallDir),
              SetupModes::LockName(place.Current.InstallDir));

    // Started together, whatever the order they take the lock in, the install ends whole.
    ChildProcess plain(BinFile(L"KestrinSetup.exe"), {L"--quiet", L"--sandbox", place.Root()});
    ChildProcess spelled(BinFile(L"KestrinSetup.exe"), {L"--quiet", L"--sandbox", device});
    // Both waits are collected before anything is asserted. An empty result means that the process
    // was still running after two minutes.
    const auto a = plain.Wait(120000), b = spelled.Wait(120000);
    ASSERT_TRUE(a && b);
    // One success is enough. The other run may have been turned away by the lock, or may have come
    // after the first had finished and succeeded too; which of these happens depends on timing.
    EXPECT_TRUE(*a == 0 || *b == 0) << *a << " " << *b;
    EXPECT_TRUE(place.Whole());
}

// The first run writes the records under the plain path, and the later ones reach the same folder
// under other names. A comparison of paths as plain text would take it for a foreign folder, adopt
// it and record everything a second time.
TEST(HostileRunTests, ARunUnderAnotherSpellingOfTheFolderReusesTheEntriesOfTheFirst) {
    TestFolder scratch(L"spellings");
    // The root's own name names its registry keys, so only the folders above it are spelled otherwise.
    const std::wstring leaf(Paths::FileName(scratch.Path()));
    // Long and with spaces, so that its short 8.3 form has to differ from it.
    const std::wstring parent = scratch / L"A rather long folder name";
    const std::wstring root = parent + L"\\" + leaf;
    const InstallTargets targets = InstallTargets::SandboxedFor(root);
    const TestRegistryKey keys = TestRegistryKey::Adopt(L"Software\\Kestrin-sandbox\\" + leaf);
    // The previous generation's sandbox keys carry the same last name under another root, so they
    // are taken over as well.
    const TestRegistryKey legacyKeys =
        TestRegistryKey::Adopt(InstallTargets::LegacyOf(targets).Brand->SandboxRegistryRoot + L"\\" + leaf);
    Files::CreateDirectories(root);
    ASSERT_TRUE(MakeFolderLink(scratch / L"link", parent));
    std::wstring shortParent(1024, L'\0');
    // On success the return value is the length without the terminating NUL, so the buffer shrinks
    // to exactly the path. A failure returns 0 and leaves an empty string, which the next line
    // catches.
    shortParent.resize(::GetShortPathNameW(parent.c_str(), shortParent.data(), static_cast<DWORD>(shortParent.size())));
    ASSERT_FALSE(shortParent.empty());
    // Where short names are switched off the call returns the long name. The second spelling would
    // then be the first again and prove nothing.
    ASSERT_FALSE(Paths::SamePath(shortParent, parent)) << Narrow(shortParent);
    const std::wstring journal = root + L"\\data\\journal.jsonl";
    ASSERT_EQ(Quiet(root).ExitCode, 0u);
    const std::vector<JournalEntry> first = FileJournalStore(journal).Load();
    ASSERT_EQ(first.size(), 4u);

    for (const std::wstring& spelling :
         {L"\\\\?\\" + root, shortParent + L"\\" + leaf, scratch / (L"link\\" + leaf)}) {
        const ProcessResult run = Quiet(spelling);
        EXPECT_EQ(run.ExitCode, 0u) << Narrow(spelling) << run.StdOut;
        EXPECT_FALSE(Contains(run.StdOut, "adopted the existing folder")) << Narrow(spelling) << run.StdOut;
        // In the run's output this tag follows a step that made a journal entry, as in "[journal:
        // shortcutCreated]". Its absence shows that the run reused the entries it found.
        EXPECT_FALSE(Contains(run.StdOut, "[journal: ")) << Narrow(spelling) << run.StdOut;
        // Compares order, Ids and times with those of the first run, not just the number of
        // entries.
        EXPECT_EQ(FileJournalStore(journal).Load(), first) << Narrow(spelling);
        EXPECT_TRUE(InstallFolders::MarkerMatches(targets.InstallDir, first[0].Id())) << Narrow(spelling);
    }
}

// Two temporaries with the same kind of name and content are laid out, and one of them is held
// open by another process. The name cannot tell an abandoned file from one in use; whether
// somebody holds it can.
TEST(HostileRunTests, WhatAJournalRewriteCutOffByAKillLeftGoesWithTheNextRunUnlessAWriterHoldsIt) {
    Place place;
    ASSERT_EQ(Quiet(place.Root()).ExitCode, 0u);
    const std::string journal = ReadFileBytes(place.Journal());
    // A rewrite killed before its move leaves a temporary as large as the journal.
    const std::wstring left = place.Journal() + L"." + RandomHex32() + L".tmp";
    const std::wstring writing = place.Journal() + L"." + RandomHex32() + L".tmp";
    WriteFileBytes(left, journal);
    WriteFileBytes(writing, journal);
    // Another program's rewrite that is writing its temporary right now.
    auto writer = HoldFile(writing);

    const ProcessResult run = Quiet(place.Root());
    ASSERT_EQ(run.ExitCode, 0u) << run.StdOut;
    EXPECT_FALSE(Files::FileExists(left));
    EXPECT_TRUE(Files::FileExists(writing));
    // A reinstall over a complete install has nothing new to record, so the journal is the same to
    // the byte.
    EXPECT_EQ(ReadFileBytes(place.Journal()), journal);
    EXPECT_TRUE(place.Whole());

    // Once no one holds it, the next run takes it too.
    writer->Kill();
    // The file is released when the holder's process is gone, which may be a little after the
    // kill.
    writer->Wait(30000);
    ASSERT_EQ(Quiet(place.Root()).ExitCode, 0u);
    EXPECT_EQ(FolderEntries(place.DataDir()), (std::vector<std::wstring>{L"journal.jsonl", L"setup.log"}));
}

TEST(HostileRunTests, AFullDiskUnderTheVoiceRoomsPackEndsItsImportWithANoteAndLeavesNothingOfIt) {
    ASSERT_FALSE(RoomsPackName().empty()) << "the rooms test build carries the test pins";
    Place place(L"rooms-full");
    TestFolder scratch(L"rooms-full-disk");
    // A full disk under "rooms" alone: the install fits, not one byte of the pack does.
    const std::wstring rooms = place.Data(L"rooms");
    // Has to exist before the disk is mounted on it. The sandbox is declared before the disk, so
    // the unmount comes before the sandbox folder is cleaned up.
    Files::CreateDirectories(rooms);
    // One mebibyte suffices because the disk is filled completely anyway. Its status files lie in
    // a scratch folder outside the sandbox and outside the full disk.
    SmallDisk disk(scratch, 1, rooms);
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    disk.Fill();

    const ProcessResult run = QuietWithRoomsPack(place.Root());
    EXPECT_EQ(run.ExitCode, 0u) << run.StdOut << run.StdErr;
    EXPECT_TRUE(Contains(run.StdOut, "rooms pack: the update's zip: Unavailable disk: IOException\r\n")) << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, RoomsFailedNote)) << run.StdOut;
    // The filler is the test's own. A pack folder, even an empty one, would show up here as a
    // second entry.
    EXPECT_EQ(FolderEntries(rooms), std::vector<std::wstring>{L"filler"});
    EXPECT_TRUE(place.Whole());
}

// The link is placed at two levels, at the rooms folder and at the pack folder inside it, because
// different steps would reach through them: the removal of older packs in the first case and the
// clearing before a new one in the second.
TEST(HostileRunTests, TheVoiceRoomsPackIsNeitherWrittenNorRemovedThroughALinkInTheDataFolder) {
    const std::wstring pack = RoomsPackName();
    ASSERT_FALSE(pack.empty()) << "the rooms test build carries the test pins";
    struct Case {
        const char* name;
        bool linkIsRooms;  // else the pack folder itself
        std::vector<std::pair<std::wstring, std::string>> behind;
    } cases[] = {
        // A folder named like another pack, which the removal of older packs would take.
        {"rooms", true, {{std::wstring(64, L'a') + L"\\notes.txt", "a user's notes"}}},
        // A file named like the pack's mark, which the clearing before a fetch would take.
        {"the pack folder", false, {{L"manifest.txt", "a user's manifest"}, {L"notes.txt", "a user's notes"}}},
    };
    for (const auto& c : cases) {
        Place place(L"rooms-link");
        TestFolder elsewhere(L"rooms-elsewhere");
        for (const auto& [name, bytes] : c.behind) {
            Files::CreateDirectories(Paths::Parent(elsewhere / name));
            WriteFileBytes(elsewhere / name, bytes);
        }
        // Lists the top level of the folder behind the link. In the first case that is the folder
        // of 64 letters, whose own file is covered by the comparison of bytes further down.
        const std::vector<std::wstring> before = FolderEntries(elsewhere.Path());
        const std::wstring link = c.linkIsRooms ? place.Data(L"rooms") : place.Data(L"rooms\\" + pack);
        // Makes the folder above the link and not the link's own place, which must be free: the
        // data folder in the first case, the rooms folder in the second.
        Files::CreateDirectories(Paths::Parent(link));
        if (!MakeFolderLink(link, elsewhere.Path())) GTEST_SKIP() << "no folder link can be made here";

        const ProcessResult run = QuietWithRoomsPack(place.Root());
        EXPECT_EQ(run.ExitCode, 0u) << c.name << run.StdOut << run.StdErr;
        EXPECT_TRUE(Contains(run.StdOut, "rooms pack: the update's zip: Unavailable disk: IOException\r\n"))
            << c.name << run.StdOut;
        EXPECT_TRUE(Contains(run.StdOut, RoomsFailedNote)) << c.name << run.StdOut;
        EXPECT_EQ(FolderEntries(elsewhere.Path()), before) << c.name;
        for (const auto& [name, bytes] : c.behind) EXPECT_EQ(ReadFileBytes(elsewhere / name), bytes) << c.name;
        EXPECT_TRUE(place.Whole()) << c.name;
    }
}

// Tried for the two finished files and for their ".part" names, since a folder at either name
// would block the import at a different point: while writing or at the final rename.
TEST(HostileRunTests, AFolderWhereAFileOfTheVoiceRoomsPackGoesIsClearedAndTheImportCompletes) {
    const std::wstring pack = RoomsPackName();
    ASSERT_FALSE(pack.empty()) << "the rooms test build carries the test pins";
    for (const std::wstring name :
         {L"KestrinRooms.exe", L"livekit_ffi.dll", L"KestrinRooms.exe.part", L"livekit_ffi.dll.part"}) {
        Place place(L"rooms-place");
        const std::wstring folder = place.Data(L"rooms\\" + pack);
        // The folder holds another folder with a file in it, so removing an empty folder is not
        // enough to clear the place.
        Files::CreateDirectories(folder + L"\\" + name + L"\\inner");
        WriteFileBytes(folder + L"\\" + name + L"\\inner\\notes.txt", "in the way");

        const ProcessResult run = QuietWithRoomsPack(place.Root());
        EXPECT_EQ(run.ExitCode, 0u) << Narrow(name) << run.StdOut << run.StdErr;
        EXPECT_TRUE(Contains(run.StdOut, "rooms pack: the update's zip: Ready \r\n")) << Narrow(name) << run.StdOut;
        // The exact listing shows three things at once: both files are in, the mark was written,
        // and no ".part" file or leftover of the folder stayed.
        EXPECT_EQ(FolderEntries(folder),
                  (std::vector<std::wstring>{L"KestrinRooms.exe", L"livekit_ffi.dll", L"manifest.txt"}))
            << Narrow(name);
        EXPECT_TRUE(place.Whole()) << Narrow(name);
    }
}

// The record lists keys and files that an undo would delete, and the journal is a file that others
// can write to. The first case shows that an honest record is undone; the others change one part
// of it and expect the whole record to be refused.
TEST(HostileRunTests, APreviousGenerationsVerbRecordTakesNothingButOurOwnKeysAndShortcutsAndKeepsWhatItRefuses) {
    const std::wstring classes = L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes";
    const std::wstring verbKey = L"Directory\\shell\\TarnelKestrin.Rename";
    const TestRegistryKey verb = TestRegistryKey::Adopt(classes + L"\\" + verbKey);
    const TestRegistryKey outsideRoot = TestRegistryKey::Unique(L"classes");
    // In the case of the key that climbs out, three steps up from
    // Directory\shell\TarnelKestrin.Rename arrive at the classes root, so the path really means
    // the key "Other" there, although it begins like one of the product's.
    struct Case {
        const char* name;
        std::wstring root;                // the record's classes root
        std::wstring key;                 // the record's verb key
        std::wstring sendTo;              // where the record's shortcut lies, relative to the data folder
        bool sendToIsALink;               // "sendto-sandbox" is a link to a folder elsewhere
        std::optional<std::string> left;  // the refusal that keeps the record, or none: undone
    } cases[] = {
        {"our verb and shortcut", classes, verbKey, L"sendto-sandbox", false, std::nullopt},
        {"a Send To folder that is a link", classes, verbKey, L"sendto-sandbox", true,
         "A shortcut in the record is not ours, not deleted: "},
        {"a shortcut beside the Send To folder", classes, verbKey, L"sendto-sandbox\\..", false,
         "A shortcut in the record is not ours, not deleted: "},
        {"a key that climbs out", classes, L"Directory\\shell\\TarnelKestrin.Rename\\..\\..\\..\\Other", L"sendto-sandbox",
         false, "A key in the record is not ours, left untouched: "},
        {"a key with a doubled backslash", classes, L"Directory\\shell\\\\TarnelKestrin.Rename", L"sendto-sandbox",
         false, "A key in the record is not ours, left untouched: "},
        {"a classes root of its own", outsideRoot.Path(), verbKey, L"sendto-sandbox", false,
         "The registry root in the record is not ours, left untouched: "},
    };
    for (const auto& c : cases) {
        Place place(L"verbs");
        const std::wstring tools = place.Legacy.InstallDir + L"\\TarnelTools.exe";
        // The verb is written under both roots for each case, with a command that names the
        // previous generation's own tool. The command thus looks right everywhere, and a refusal
        // can only come from the record's root, key or shortcut.
        for (const auto& root : {classes, outsideRoot.Path()})
            WriteUserValue(root + L"\\" + verbKey + L"\\command", L"", REG_SZ,
                           StringBytes(L"\"" + tools + L"\" rename \"%1\""));
        TestFolder elsewhere(L"sendto-elsewhere");
        const std::wstring sendTo = place.Data(L"sendto-sandbox");
        Files::CreateDirectories(place.DataDir());
        if (c.sendToIsALink) {
            if (!MakeFolderLink(sendTo, elsewhere.Path())) GTEST_SKIP() << "no folder link can be made here";
        } else {
            Files::CreateDirectories(sendTo);
        }
        const std::wstring shortcut = place.Data(c.sendTo + L"\\Kestrin - Batch rename.lnk");
        // Resolves the ".." so that the file is made and looked for at its real place.
        // "sendto-sandbox\..\Kestrin - Batch rename.lnk" lies directly in the data folder, beside
        // the Send To folder that the record names.
        const std::wstring real = Paths::FullPath(shortcut);
        WriteFileBytes(real, "L");
        // SendToDir is the plain folder in all the cases. Where the shortcut lies outside it, the
        // record contradicts itself, and that is what the check has to notice.
        ExplorerVerbsRegistered record{.ClassesRoot = c.root,
                                       .Keys = MakeList<Journal::Text>({c.key}),
                                       .SendToDir = sendTo,
                                       .SendToFiles = MakeList<Journal::Text>({shortcut}),
                                       .ExePath = tools,
                                       .Id = Guid::New(),
                                       .At = DateTimeOffset::Now()};
        const std::string line = Line(record);
        WriteFileBytes(place.Journal(), line);

        const ProcessResult run = Quiet(place.Root());
        ASSERT_EQ(run.ExitCode, 0u) << c.name << run.StdOut;
        // A refusal of one part keeps the whole record: in the shortcut cases the registry key
        // stays too, although nothing is wrong with it.
        const bool undone = !c.left;
        EXPECT_EQ(Contains(run.StdOut, "previous version: removed: "), undone) << c.name << run.StdOut;
        if (c.left) {
            EXPECT_TRUE(Contains(run.StdOut, *c.left)) << c.name << run.StdOut;
        }
        // A refused record stays as it was, and so does everything it names.
        EXPECT_EQ(Contains(ReadFileBytes(place.Journal()), line), !undone) << c.name;
        EXPECT_EQ(UserKeyExists(classes + L"\\" + verbKey), !undone) << c.name;
        // This key lies outside the sandbox's classes root and stays in each case, also in the one
        // whose record names it.
        EXPECT_TRUE(UserKeyExists(outsideRoot.Path() + L"\\" + verbKey)) << c.name;
        EXPECT_EQ(Files::FileExists(real), !undone) << c.name;
        EXPECT_TRUE(place.Whole()) << c.name;
    }
}

// Unlike the other tests, this one places something in the user's real classes root and Send To
// folder, because the question is whether a sandbox run would reach them. Both names are checked
// or made unique first, so nothing of the user's is used.
TEST(HostileRunTests, ASandboxRunLeavesTheUsersClassesRootAndSendToFolderAloneWhateverItsJournalNames) {
    // Only a verb key and a shortcut of this test's own, made here and removed after.
    const std::wstring verbKey = L"Software\\Classes\\Directory\\shell\\TarnelKestrin.Lock";
    if (UserKeyExists(verbKey)) GTEST_SKIP() << "HKCU\\" << Narrow(verbKey) << " is the user's; this test uses only its own";
    const TestRegistryKey verb = TestRegistryKey::Adopt(verbKey);
    // Deletes the shortcut when the test ends, also when an assertion leaves it early. Errors are
    // swallowed because an exception out of a destructor would end the program. The object exists
    // before the file is written, so there is no moment in which the file has no owner.
    struct OwnFile {
        std::wstring path;
        ~OwnFile() {
            try {
                Files::DeleteIfExists(path);
            } catch (...) {
            }
        }
    } const shortcut{UserSendToFolder() + L"\\Kestrin - test " + Guid::New().ToCompact() + L".lnk"};
    Place place(L"users-places");
    const std::wstring tools = place.Legacy.InstallDir + L"\\TarnelTools.exe";
    WriteUserValue(verbKey + L"\\command", L"", REG_SZ, StringBytes(L"\"" + tools + L"\" lock \"%1\""));
    WriteFileBytes(shortcut.path, "L");
    // Builds a record from its variable parts. SendToDir is the user's real folder in both
    // records, and the tool's path is the previous generation's, so the commands match.
    const auto record = [&](std::wstring root, std::vector<Journal::Text> keys, std::vector<Journal::Text> files) {
        return Line(ExplorerVerbsRegistered{.ClassesRoot = std::move(root),
                                            .Keys = MakeList(std::move(keys)),
                                            .SendToDir = Paths::Parent(shortcut.path),
                                            .SendToFiles = MakeList(std::move(files)),
                                            .ExePath = tools,
                                            .Id = Guid::New(),
                                            .At = DateTimeOffset::Now()});
    };
    // Two records, so that each refusal is seen alone: this one names the real classes root and no
    // shortcut, the other a sandbox root, no key and the real shortcut.
    const std::string classes = record(L"Software\\Classes", {L"Directory\\shell\\TarnelKestrin.Lock"}, {});
    const std::string sendTo =
        record(L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes", {}, {shortcut.path});
    Files::CreateDirectories(place.DataDir());
    WriteFileBytes(place.Journal(), classes + sendTo);

    const ProcessResult run = Quiet(place.Root());
    EXPECT_EQ(run.ExitCode, 0u) << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, ": The registry root in the record is not ours, left untouched: Software\\Classes\r\n"))
        << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, ": A shortcut in the record is not ours, not deleted: " + Narrow(shortcut.path) +
                                         "\r\n"))
        << run.StdOut;
    // No part of either record may count as undone, not even the one that names no key or the one
    // that names no shortcut.
    EXPECT_FALSE(Contains(run.StdOut, "previous version: removed: ")) << run.StdOut;
    EXPECT_TRUE(UserKeyExists(verbKey + L"\\command"));
    EXPECT_TRUE(Files::FileExists(shortcut.path));
    const std::string journal = ReadFileBytes(place.Journal());
    EXPECT_TRUE(Contains(journal, classes) && Contains(journal, sendTo)) << "both records wait for a real run";
    EXPECT_TRUE(place.Whole());
}

// Entries are found again by their Id. Undoing the old record by an Id that it shares with the
// install folder's entry could remove the wrong one, and with it the proof that the folder is the
// product's.
TEST(HostileRunTests, APreviousGenerationsRecordThatSharesItsIdWithOneOfOursUndoesNeitherOfOurs) {
    Place place;
    ASSERT_EQ(Quiet(place.Root()).ExitCode, 0u);
    // Taken from the journal that the first run wrote, so the clash is with a real entry whose
    // marker stands in the folder.
    std::optional<Guid> folderId;
    for (const auto& entry : place.Pending())
        if (const auto* folder = entry.As<InstallFolderCreated>()) folderId = folder->Id;
    ASSERT_TRUE(folderId);
    // A line of the previous generation's Run value that carries our install folder entry's Id.
    const auto& legacy = place.Legacy;
    AutostartRegistry::Write(legacy.RunKey, L"veltrane", InstallCommands::Autostart(legacy.InstallDir, InstallBrand::Legacy()));
    const std::string line = Line(AutostartRegistered{.RunKey = legacy.RunKey,
                                                      .ValueName = L"veltrane",
                                                      .ApprovedKey = legacy.ApprovedKey,
                                                      .Id = *folderId,
                                                      .At = DateTimeOffset::Now()});
    WriteFileBytes(place.Journal(), ReadFileBytes(place.Journal()) + line);

    // Which of the two the Id means cannot be told: neither is undone, and the run says so.
    const ProcessResult run = Quiet(place.Root());
    EXPECT_EQ(run.ExitCode, 0u) << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, "previous version: left: Sign-in startup entry added: The journal holds another entry "
                                     "under this entry's Id, so neither was undone: " +
                                         Narrow(folderId->ToHyphenated()) + "\r\n"))
        << run.StdOut;
    // Needs the folder entry and a marker with the same Id, and so shows that the entry whose Id
    // was borrowed is still there.
    EXPECT_TRUE(place.Whole());
    EXPECT_TRUE(Contains(ReadFileBytes(place.Journal()), line));
    // The old start value stands as well: leaving the record and undoing its effect would be half
    // an undo.
    EXPECT_TRUE(AutostartRegistry::Read(legacy.RunKey, legacy.ApprovedKey, L"veltrane").Command);
}

// 64 shifted by 30 is 68,719,476,736 bytes, 64 GB. Reading such a file to see whether the pack is
// complete could not end within the run's time limit of 90 seconds or would exhaust the memory.
TEST(HostileRunTests, AHugeFileWhereThePacksMarkShouldBeIsNeverReadAndTheImportReplacesIt) {
    const std::wstring pack = RoomsPackName();
    ASSERT_FALSE(pack.empty()) << "the rooms test build carries the test pins";
    Place place(L"rooms-mark");
    const std::wstring folder = place.Data(L"rooms\\" + pack);
    Files::CreateDirectories(folder);
    MakeHugeFile(folder + L"\\manifest.txt", 64ull << 30);
    const ProcessResult run = QuietWithRoomsPack(place.Root());
    EXPECT_EQ(run.ExitCode, 0u) << run.StdOut << run.StdErr;
    EXPECT_TRUE(Contains(run.StdOut, "rooms pack: the update's zip: Ready \r\n")) << run.StdOut;
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::wstring>{L"KestrinRooms.exe", L"livekit_ffi.dll", L"manifest.txt"}));
    // A missing file would count as 0 and pass here, but the listing just above already requires
    // it. Together they show that the mark was replaced by a small one.
    EXPECT_LE(Files::Length(folder + L"\\manifest.txt").value_or(0), 4096u);
}

// Each case puts one record of the previous generation into an otherwise empty journal, together
// with what it names, and changes one thing that makes it not the product's. The loop below does
// the same checks for all of them; what must be unharmed differs and is asked through the case's
// own function.
TEST(HostileRunTests, PreviousGenerationRecordsThatNameWhatIsNotOursTouchNothingAndStay) {
    struct Case {
        const char* name;
        // Lays out what the record names and gives the record and the refusal the run must
        // log, or none for a record that is no piece of the previous generation at all.
        std::function<std::pair<JournalEntry, std::optional<std::string>>(Place&, TestFolder& elsewhere)> lay;
        // What the record names, still as it was.
        std::function<bool(const Place&, const TestFolder& elsewhere)> untouched;
    } cases[] = {
        {"an install folder that is a link",
         [](Place& place, TestFolder& elsewhere) {
             // The folder behind the link carries a marker with the record's own Id, so the marker
             // check alone would accept it. The link has to be the reason for the refusal.
             const Guid id = Guid::New();
             WriteFileBytes(elsewhere / L"Tarnel.exe", "a program");
             WriteFileBytes(elsewhere / L".veltrane", Narrow(id.ToCompact()));
             Files::CreateDirectories(Paths::Parent(place.Legacy.InstallDir));
             // Thrown instead of skipped here because GTEST_SKIP returns without a value, which a
             // function with a result cannot do. The loop catches it and skips.
             if (!MakeFolderLink(place.Legacy.InstallDir, elsewhere.Path())) throw std::runtime_error("no link");
             return std::pair{JournalEntry(InstallFolderCreated{.Path = place.Legacy.InstallDir, .Id = id,
                                                                .At = DateTimeOffset::Now()}),
                              "The recorded folder is not the install folder; not deleted: " +
                                  Narrow(place.Legacy.InstallDir)};
         },
         [](const Place&, const TestFolder& elsewhere) {
             return FolderEntries(elsewhere.Path()) == std::vector<std::wstring>{L".veltrane", L"Tarnel.exe"};
         }},
        {"a shortcut that is not the Start menu shortcut",
         [](Place& place, TestFolder&) {
             const std::wstring other = place.Legacy.StartMenuDir + L"\\Other.lnk";
             // The comma creates the folder first and then gives the path to the write.
             WriteFileBytes((Files::CreateDirectories(place.Legacy.StartMenuDir), other), "L");
             return std::pair{JournalEntry(ShortcutCreated{.Path = other, .Id = Guid::New(),
                                                           .At = DateTimeOffset::Now()}),
                              std::nullopt};
         },
         [](const Place& place, const TestFolder&) {
             return ReadFileBytes(place.Legacy.StartMenuDir + L"\\Other.lnk") == "L";
         }},
        // File links made from the Linux side read as plain files under Wine, where a deletion reaches what they lead to.
        {"a Send To shortcut that is a file link",
         [](Place& place, TestFolder& elsewhere) {
             WriteFileBytes(elsewhere / L"thesis.docx", "a user's thesis");
             const std::wstring link = place.Data(L"sendto-sandbox\\Kestrin - Batch rename.lnk");
             Files::CreateDirectories(Paths::Parent(link));
             if (!MakeFileLink(link, elsewhere / L"thesis.docx")) throw std::runtime_error("no link");
             return std::pair{JournalEntry(ExplorerVerbsRegistered{
                                  .ClassesRoot = L"Software\\Kestrin.Sandbox\\HKCU\\Software\\Classes",
                                  .Keys = MakeList<Journal::Text>({}),
                                  .SendToDir = Paths::Parent(link),
                                  .SendToFiles = MakeList<Journal::Text>({link}),
                                  .ExePath = place.Legacy.InstallDir + L"\\TarnelTools.exe",
                                  .Id = Guid::New(),
                                  .At = DateTimeOffset::Now()}),
                              "The file is a link to another place; left alone: " + Narrow(link)};
         },
         [](const Place& place, const TestFolder& elsewhere) {
             return ReadFileBytes(elsewhere / L"thesis.docx") == "a user's thesis" &&
                    Files::FileExists(place.Data(L"sendto-sandbox\\Kestrin - Batch rename.lnk"));
         }},
        {"the Start menu shortcut, a file link to the user's own shortcut",
         [](Place& place, TestFolder& elsewhere) {
             const auto& legacy = place.Legacy;
             const std::wstring legacyShell = Paths::Combine(legacy.InstallDir, legacy.Brand->ShellExe);
             // The user's shortcut leads to the previous generation's program, just as the
             // product's own would. A check of the target alone would therefore accept it, and the
             // link at the recorded place is what must stop the deletion.
             ShellLinks::Create(elsewhere / L"My Tarnel.lnk", legacyShell, legacy.InstallDir, L"mine", legacyShell,
                                std::nullopt);
             Files::CreateDirectories(legacy.StartMenuDir);
             if (!MakeFileLink(legacy.ShortcutPath(), elsewhere / L"My Tarnel.lnk")) throw std::runtime_error("no link");
             return std::pair{JournalEntry(ShortcutCreated{.Path = legacy.ShortcutPath(), .Id = Guid::New(),
                                                           .At = DateTimeOffset::Now()}),
                              "The file is a link to another place; left alone: " + Narrow(legacy.ShortcutPath())};
         },
         [](const Place& place, const TestFolder& elsewhere) {
             // The target is read from the user's file itself, not through the link, to show that
             // this file still exists and is still a working shortcut.
             const auto target = ShellLinks::TargetOf(elsewhere / L"My Tarnel.lnk");
             return target && Paths::SamePath(*target, Paths::Combine(place.Legacy.InstallDir, L"Tarnel.exe")) &&
                    Files::FileExists(place.Legacy.ShortcutPath());
         }},
        {"a program file of an adopted install folder that is a file link",
         [](Place& place, TestFolder& elsewhere) {
             WriteFileBytes(elsewhere / L"photo.jpg", "a user's photo");
             const std::wstring link = Paths::Combine(place.Legacy.InstallDir, L"Tarnel.exe");
             Files::CreateDirectories(place.Legacy.InstallDir);
             // An ordinary program file beside the linked one. It may be deleted, and the check
             // below expects that: after the run the folder lists just Tarnel.exe, the link. The
             // refusal is for one file and does not protect the others.
             WriteFileBytes(Paths::Combine(place.Legacy.InstallDir, L"TarnelTools.exe"), "MZ");
             if (!MakeFileLink(link, elsewhere / L"photo.jpg")) throw std::runtime_error("no link");
             return std::pair{JournalEntry(InstallFolderCreated{.Path = place.Legacy.InstallDir, .Adopted = true,
                                                                .Id = Guid::New(), .At = DateTimeOffset::Now()}),
                              "Silinemedi: " + Narrow(link)};
         },
         [](const Place& place, const TestFolder& elsewhere) {
             return ReadFileBytes(elsewhere / L"photo.jpg") == "a user's photo" &&
                    FolderEntries(place.Legacy.InstallDir) == std::vector<std::wstring>{L"Tarnel.exe"};
         }},
        {"the previous identity package's name with another publisher",
         [](Place&, TestFolder&) {
             return std::pair{JournalEntry(PackageIdentityRegistered{.PackageName = L"veltrane.Shell",
                                                                     .Publisher = L"CN=Someone Else",
                                                                     .Id = Guid::New(),
                                                                     .At = DateTimeOffset::Now()}),
                              std::string("The recorded package is not our identity package; left alone: "
                                          "veltrane.Shell (CN=Someone Else)")};
         },
         [](const Place&, const TestFolder&) { return true; }},
        {"a certificate without a whole thumbprint",
         [](Place&, TestFolder&) {
             // Two hexadecimal digits, where the SHA-1 thumbprint of a certificate has forty. A
             // search by such a fragment could hit a certificate of somebody else.
             return std::pair{JournalEntry(CertificateTrusted{.StoreLocation = L"CurrentUser",
                                                              .StoreName = L"Root",
                                                              .Subject = L"CN=veltrane",
                                                              .Thumbprint = L"AB",
                                                              .Id = Guid::New(),
                                                              .At = DateTimeOffset::Now()}),
                              std::string("The recorded certificate's thumbprint is not a whole one; nothing removed: AB")};
         },
         [](const Place&, const TestFolder&) { return true; }},
    };
    for (const auto& c : cases) {
        Place place(L"pieces");
        TestFolder elsewhere(L"pieces-elsewhere");
        // The first value is a placeholder, as a journal entry needs some kind to exist; the
        // case's function replaces it before it is used.
        std::pair<JournalEntry, std::optional<std::string>> laid{TaskbarHidden{}, std::nullopt};
        try {
            laid = c.lay(place, elsewhere);
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << "no link can be made here";
        }
        const auto& [record, refusal] = laid;
        const std::string line = Line(record);
        Files::CreateDirectories(place.DataDir());
        // Written after the case has laid out its files, and it replaces whatever journal there
        // is, so the record is the one line in it.
        WriteFileBytes(place.Journal(), line);

        const ProcessResult run = Quiet(place.Root());
        ASSERT_EQ(run.ExitCode, 0u) << c.name << run.StdOut;
        if (refusal) {
            EXPECT_TRUE(Contains(run.StdOut, "previous version: left: ")) << c.name << run.StdOut;
            EXPECT_TRUE(Contains(run.StdOut, ": " + *refusal + "\r\n")) << c.name << run.StdOut;
        } else {
            // A record that is no piece of the previous generation is not mentioned at all,
            // neither as removed nor as left.
            EXPECT_FALSE(Contains(run.StdOut, "previous version: ")) << c.name << run.StdOut;
        }
        EXPECT_FALSE(Contains(run.StdOut, "previous version: removed: ")) << c.name << run.StdOut;
        EXPECT_TRUE(Contains(ReadFileBytes(place.Journal()), line)) << c.name;
        // Runs after the setup has ended and reads the disk anew, so it sees the final state,
        // including anything the install did after the old records were handled.
        EXPECT_TRUE(c.untouched(place, elsewhere)) << c.name;
        EXPECT_TRUE(place.Whole()) << c.name;
    }
}

// Without a marker the folder's owner cannot be proved, and refusing it would leave the record
// pending in each later run. Being empty is what makes the removal harmless: there is nothing of
// anyone's in it.
TEST(HostileRunTests, APreviousInstallFolderLeftEmptyByADeletionCutShortIsRemovedWithItsRecord) {
    // What a kill right after the marker's removal leaves: the folder, empty, and its record.
    Place place(L"emptied");
    Files::CreateDirectories(place.Legacy.InstallDir);
    // The record gets a new Id that stands nowhere on disk, so the folder is accepted for being
    // empty and not for a match.
    const std::string record =
        Line(InstallFolderCreated{.Path = place.Legacy.InstallDir, .Id = Guid::New(), .At = DateTimeOffset::Now()});
    Files::CreateDirectories(place.DataDir());
    WriteFileBytes(place.Journal(), record);

    const ProcessResult run = Quiet(place.Root());
    EXPECT_EQ(run.ExitCode, 0u) << run.StdOut;
    EXPECT_TRUE(Contains(run.StdOut, "previous version: removed: ")) << run.StdOut;
    EXPECT_FALSE(Contains(run.StdOut, "previous version: left: ")) << run.StdOut;
    EXPECT_FALSE(Files::OwnAttributes(place.Legacy.InstallDir));
    // The record goes together with the folder; left behind, it would be reported again by the
    // next run.
    EXPECT_FALSE(Contains(ReadFileBytes(place.Journal()), record));
    EXPECT_TRUE(place.Whole());
}

// Two things could go through the link: the new shortcuts being written and the old one being
// deleted on behalf of its record. The listing and the bytes behind it are compared for both.
TEST(HostileRunTests, AStartMenuFolderThatIsALinkStopsTheInstallBeforeAnyShortcutGoesThroughIt) {
    Place place(L"startmenu-link");
    TestFolder elsewhere(L"startmenu-elsewhere");
    // Behind the link: a user's file and the previous generation's shortcut, which its record would take.
    const auto& legacy = place.Legacy;
    const std::wstring legacyShell = Paths::Combine(legacy.InstallDir, legacy.Brand->ShellExe);
    const std::wstring legacyShortcut = elsewhere / legacy.Brand->ShortcutFile;
    ShellLinks::Create(legacyShortcut, legacyShell, legacy.InstallDir, L"veltrane", legacyShell, std::nullopt);
    WriteFileBytes(elsewhere / L"notes.txt", "a user's notes");
    const std::string shortcutBytes = ReadFileBytes(legacyShortcut);
    // Taken after both files were made and before the link exists, so it is the state that the run
    // has to leave.
    const std::vector<std::wstring> before = FolderEntries(elsewhere.Path());
    if (!MakeFolderLink(place.Current.StartMenuDir, elsewhere.Path())) GTEST_SKIP() << "no folder link can be made here";
    const std::string record = Line(ShortcutCreated{.Path = legacy.ShortcutPath(), .Id = Guid::New(), .At = DateTimeOffset::Now()});
    Files::CreateDirectories(place.DataDir());
    WriteFileBytes(place.Journal(), record);

    const ProcessResult run = Quiet(place.Root());
    EXPECT_EQ(run.ExitCode, 1u) << run.StdOut << run.StdErr;
    // The two outputs are joined because the test asks for the message and not for the stream it
    // arrives on.
    EXPECT_TRUE(Contains(run.StdOut + run.StdErr,
                         "The Start menu folder is a link to another place; no shortcut was written through it: " +
                             Narrow(place.Current.StartMenuDir)))
        << run.StdOut << run.StdErr;
    EXPECT_TRUE(Contains(run.StdOut, "\nEverything it did was undone.\r\n")) << run.StdOut;
    EXPECT_EQ(FolderEntries(elsewhere.Path()), before);
    EXPECT_EQ(ReadFileBytes(legacyShortcut), shortcutBytes);
    EXPECT_EQ(ReadFileBytes(elsewhere / L"notes.txt"), "a user's notes");
    // The whole install is taken back, not just the shortcut step, so the folder that was made
    // before it is gone again.
    EXPECT_FALSE(Files::DirectoryExists(place.Current.InstallDir));
    EXPECT_TRUE(Contains(ReadFileBytes(place.Journal()), record)) << "the previous generation's record waits";
}

// Backslashes at the ends do not change which key is meant, so such a record is undone; one
// doubled inside makes a different path, and the record is kept. The value itself is written under
// the true key in each case, and just the record's spelling varies.
TEST(HostileRunTests, APreviousGenerationsRunAndAppsRecordsWithBackslashesAtTheirEndsAreRemovedOnceAndForAll) {
    using Form = std::wstring (*)(const std::wstring& key);
    // Turns "Software\Run" into "\Software\Run\".
    const Form atTheEnds = [](const std::wstring& k) { return L"\\" + k + L"\\"; };
    // Doubles the last backslash alone: "Software\A\Run" becomes "Software\A\\Run". The key must
    // hold at least one backslash for this.
    const Form doubledInside = [](const std::wstring& k) {
        return k.substr(0, k.rfind(L'\\')) + L"\\\\" + k.substr(k.rfind(L'\\') + 1);
    };
    struct Case {
        const char* name;
        bool run;  // else the Apps entry
        Form form;
        bool removed;
    } cases[] = {
        {"a Run key with a backslash at both ends", true, atTheEnds, true},
        {"a Run key with a doubled backslash inside", true, doubledInside, false},
        {"an Apps key with a backslash at both ends", false, atTheEnds, true},
        {"an Apps key with a doubled backslash inside", false, doubledInside, false},
    };
    for (const auto& c : cases) {
        Place place;
        const auto& legacy = place.Legacy;
        const std::wstring command = InstallCommands::Autostart(legacy.InstallDir, InstallBrand::Legacy());
        // Looks at the registry under the plain key on each call, so it tells whether the thing
        // itself is still there, whatever the record called it.
        const auto stands = [&] {
            return c.run ? AutostartRegistry::Read(legacy.RunKey, legacy.ApprovedKey, L"veltrane").Command.has_value()
                         : UserKeyExists(legacy.UninstallKey);
        };
        if (c.run)
            AutostartRegistry::Write(legacy.RunKey, L"veltrane", command);
        else
            WriteUserValue(legacy.UninstallKey, L"DisplayName", REG_SZ, StringBytes(L"veltrane"));
        const JournalEntry record =
            c.run ? JournalEntry(AutostartRegistered{.RunKey = c.form(legacy.RunKey),
                                                     .ValueName = L"veltrane",
                                                     .ApprovedKey = legacy.ApprovedKey,
                                                     .Id = Guid::New(),
                                                     .At = DateTimeOffset::Now()})
                  : JournalEntry(UninstallEntryRegistered{.KeyPath = c.form(legacy.UninstallKey),
                                                          .Id = Guid::New(),
                                                          .At = DateTimeOffset::Now()});
        Files::CreateDirectories(place.DataDir());
        WriteFileBytes(place.Journal(), Line(record));

        const ProcessResult first = Quiet(place.Root());
        ASSERT_EQ(first.ExitCode, 0u) << c.name << first.StdOut;
        EXPECT_EQ(stands(), !c.removed) << c.name;
        EXPECT_EQ(Contains(first.StdOut, "previous version: removed: "), c.removed) << c.name << first.StdOut;
        // A kept record is not reported as left either: its key does not match the previous
        // generation's, so the run does not speak of it.
        EXPECT_FALSE(Contains(first.StdOut, "previous version: left: ")) << c.name << first.StdOut;
        // Four entries belong to the new install. The fifth is the record that was not recognized
        // and still waits in the journal.
        EXPECT_EQ(place.Pending().size(), c.removed ? 4u : 5u) << c.name;
        // The next run finds nothing of the previous generation to note.
        const ProcessResult second = Quiet(place.Root());
        EXPECT_FALSE(Contains(second.StdOut, "previous version: ")) << c.name << second.StdOut;
    }
}
