// The voice rooms pack through the real setup program built with the test
// pins (KestrinSetupRooms.exe): a sandbox run imports the archive given with
// "--rooms-pack" and never downloads, also when the import fails; without an
// archive a sandbox run places nothing, and the dry run says what it would do.
#include <gtest/gtest.h>

#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "native/Rooms/RoomsPackPinsSource.h"
#include "support/SandboxInstall.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

namespace {

// Starts the built setup program as a child process and judges it by its exit code, its output and
// the folders it leaves. PinnedSetup takes the pins out of the same program, so the expected pack
// folder follows from the archive hash that program checks against. RunSandboxed adds the quiet
// and sandbox options to each install, and Has then looks for whole line ends in what was printed.
// Tests that need the pins assert them before using them.
struct PinnedSetup {
    PinnedSetup() {
        // The pins are read from the program itself, loaded as data.
        if (const auto module = static_cast<HMODULE>(LoadedAsData(L"KestrinSetupRooms.exe")))
            pins = Veltrane::Native::Rooms::RoomsPackPinsSource::Of(module);
    }
    // Stays empty when the program could not be loaded or carries no pins.
    std::optional<Rooms::RoomsPackPins> pins;
};

// The quiet and sandbox options come first and the caller's are appended, so no call can leave the
// sandbox out. The program is a parameter because one test runs the default build.
ProcessResult RunSandboxed(const SandboxInstall& place, std::vector<std::wstring> extra,
                        const std::wstring& program = L"KestrinSetupRooms.exe") {
    std::vector<std::wstring> args = {L"--quiet", L"--sandbox", place.Folder.Path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunSetup(args, {.Exe = program});
}

// The text must be followed directly by a line end, while anything may stand before it. "Ready "
// therefore matches only when no detail follows the space.
bool Has(const std::string& output, const std::wstring& line) {
    return output.find(WideToUtf8(line) + "\r\n") != std::string::npos;
}

}  // namespace

TEST(RoomsSandboxExeTests, ASandboxRunImportsTheArchiveAndNeverDownloadsAlsoWhenItFails) {
    const PinnedSetup setup;
    ASSERT_TRUE(setup.pins.has_value()) << "the test build carries the test pins";
    const std::wstring zip = BinFile(L"rooms-test-pack.zip");
    const std::wstring hash = Strings::ToLowerInvariant(setup.pins->ZipSha256);

    SandboxInstall good(L"rooms-exe");
    const std::wstring packDir = good.Folder / (L"data\\rooms\\" + hash);
    const ProcessResult imported = RunSandboxed(good, {L"--rooms-pack", zip});
    ASSERT_EQ(imported.ExitCode, 0u) << imported.StdOut << imported.StdErr;
    EXPECT_TRUE(Has(imported.StdOut, L"rooms pack: place " + zip + L" -> " + packDir)) << imported.StdOut;
    EXPECT_TRUE(Has(imported.StdOut, L"rooms pack: the update's zip: Ready ")) << imported.StdOut;
    // Only the start of the line is searched, since a download line would go on with its address
    // and folder.
    EXPECT_EQ(imported.StdOut.find("rooms pack: download"), std::string::npos) << imported.StdOut;
    EXPECT_EQ(FolderEntries(packDir), (std::vector<std::wstring>{L"KestrinRooms.exe", L"livekit_ffi.dll", L"manifest.txt"}));

    // A damaged copy of the archive: not placed, a note, and still no download.
    SandboxInstall bad(L"rooms-exe-bad");
    std::string bytes = ReadFileBytes(zip);
    // XOR with a value other than zero always changes the byte, and the length stays the same, so
    // the damage shows in the contents and not in the size.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    WriteFileBytes(bad.Folder / L"damaged.zip", bytes);
    const ProcessResult refused = RunSandboxed(bad, {L"--rooms-pack", bad.Folder / L"damaged.zip"});
    // A pack that could not be placed does not fail the install: the exit code stays 0 and the
    // user gets the note.
    ASSERT_EQ(refused.ExitCode, 0u) << refused.StdOut << refused.StdErr;
    EXPECT_TRUE(Has(refused.StdOut, L"rooms pack: the update's zip: Corrupt zip hash")) << refused.StdOut;
    EXPECT_TRUE(Has(refused.StdOut, L"The voice rooms pack could not download right now; open the Zozuve tab to "
                                    L"download it in one click."))
        << refused.StdOut;
    EXPECT_EQ(refused.StdOut.find("rooms pack: download"), std::string::npos) << refused.StdOut;
    EXPECT_FALSE(Files::DirectoryExists(bad.Folder / (L"data\\rooms\\" + hash)));
}

TEST(RoomsSandboxExeTests, WithoutAnArchiveASandboxPlacesNothingAndTheDryRunSaysSo) {
    SandboxInstall place(L"rooms-exe-none");
    const ProcessResult dry = RunSetup({L"--dry-run", L"--sandbox", place.Root()},
                                       {.Language = std::nullopt, .Exe = L"KestrinSetupRooms.exe"});
    ASSERT_EQ(dry.ExitCode, 0u) << dry.StdErr;
    // The rooms line must be the last one of the dry run, not just be present.
    EXPECT_TRUE(dry.StdOut.ends_with("rooms pack: skipped (Sandbox)\r\n")) << dry.StdOut;

    // The real run uses the same sandbox, so the folder check below covers the dry run as well.
    const ProcessResult run = RunSandboxed(place, {});
    ASSERT_EQ(run.ExitCode, 0u) << run.StdOut << run.StdErr;
    EXPECT_TRUE(Has(run.StdOut, L"rooms pack: skipped (Sandbox)")) << run.StdOut;
    // Not even the parent folder of the packs is created.
    EXPECT_FALSE(Files::DirectoryExists(place.Folder / L"data\\rooms"));

    // The product's default build carries no pins: nothing is placed, even with an archive, and the log says so.
    SandboxInstall unpinned(L"rooms-exe-unpinned");
    // An archive is given on purpose: without one, a sandbox run would have a second reason to
    // skip, and NoPins would prove less.
    const ProcessResult plain = RunSandboxed(unpinned, {L"--rooms-pack", BinFile(L"rooms-test-pack.zip")}, L"KestrinSetup.exe");
    ASSERT_EQ(plain.ExitCode, 0u) << plain.StdOut << plain.StdErr;
    EXPECT_TRUE(Has(plain.StdOut, L"rooms pack: skipped (NoPins)")) << plain.StdOut;
    EXPECT_FALSE(Files::DirectoryExists(unpinned.Folder / L"data\\rooms"));
    const std::string log = ReadFileBytes(unpinned.Folder / L"data\\setup.log");
    EXPECT_NE(log.find("rooms pack: skipped (NoPins)"), std::string::npos) << log;
}

TEST(RoomsSandboxExeTests, AnArchiveAnotherProgramHoldsIsReportedAsADiskFailureAndNothingIsPlaced) {
    const PinnedSetup setup;
    ASSERT_TRUE(setup.pins.has_value()) << "the test build carries the test pins";
    SandboxInstall place(L"rooms-exe-held");
    const std::wstring zip = place.Folder / L"held.zip";
    // The archive is copied into the sandbox first, so that holding it does not block the shared
    // file the other tests read.
    WriteFileBytes(zip, ReadFileBytes(BinFile(L"rooms-test-pack.zip")));
    const auto holder = HoldFile(zip);
    const ProcessResult run = RunSandboxed(place, {L"--rooms-pack", zip});
    // The holder must last through the whole run. It is stopped before the assertions, because a
    // failed ASSERT leaves the test at once.
    holder->Kill();
    ASSERT_EQ(run.ExitCode, 0u) << run.StdOut << run.StdErr;
    // A file that cannot be opened is reported as unavailable and not as corrupt, since its
    // contents were never compared with the hash.
    EXPECT_TRUE(Has(run.StdOut, L"rooms pack: the update's zip: Unavailable disk: IOException")) << run.StdOut;
    EXPECT_EQ(run.StdOut.find("Corrupt"), std::string::npos) << run.StdOut;
    EXPECT_EQ(run.StdOut.find("rooms pack: download"), std::string::npos) << run.StdOut;
    EXPECT_FALSE(Files::DirectoryExists(place.Folder / (L"data\\rooms\\" + Strings::ToLowerInvariant(setup.pins->ZipSha256))));
}
