// Crash recovery of the payload lay, for real: a helper process lays the
// payload and ends itself at one position of the swap, of its undo or of its
// commit; a fresh run then recovers and completes the install.
#include <gtest/gtest.h>

#include <map>

#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallNames.h"
#include "support/PayloadRelease.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

std::wstring WriteRelease(const TestFolder& root, const Release& release) {
    const std::wstring path = root / (release.Version + L".zip");
    WriteFileBytes(path, release.Zip);
    return path;
}

std::uint32_t RunLay(const std::wstring& dir, const std::wstring& zip, const std::vector<std::wstring>& more = {}) {
    std::vector<std::wstring> args{dir, zip};
    args.insert(args.end(), more.begin(), more.end());
    const ProcessResult result = RunProcess(BinFile(L"PayloadLayCrash.exe"), args);
    EXPECT_FALSE(result.TimedOut);
    // Exit code 1 carries the lay's error on stderr (where Wine may also say things of its own).
    EXPECT_NE(result.ExitCode, 1u) << result.StdErr;
    return result.ExitCode;
}

// Nothing is lost at the moment of the crash: while the old set may still be
// wanted every old file is in its place or in a backup of it, and while the
// new set may be every new file is in its place or in a staging folder.
void ExpectNothingLost(const std::wstring& dir, const Release& old, const Release& next, bool oldToo, bool newToo,
                       const std::string& name) {
    const FolderBytes now = Snapshot(dir);
    for (const auto file : InstallNames::PayloadFiles) {
        const std::wstring target(file);
        bool oldFound = false, newFound = false;
        for (const auto& [entry, bytes] : now) {
            if (entry == target || Strings::StartsWithIgnoreCase(entry, target + L".old-"))
                oldFound = oldFound || bytes == old.Files.at(target);
            if (entry == target) newFound = newFound || bytes == next.Files.at(target);
            if (entry.starts_with(L".staging-") && Files::FileExists(Paths::Combine(Paths::Combine(dir, entry), target)))
                newFound = newFound ||
                           ReadFileBytes(Paths::Combine(Paths::Combine(dir, entry), target)) == next.Files.at(target);
        }
        if (oldToo) {
            EXPECT_TRUE(oldFound) << name << ": the old " << WideToUtf8(target) << " is gone; " << Names(now);
        }
        if (newToo) {
            EXPECT_TRUE(newFound) << name << ": the new " << WideToUtf8(target) << " is gone; " << Names(now);
        }
    }
}

// Each program 600 KiB (three pieces of the extraction's writes), the version's and the program's names all through it.
FolderBytes LargePrograms(const std::wstring& version) {
    FolderBytes programs;
    for (const auto name : InstallNames::PayloadFiles) {
        const std::string mark = WideToUtf8(version + L" " + std::wstring(name)) + " ";
        std::string bytes;
        for (int i = 0; bytes.size() < 600 * 1024; ++i) bytes += mark + std::to_string(i * 7919 % 100003) + "\n";
        programs[std::wstring(name)] = bytes;
    }
    return programs;
}

}  // namespace

TEST(PayloadLayCrashTests, AfterACrashAtEveryPositionTheNextRunCompletesTheInstall) {
    TestFolder root;
    // Programs of several inflate pieces each, so a crash while the staging inflates finds them half-written.
    const Release v1 = Release::Make(L"v1", LargePrograms(L"v1")), v2 = Release::Make(L"v2", LargePrograms(L"v2"));
    const std::wstring zip1 = WriteRelease(root, v1), zip2 = WriteRelease(root, v2);
    struct Case {
        const wchar_t* step;
        int positions;
        // The run that dies: a lay, or a run that fails after its swap and puts the old set back.
        const wchar_t* mode;
        // What must still be there at the crash: the old set until the commit, the new set unless it is being
        // taken back.
        bool oldKept, newKept;
    } cases[] = {
        // While the staging inflates the entries, four at once: 1 to 4 of them under way, the install
        // folder untouched.
        {L"inflate", 4, L"lay", true, false},
        {L"rename", 7, L"lay", true, true},
        {L"movein", 7, L"lay", true, true},
        // Seven new files to take back (the restore tool's old copy goes back over it), then the
        // six renamed programs to put back.
        {L"takeback", 7, L"fail", true, false},
        {L"putback", 6, L"fail", true, false},
        // Past the point of no return: the seven backups go one by one, the new set stays whole.
        {L"commit", 7, L"lay", false, true},
    };
    for (const Case& c : cases) {
        for (int position = 0; position < c.positions; ++position) {
            const std::string name = WideToUtf8(c.step) + " " + std::to_string(position);
            const std::wstring dir = root / (std::wstring(L"Kestrin-") + c.step + std::to_wstring(position));
            ASSERT_EQ(RunLay(dir, zip1), 0u) << name;
            ASSERT_EQ(Snapshot(dir), v1.Files) << name;

            EXPECT_EQ(RunLay(dir, zip2, {c.mode, c.step, std::to_wstring(position)}), 99u) << name;
            ExpectNothingLost(dir, v1, v2, c.oldKept, c.newKept, name);

            EXPECT_EQ(RunLay(dir, zip2), 0u) << name;
            EXPECT_EQ(Snapshot(dir), v2.Files) << name << ": " << Names(Snapshot(dir));
        }
    }
}

TEST(PayloadLayCrashTests, CrashDuringTheRenamePassLeavesTheOldInstallWholeForARunThatFailsNext) {
    TestFolder root;
    const Release v1 = Release::Make(L"v1"), v2 = Release::Make(L"v2");
    const std::wstring zip1 = WriteRelease(root, v1), zip2 = WriteRelease(root, v2);
    for (int position = 0; position < 7; ++position) {
        const std::string name = "rename " + std::to_string(position);
        const std::wstring dir = root / (L"Kestrin-" + std::to_wstring(position));
        ASSERT_EQ(RunLay(dir, zip1), 0u) << name;
        EXPECT_EQ(RunLay(dir, zip2, {L"lay", L"rename", std::to_wstring(position)}), 99u) << name;
        // The next run repairs the folder, then fails before its own swap.
        EXPECT_EQ(RunLay(dir, zip2, {L"recover"}), 0u) << name;
        EXPECT_EQ(Snapshot(dir), v1.Files) << name << ": " << Names(Snapshot(dir));
    }
}

TEST(PayloadLayCrashTests, CrashBetweenTheTwoMovesOfARunningRestoreToolLosesNeitherTool) {
    // The old restore tool runs, so it cannot be overwritten: it is renamed
    // onto its backup first, then the new one moves in. The crash comes between the two.
    TestFolder root;
    const Release v1 = Release::Make(L"v1", {{L"KestrinRestore.exe", ReadFileBytes(BinFile(L"Sleeper.exe"))}});
    const Release v2 = Release::Make(L"v2");
    const std::wstring zip1 = WriteRelease(root, v1), zip2 = WriteRelease(root, v2);
    const std::wstring dir = root / L"Kestrin";
    ASSERT_EQ(RunLay(dir, zip1), 0u);
    auto running = std::make_unique<ChildProcess>(Paths::Combine(dir, L"KestrinRestore.exe"),
                                                  std::vector<std::wstring>{L"120000"});

    EXPECT_EQ(RunLay(dir, zip2, {L"lay", L"aside", L"0"}), 99u) << "the running tool was not set aside";
    EXPECT_FALSE(Files::FileExists(Paths::Combine(dir, L"KestrinRestore.exe"))) << Names(Snapshot(dir));
    ExpectNothingLost(dir, v1, v2, true, true, "aside");
    running.reset();

    // A run that fails next finds the old install whole; a run that completes lays the new one.
    EXPECT_EQ(RunLay(dir, zip2, {L"recover"}), 0u);
    EXPECT_EQ(Snapshot(dir), v1.Files) << Names(Snapshot(dir));
    EXPECT_EQ(RunLay(dir, zip2), 0u);
    EXPECT_EQ(Snapshot(dir), v2.Files) << Names(Snapshot(dir));
}
