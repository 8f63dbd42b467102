// The voice rooms pieces of the setup run in this process: the start-up
// probe, the first page's radios and answer, the dry-run line, the installing
// page's progress, and the placing after an install (import, download with
// its limit, the notes, the recorded choice, older packs), with pins and a
// network of the test's own.
#include <gtest/gtest.h>

#include <windows.h>

#include "Veltrane.Setup/SandboxRun.h"
#include "Veltrane.Setup/SetupFlow.h"
#include "Veltrane.Setup/SetupTexts.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Rooms/RoomsPackStore.h"
#include "core/Settings/SettingsStore.h"
#include "core/Text/Tx.h"
#include "native/Rooms/WinHttpTransport.h"
#include "support/RoomsTestPack.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Rooms;
using namespace Veltrane::Setup;
using namespace Veltrane::Tests;
using namespace std::chrono_literals;
using Veltrane::Core::Text::Tx;
using Veltrane::Native::Windowing::TaskDialogButton;
using Veltrane::Native::Windowing::TaskDialogLive;
using Veltrane::Native::Windowing::TaskDialogResult;

namespace {

// Built on the first call and shared by the tests of this process, so the pins, the archive bytes
// and the hash that names the pack folder agree in each run. It is const: a test that needs other
// pins changes a copy.
const TestPack& Pack() {
    static const TestPack pack = MakeTestPack();
    return pack;
}

// A run over a sandbox of its own whose voice rooms pieces see the test's
// pins and network; sandbox false makes the run a real one for the rooms
// rules (nothing else of the install is run here).
struct RoomsRun : SandboxRun {
    // Does not probe by itself, so a test can still set arguments, scripts or files that the probe
    // or the placing is to find.
    explicit RoomsRun(bool sandbox = true, bool pins = true) : SandboxRun(L"rooms") {
        // Changes the flag alone: the folders and registry keys copied from Current still belong
        // to the sandbox, also when the run counts as a real one.
        context.Targets.Sandbox = sandbox;
        transport = std::make_shared<FakePackTransport>();
        SetupFlow::Hooks hooks;
        if (pins) {
            hooks.RoomsPins = [] { return std::optional<RoomsPackPins>(Pack().Pins); };
        } else {
            // The hook is set and answers with an empty optional, so WithDefaults gets a function
            // for the pins in both cases.
            hooks.RoomsPins = [] { return std::optional<RoomsPackPins>(); };
        }
        // Captures this and reads the member at the time of the call, so a RoomsRun must not be
        // copied or moved while its hooks are in use.
        hooks.RoomsTransport = [this] { return std::static_pointer_cast<IPackTransport>(transport); };
        context.RunHooks = hooks.WithDefaults();
        WriteFileBytes(Folder / L"pack.zip", Pack().Archive);
    }

    // The constructor puts the archive here, but a run imports it only after a test names it in
    // Args.RoomsPack.
    std::wstring Zip() const { return Folder / L"pack.zip"; }
    // The pack's folder is named by its zip hash in lower case, so pins with another address but
    // the same hash lead to the same folder.
    std::wstring PackDir() const {
        return Data(L"rooms\\" + Strings::ToLowerInvariant(Pack().Pins.ZipSha256));
    }
    // Fills RoomsPins, RoomsPackInstalled and SavedRoomsSkipped in the context, which the other
    // rooms steps read; it must run after the test has laid out the data folder.
    void Probe() { SetupFlow::ProbeRoomsPack(context); }

    std::shared_ptr<FakePackTransport> transport;
};

// The note PlaceRoomsPack returns both for a sandbox import that fails and for a download cut off
// by its limit. It is in English because SandboxRun switches the texts to English.
const std::wstring Failed = L"The voice rooms pack could not download right now; open the Zozuve tab to download it in one click.";

}  // namespace

TEST(RoomsHooksTests, TheFirstPageOffersThePackWithItsSizeAndTakesTheAnswer) {
    // Not a sandbox, because a sandbox without an archive is offered no pack.
    RoomsRun run(false);
    run.Probe();
    ASSERT_NE(run.context.RoomsPins, nullptr);
    EXPECT_FALSE(run.context.RoomsPackInstalled);
    EXPECT_TRUE(SetupFlow::RoomsOffered(run.context));
    // 150,4xx bytes: 0.2 MB (a half tenth goes up).
    EXPECT_EQ(SetupFlow::RoomsRadios(run.context),
              (std::vector<TaskDialogButton>{{108, L"With voice rooms (0.2 MB download)"},
                                             {109, L"Without voice rooms (you can add them later in the Zozuve tab)"}}));
    EXPECT_EQ(SetupFlow::RoomsRadioDefault(run.context), 108);

    // The last field is the chosen radio. The result says whether the pack is wanted, so false can
    // mean "without" as well as "nothing was offered"; RoomsAnswer tells the two apart.
    EXPECT_FALSE(SetupFlow::TakeRoomsAnswer(run.context, TaskDialogResult{100, false, 109}));
    EXPECT_EQ(run.context.RoomsAnswer, false);
    EXPECT_TRUE(SetupFlow::TakeRoomsAnswer(run.context, TaskDialogResult{100, false, 108}));
    EXPECT_EQ(run.context.RoomsAnswer, true);

    // "--no-rooms" or an earlier "without" preselects 109.
    run.context.Args.NoRooms = true;
    EXPECT_EQ(SetupFlow::RoomsRadioDefault(run.context), 109);
    // Cleared so that the next default can come only from the saved choice. RoomsAnswer still
    // holds true from above, and the default does not follow it.
    run.context.Args.NoRooms = false;
    run.context.SavedRoomsSkipped = true;
    EXPECT_EQ(SetupFlow::RoomsRadioDefault(run.context), 109);

    // In Turkish, with the Turkish number format.
    Tx::Use(false);
    // No second probe is needed after the language change: the radio texts are made anew on each
    // call.
    EXPECT_EQ(SetupFlow::RoomsRadios(run.context)->front().Text, L"Sesli zozuvela birlikte (0,2 MB indirilir)");
}

TEST(RoomsHooksTests, NoRadiosWithoutPinsForAnInstalledPackOrInASandboxWithoutAnArchive) {
    // Counts as a real run, so the missing pins are the one reason for the skip.
    RoomsRun none(false, false);
    none.Probe();
    EXPECT_EQ(none.context.RoomsPins, nullptr);
    EXPECT_FALSE(SetupFlow::RoomsRadios(none.context).has_value());
    // An answer of 108 is dropped when no radios were offered: the result is false and RoomsAnswer
    // stays empty.
    EXPECT_FALSE(SetupFlow::TakeRoomsAnswer(none.context, TaskDialogResult{100, false, 108}));
    EXPECT_FALSE(none.context.RoomsAnswer.has_value());
    EXPECT_EQ(SetupFlow::RoomsDryRunLine(none.context), L"rooms pack: skipped (NoPins)");
    // An empty result means there is no note to show; a pack skipped for want of pins is not
    // reported as a failure.
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(none.context), std::nullopt);
    EXPECT_TRUE(none.transport->Requests().empty());
    EXPECT_TRUE(none.Logged(L"rooms pack: skipped (NoPins)")) << none.Log();

    RoomsRun sandbox;
    sandbox.Probe();
    EXPECT_FALSE(SetupFlow::RoomsRadios(sandbox.context).has_value());
    EXPECT_EQ(SetupFlow::RoomsDryRunLine(sandbox.context), L"rooms pack: skipped (Sandbox)");
    // Set after the probe and still honoured, since the offer and the dry-run line read the
    // arguments when they are called.
    sandbox.context.Args.RoomsPack = sandbox.Zip();
    EXPECT_TRUE(SetupFlow::RoomsRadios(sandbox.context).has_value());
    EXPECT_EQ(SetupFlow::RoomsDryRunLine(sandbox.context),
              L"rooms pack: place " + sandbox.Zip() + L" -> " + sandbox.PackDir());

    // A pack already in place is found by the probe and not offered again.
    RoomsRun installed(false);
    // Uses the run's own data folder and pins, so the import lands in the folder the probe looks
    // at. It has to finish before Probe, which sets RoomsPackInstalled.
    RoomsPackStore store(installed.Folder / L"data", Pack().Pins, installed.transport, {}, {}, 1, {}, std::nullopt);
    ASSERT_EQ(store.Import(installed.Zip()).Outcome, PackOutcome::Ready);
    installed.Probe();
    EXPECT_TRUE(installed.context.RoomsPackInstalled);
    EXPECT_FALSE(SetupFlow::RoomsRadios(installed.context).has_value());
    EXPECT_EQ(SetupFlow::RoomsDryRunLine(installed.context),
              L"rooms pack: already in place at " + installed.PackDir());
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(installed.context), std::nullopt);
    EXPECT_TRUE(installed.transport->Requests().empty()) << "the probe and an in-place pack make no request";
}

TEST(RoomsHooksTests, TheInstallingPageShowsTheBytesOnlyWhileTheDownloadRuns) {
    RoomsRun run(false);
    run.Probe();
    EXPECT_EQ(SetupFlow::RoomsLive(run.context), std::nullopt);
    // A copy, as the shared pins must keep their true size for the other tests.
    auto big = std::make_shared<RoomsPackPins>(Pack().Pins);
    big->ZipBytes = 200000000;
    run.context.RoomsPins = big;
    // 50,000,000 of 200,000,000 bytes gives 25 percent, and a megabyte counts as 1,000,000 bytes,
    // hence 50.0 and 200.0.
    run.context.RoomsBytes.Store(50000000);
    EXPECT_EQ(SetupFlow::RoomsLive(run.context),
              (TaskDialogLive{L"Downloading the voice rooms pack \u00b7 50.0 MB / 200.0 MB", 25}));
    // -1 stands for no download. Zero would not do, because a download that has received nothing
    // yet is already shown as 0.0 MB.
    run.context.RoomsBytes.Store(-1);
    EXPECT_EQ(SetupFlow::RoomsLive(run.context), std::nullopt);
}

TEST(RoomsHooksTests, ASandboxImportsAndNeverDownloadsEvenWhenTheImportFails) {
    RoomsRun good;
    good.context.Args.RoomsPack = good.Zip();
    good.Probe();
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(good.context), std::nullopt);
    // The exact list also shows that neither the zip nor a part file stays behind in the pack
    // folder.
    EXPECT_EQ(FolderEntries(good.PackDir()),
              (std::vector<std::wstring>{L"KestrinRooms.exe", L"livekit_ffi.dll", L"manifest.txt"}));
    EXPECT_TRUE(good.Logged(L"rooms pack: place " + good.Zip() + L" -> " + good.PackDir())) << good.Log();
    // The space after Ready belongs to the line: the detail that follows an outcome is empty here,
    // and Logged looks for the line end right after it.
    EXPECT_TRUE(good.Logged(L"rooms pack: the update's zip: Ready ")) << good.Log();
    EXPECT_TRUE(good.transport->Requests().empty());
    EXPECT_FALSE(good.HasSettings()) << "no choice was made in this run";

    RoomsRun bad;
    // Overwrites the constructor's archive with its first 1,000 bytes, so the hash no longer
    // matches the pins and the import ends as Corrupt.
    WriteFileBytes(bad.Zip(), Pack().Archive.substr(0, 1000));
    bad.context.Args.RoomsPack = bad.Zip();
    bad.Probe();
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(bad.context), Failed);
    EXPECT_TRUE(bad.Logged(L"rooms pack: the update's zip: Corrupt zip hash")) << bad.Log();
    // The log is checked as well as the requests, so a download that was begun but sent nothing
    // would be noticed too.
    EXPECT_EQ(bad.Log().find("rooms pack: download"), std::string::npos) << bad.Log();
    EXPECT_TRUE(bad.transport->Requests().empty());
    EXPECT_EQ(bad.context.RoomsBytes.Load(), -1);
}

TEST(RoomsHooksTests, OutsideASandboxAFailedImportFallsBackToTheDownload) {
    RoomsRun run(false);
    WriteFileBytes(run.Zip(), "not the pack");
    run.context.Args.RoomsPack = run.Zip();
    run.transport->Script(Pack().Pins.ZipUrl, {FakeAnswer::Whole(Pack().Archive)});
    run.Probe();
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(run.context), std::nullopt);
    EXPECT_TRUE(run.Logged(L"rooms pack: the update's zip: Corrupt zip hash")) << run.Log();
    EXPECT_TRUE(run.Logged(L"rooms pack: download: Ready ")) << run.Log();
    // The whole list is compared: the fallback makes exactly one request, to the pinned address.
    EXPECT_EQ(run.transport->Requests(),
              (std::vector<FakePackTransport::Request>{{Pack().Pins.ZipUrl, 0}}));
    EXPECT_EQ(run.context.RoomsBytes.Load(), -1);
}

TEST(RoomsHooksTests, ADownloadPastItsLimitEndsNotReadyAndThePageStopsShowingIt) {
    RoomsRun run(false);
    FakeAnswer silent;
    silent.NoAnswer = true;
    run.transport->Script(Pack().Pins.ZipUrl, {silent});
    std::optional<TaskDialogLive> seen;
    // Runs while PlaceRoomsPack is still waiting for the silent answer, the one moment the page
    // can show this download. The value is kept and checked after the call returns.
    run.transport->OnStall = [&] { seen = SetupFlow::RoomsLive(run.context); };
    run.context.RunHooks.RoomsDownloadLimit = 1s;
    run.Probe();
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(run.context), Failed);
    EXPECT_TRUE(run.Logged(L"rooms pack: download http://primary.test/pack.zip -> " + run.PackDir())) << run.Log();
    EXPECT_TRUE(run.Logged(L"rooms pack: download: Cancelled cancelled")) << run.Log();
    EXPECT_EQ(seen, (TaskDialogLive{L"Downloading the voice rooms pack \u00b7 0.0 MB / 0.2 MB", 0}));
    EXPECT_EQ(run.context.RoomsBytes.Load(), -1);
    EXPECT_EQ(SetupFlow::RoomsLive(run.context), std::nullopt);
    // Reaching the limit ends the attempt for good: no retry and no other address follows.
    EXPECT_EQ(run.transport->Requests().size(), 1u);
}

TEST(RoomsHooksTests, OverASlowLinkThePartFileGrowsUntilTheLimitAndTheNextRunResumesIt) {
    // The real WinHTTP against a server that trickles 2,000 bytes a second.
    const auto overServer = [](RoomsRun& run, const TestPackServer& server) {
        // Only the addresses change. The hash stays, so both servers serve the same pack folder
        // and the second run finds the first one's part file; without a mirror, no other host is
        // asked.
        RoomsPackPins pins = Pack().Pins;
        pins.ZipUrl = server.Url(0);
        pins.MirrorUrl.reset();
        run.context.RunHooks.RoomsPins = [pins] { return std::optional<RoomsPackPins>(pins); };
        run.context.RunHooks.RoomsTransport = [] {
            return std::static_pointer_cast<IPackTransport>(std::make_shared<Veltrane::Native::Rooms::WinHttpTransport>());
        };
        // Probes again on each call so that the context takes up the pins with the new server's
        // address.
        run.Probe();
    };
    RoomsRun run(false);
    const std::wstring part = Paths::Combine(run.PackDir(), L".pack.zip.part");
    {
        TestPackServer slow(Pack().Archive, {{0, L"ok@2000"}});
        ASSERT_TRUE(slow.Started());
        overServer(run, slow);
        // At 2,000 bytes a second, 3 seconds bring about 6,000 bytes; the check below asks for
        // half of that, which leaves room for a slow start.
        run.context.RunHooks.RoomsDownloadLimit = 3s;
        EXPECT_EQ(SetupFlow::PlaceRoomsPack(run.context), Failed);
        EXPECT_TRUE(run.Logged(L"rooms pack: download: Cancelled cancelled")) << run.Log();
        EXPECT_EQ(slow.Ranges(0), std::vector<std::string>{"-"});
    }
    // Read between the two runs, because the part file is gone once the second succeeds. A missing
    // file counts as 0 and fails the next check.
    const std::int64_t kept = static_cast<std::int64_t>(Files::Length(part).value_or(0));
    EXPECT_GE(kept, 3000) << "what came before the limit is on disk";

    TestPackServer good(Pack().Archive, {{0, L"ok"}});
    ASSERT_TRUE(good.Started());
    overServer(run, good);
    // The hooks outlive the first attempt, so its 3 second limit would otherwise apply to the
    // resumed download too.
    run.context.RunHooks.RoomsDownloadLimit.reset();
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(run.context), std::nullopt);
    EXPECT_TRUE(run.Logged(L"rooms pack: download: Ready ")) << run.Log();
    // The resumed request starts at the first byte not yet on disk: with 6,000 bytes kept it asks
    // for "bytes=6000-".
    EXPECT_EQ(good.Ranges(0), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    EXPECT_EQ(FolderEntries(run.PackDir()),
              (std::vector<std::wstring>{L"KestrinRooms.exe", L"livekit_ffi.dll", L"manifest.txt"}));
}

TEST(RoomsHooksTests, TheChoiceIsRecordedAndADeclinedPackLeavesItsNote) {
    // "--no-rooms": declined, recorded, the note says how to add it later.
    RoomsRun declined(false);
    declined.context.Args.NoRooms = true;
    declined.Probe();
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(declined.context),
              L"Voice rooms were not added; you can download them in one click in the Zozuve tab.");
    ASSERT_TRUE(declined.HasSettings());
    EXPECT_TRUE(declined.Saved().RoomsPackSkipped());
    EXPECT_TRUE(declined.Logged(L"voice rooms: without chosen in setup")) << declined.Log();
    EXPECT_TRUE(declined.Logged(L"rooms pack: skipped (Declined)")) << declined.Log();
    EXPECT_TRUE(declined.transport->Requests().empty());

    // Skipped before, then "with" on the page: recorded as false, and the pack is downloaded.
    RoomsRun chosen(false);
    Files::CreateDirectories(chosen.Data(L""));
    // Has to be in place before Probe, which reads the earlier choice into SavedRoomsSkipped.
    WriteFileBytes(chosen.Data(L"settings.json"), "{\"roomsPackSkipped\":true}");
    chosen.transport->Script(Pack().Pins.ZipUrl, {FakeAnswer::Whole(Pack().Archive)});
    chosen.Probe();
    EXPECT_TRUE(chosen.context.SavedRoomsSkipped);
    // An answer given on the page outranks the saved choice, and the placing then writes the new
    // one.
    SetupFlow::TakeRoomsAnswer(chosen.context, TaskDialogResult{100, false, 108});
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(chosen.context), std::nullopt);
    EXPECT_FALSE(chosen.Saved().RoomsPackSkipped());
    EXPECT_TRUE(chosen.Logged(L"voice rooms: with chosen in setup")) << chosen.Log();

    // Skipped before and nothing asked: kept as before, nothing written.
    RoomsRun kept(false);
    Files::CreateDirectories(kept.Data(L""));
    WriteFileBytes(kept.Data(L"settings.json"), "{\"roomsPackSkipped\":true}");
    kept.Probe();
    // Unlike "--no-rooms", an earlier "without" that nobody changed shows no note again.
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(kept.context), std::nullopt);
    // Compares the bytes, not the loaded value, so a rewrite that kept the choice but changed the
    // text would fail as well.
    EXPECT_EQ(ReadFileBytes(kept.Data(L"settings.json")), "{\"roomsPackSkipped\":true}");
    EXPECT_TRUE(kept.Logged(L"rooms pack: skipped (KeptAsBefore)")) << kept.Log();
    EXPECT_TRUE(kept.transport->Requests().empty());
}

TEST(RoomsHooksTests, AReadyPackRemovesOlderPacksAndLogsOneItCannot) {
    RoomsRun run;
    run.context.Args.RoomsPack = run.Zip();
    // 64 characters, the length of a SHA-256 in hex, so both names look like folders of other
    // packs.
    const std::wstring older = run.Data(L"rooms\\" + std::wstring(64, L'a'));
    const std::wstring held = run.Data(L"rooms\\" + std::wstring(64, L'b'));
    for (const auto& dir : {older, held}) {
        Files::CreateDirectories(dir);
        WriteFileBytes(Paths::Combine(dir, L"KestrinRooms.exe"), "old");
    }
    // An open file keeps its folder from being removed. The hold must begin before the placing and
    // last until it has returned.
    const auto holder = HoldFile(Paths::Combine(held, L"KestrinRooms.exe"), 20000);
    run.Probe();
    EXPECT_EQ(SetupFlow::PlaceRoomsPack(run.context), std::nullopt) << "a leftover is only logged";
    holder->Kill();
    EXPECT_FALSE(Files::DirectoryExists(older));
    // The pack that could not be removed still has its program, and the run nevertheless ended
    // without a note.
    EXPECT_TRUE(Files::FileExists(Paths::Combine(held, L"KestrinRooms.exe")));
    EXPECT_TRUE(run.Logged(L"rooms pack: an older pack folder could not be removed: " + held)) << run.Log();
}
