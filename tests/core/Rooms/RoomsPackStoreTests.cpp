// The pack store on real files: a pack imported from a local archive, a
// ready pack that needs nothing (and no network), the archives refused on
// the way with what they leave behind (nothing but a resumable part file),
// and the removal of other packs' folders.
#include <gtest/gtest.h>

#include <mutex>

#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Rooms/RoomsPackStore.h"
#include "support/RoomsTestPack.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Rooms;
using namespace Veltrane::Tests;

namespace {

struct Stages {
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
    RoomsPackStore::ProgressFunction Function() {
        return [this](PackStage stage, int percent) {
            std::lock_guard lock(mutex);
            seen.emplace_back(static_cast<int>(stage), percent);
        };
    }
};

// A data folder, a pack and a store over them with a transport that records every request.
struct StoreFixture {
    explicit StoreFixture(TestPackOptions options = {}, std::int32_t expectedProtocol = 1)
        : pack(MakeTestPack(options)),
          transport(std::make_shared<FakePackTransport>()),
          store(folder.Path(), pack.Pins, transport, stages.Function(), {}, expectedProtocol, {}, std::nullopt) {
        WriteFileBytes(Zip(), pack.Archive);
    }

    std::wstring Zip() const { return folder / L"incoming.zip"; }
    std::wstring PackDir() const { return store.Folder(); }
    std::vector<std::wstring> PackFiles() const { return FolderEntries(PackDir()); }

    TestFolder folder{L"rooms"};
    TestPack pack;
    std::shared_ptr<FakePackTransport> transport;
    Stages stages;
    RoomsPackStore store;
};

const std::vector<std::wstring> PackNames = {L"KestrinRooms.exe", L"livekit_ffi.dll", L"manifest.txt"};

PackResult Failure(PackOutcome outcome, RoomsError error, std::wstring detail) {
    return PackResult{outcome, error, std::move(detail), std::nullopt, std::nullopt};
}

}  // namespace

TEST(RoomsPackStoreTests, AnImportedPackIsCompleteAndAReadyPackNeedsNothingMore) {
    StoreFixture f;
    EXPECT_EQ(f.store.Folder(),
              Paths::Combine(f.folder / L"rooms", Strings::ToLowerInvariant(f.pack.Pins.ZipSha256)));
    EXPECT_FALSE(f.store.IsReady());

    const PackResult imported = f.store.Import(f.Zip());
    EXPECT_EQ(imported, (PackResult{PackOutcome::Ready, RoomsError::None, L"", f.store.ExePath(), f.pack.Pins.Exe}))
        << WideToUtf8(imported.ToString());
    EXPECT_EQ(f.PackFiles(), PackNames) << "exactly the three pack files, no part files";
    EXPECT_EQ(ReadFileBytes(f.store.ExePath()), f.pack.Exe);
    EXPECT_EQ(ReadFileBytes(f.store.DllPath()), f.pack.Dll);
    EXPECT_EQ(ReadFileBytes(f.store.ManifestPath()), f.pack.Manifest) << "the archive's manifest as it was";
    EXPECT_EQ(ReadFileBytes(f.Zip()), f.pack.Archive) << "the local archive is only read";
    EXPECT_TRUE(f.store.IsReady());
    EXPECT_TRUE(f.store.IsInstalled());
    EXPECT_EQ(f.stages.seen, (std::vector<std::pair<int, int>>{{1, 0}, {3, 100}, {4, 100}}));

    // Ready already: nothing is fetched, not even the local archive, and nothing is asked of the network.
    f.stages.seen.clear();
    Files::DeleteIfExists(f.Zip());
    EXPECT_EQ(f.store.Import(f.Zip()).Outcome, PackOutcome::Ready);
    const PackResult ensured = f.store.EnsureAsync({}).Get();
    EXPECT_EQ(ensured.Outcome, PackOutcome::Ready);
    EXPECT_TRUE(f.transport->Requests().empty());
    EXPECT_EQ(f.stages.seen, (std::vector<std::pair<int, int>>{{1, 0}, {4, 100}, {1, 0}, {4, 100}}));
    EXPECT_EQ(f.PackFiles(), PackNames);
}

TEST(RoomsPackStoreTests, ALowerCaseManifestMatchesAndAMissingManifestMakesThePackIncomplete) {
    StoreFixture f({.LowerCaseManifestDigests = true});
    ASSERT_EQ(f.store.Import(f.Zip()).Outcome, PackOutcome::Ready);
    EXPECT_TRUE(f.store.IsReady()) << "digest case does not matter";

    // Without its mark the pack is not ready, and the next run clears the files before fetching.
    Files::DeleteIfExists(f.store.ManifestPath());
    EXPECT_FALSE(f.store.IsReady());
    WriteFileBytes(f.store.ZipPartPath(), "earlier download");
    const PackResult missing = f.store.Import(f.folder / L"no-such.zip");
    EXPECT_EQ(missing, Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"local zip missing"));
    EXPECT_EQ(f.PackFiles(), std::vector<std::wstring>{L".pack.zip.part"}) << "the part file is kept for a resume";
    EXPECT_EQ(f.stages.seen.back(), std::make_pair(5, 0));
}

TEST(RoomsPackStoreTests, AnotherProtocolIsOutdatedBeforeAnythingIsTouched) {
    // The pins name a protocol this program does not speak.
    StoreFixture pinned({.PinsProtocol = 2});
    EXPECT_FALSE(pinned.store.IsInstalled());
    EXPECT_EQ(pinned.store.Import(pinned.Zip()),
              Failure(PackOutcome::Outdated, RoomsError::PackOutdated, L"pack protocol 2, shell 1"));
    EXPECT_EQ(pinned.store.EnsureAsync({}).Get().Outcome, PackOutcome::Outdated);
    EXPECT_FALSE(Files::DirectoryExists(pinned.folder / L"rooms"));
    EXPECT_TRUE(pinned.transport->Requests().empty());

    // The archive's manifest names another protocol: nothing stays, not even the folder.
    StoreFixture manifest({.ManifestProtocol = 2});
    EXPECT_EQ(manifest.store.Import(manifest.Zip()),
              Failure(PackOutcome::Outdated, RoomsError::PackOutdated, L"pack protocol 2, shell 1"));
    EXPECT_FALSE(Files::DirectoryExists(manifest.PackDir()));
}

TEST(RoomsPackStoreTests, RefusedArchivesLeaveNoPackBehind) {
    const auto pack = MakeTestPack();
    struct Case {
        const char* name;
        TestPackOptions options;
        std::wstring detail;
    } cases[] = {
        {"a fourth entry, even an empty folder", {.ExtraEntries = {{.Name = "extra/", .Data = "", .Method = 0}}},
         L"entries 4"},
        {"the program in a sub-folder", {.ExeEntryName = "bin/KestrinRooms.exe"}, L"entries"},
        {"the program's name in another case", {.ExeEntryName = "kestrinrooms.exe"}, L"entries"},
        {"the program's name climbing out of the folder", {.ExeEntryName = "..\\KestrinRooms.exe"}, L"entries"},
        {"the program's name with a drive", {.ExeEntryName = "C:KestrinRooms.exe"}, L"entries"},
        {"the program's name with a stream", {.ExeEntryName = "KestrinRooms.exe:x"}, L"entries"},
        {"a manifest over 4,096 bytes", {.ManifestText = std::string(4097, '\n')}, L"entries"},
        {"a manifest that does not parse", {.ManifestText = "kestrin-zozuve-pack 2\n"}, L"manifest"},
        {"a manifest naming other files",
         {.ManifestText = ManifestText(1, pack.Exe, std::string(pack.Dll.size(), 'x'))},
         L"manifest differs from the pins"},
        {"a library that does not match its pin", {.WrongDll = true}, L"livekit_ffi.dll in zip"},
    };
    for (const auto& c : cases) {
        StoreFixture f(c.options);
        const PackResult result = f.store.Import(f.Zip());
        EXPECT_EQ(result, Failure(PackOutcome::Corrupt, RoomsError::PackCorrupt, c.detail))
            << c.name << ": " << WideToUtf8(result.ToString());
        EXPECT_FALSE(Files::DirectoryExists(f.PackDir())) << c.name << ": nothing of the pack stays";
        EXPECT_TRUE(FolderEntries(f.folder / L"rooms").empty()) << c.name;
        EXPECT_EQ(FolderEntries(f.folder.Path()), (std::vector<std::wstring>{L"incoming.zip", L"rooms"})) << c.name;
        EXPECT_EQ(f.stages.seen.back(), std::make_pair(5, 0)) << c.name;
        EXPECT_EQ(ReadFileBytes(f.Zip()), f.pack.Archive) << c.name;
    }
}

TEST(RoomsPackStoreTests, AnArchiveThatIsNotThePinnedOneOrNotAZip) {
    // Another archive than the pinned one.
    StoreFixture other;
    WriteFileBytes(other.Zip(), MakeTestPack({.ExeBytes = 40001}).Archive);
    EXPECT_EQ(other.store.Import(other.Zip()), Failure(PackOutcome::Corrupt, RoomsError::PackCorrupt, L"zip hash"));
    EXPECT_FALSE(Files::DirectoryExists(other.PackDir()));

    // Pinned bytes that are no ZIP archive at all.
    StoreFixture junk;
    const std::string bytes(5000, 'j');
    WriteFileBytes(junk.Zip(), bytes);
    RoomsPackPins pins = junk.pack.Pins;
    pins.ZipSha256 = Sha256Hex(bytes);
    pins.ZipBytes = static_cast<std::int64_t>(bytes.size());
    RoomsPackStore store(junk.folder.Path(), pins, junk.transport, {}, {}, 1, {}, std::nullopt);
    EXPECT_EQ(store.Import(junk.Zip()), Failure(PackOutcome::Corrupt, RoomsError::PackCorrupt, L"zip"));
    EXPECT_FALSE(Files::DirectoryExists(store.Folder()));
}

TEST(RoomsPackStoreTests, ADiskThatRefusesBecomesAnUnavailableResult) {
    StoreFixture f;
    // A file stands where the pack folder should be.
    Files::CreateDirectories(f.folder / L"rooms");
    WriteFileBytes(f.PackDir(), "in the way");
    const PackResult result = f.store.Import(f.Zip());
    EXPECT_EQ(result, Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"disk: IOException"))
        << WideToUtf8(result.ToString());
    EXPECT_EQ(ReadFileBytes(f.PackDir()), "in the way");
}

TEST(RoomsPackStoreTests, OtherPacksAreRemovedAndOneHeldOpenIsReportedAndKept) {
    StoreFixture f;
    ASSERT_EQ(f.store.Import(f.Zip()).Outcome, PackOutcome::Ready);
    const std::wstring root = f.folder / L"rooms";
    const std::wstring older = Paths::Combine(root, std::wstring(64, L'1'));
    const std::wstring held = Paths::Combine(root, std::wstring(64, L'b'));
    const std::wstring oldest = Paths::Combine(root, std::wstring(64, L'C'));
    const std::wstring temp = Paths::Combine(root, L"temp");
    const std::wstring shortName = Paths::Combine(root, std::wstring(63, L'2'));
    const std::wstring plainFile = Paths::Combine(root, std::wstring(64, L'3'));
    for (const auto& dir : {older, held, oldest, temp, shortName}) {
        Files::CreateDirectories(Paths::Combine(dir, L"sub"));
        WriteFileBytes(Paths::Combine(dir, L"sub\\KestrinRooms.exe"), "old");
    }
    WriteFileBytes(plainFile, "a file, not a pack");
    // The current pack's own folder stays (its digest is compared ignoring case).
    const std::wstring current = f.PackDir();

    // A link named like a pack is removed itself; what it points to stays.
    TestFolder outside(L"rooms-outside");
    WriteFileBytes(outside / L"keep.txt", "outside");
    const std::wstring link = Paths::Combine(root, std::wstring(64, L'd'));
    const bool linked = MakeFolderLink(link, outside.Path());

    const std::wstring heldFile = Paths::Combine(held, L"sub\\KestrinRooms.exe");
    const auto holder = HoldFile(heldFile);
    auto left = f.store.RemoveOtherPacks();
    holder->Kill();

    // Wine would remove a link's target, so the link is refused there and listed; Windows removes it.
    if (linked) std::erase(left, link);
    EXPECT_EQ(left, std::vector<std::wstring>{held});
    EXPECT_TRUE(Files::FileExists(heldFile)) << "the file held open is kept";
    EXPECT_FALSE(Files::DirectoryExists(older));
    EXPECT_FALSE(Files::DirectoryExists(oldest)) << "tried after the one that failed";
    EXPECT_TRUE(Files::DirectoryExists(temp));
    EXPECT_TRUE(Files::DirectoryExists(shortName));
    EXPECT_TRUE(Files::FileExists(plainFile));
    EXPECT_EQ(FolderEntries(current), PackNames);
    EXPECT_TRUE(f.store.IsReady());
    if (linked) {
        EXPECT_EQ(ReadFileBytes(outside / L"keep.txt"), "outside");
    }

    // Nothing to remove when there is no rooms folder at all.
    StoreFixture empty;
    EXPECT_TRUE(empty.store.RemoveOtherPacks().empty());
}

TEST(RoomsPackStoreTests, ARoomsFolderReachedThroughALinkIsNeverEmptied) {
    StoreFixture f;
    ASSERT_EQ(f.store.Import(f.Zip()).Outcome, PackOutcome::Ready);
    const std::wstring older = Paths::Combine(f.folder / L"rooms", std::wstring(64, L'a'));
    WriteFileBytes((Files::CreateDirectories(older), older + L"\\notes.txt"), "someone's notes");
    // Another data folder whose "rooms" is a link to that one.
    TestFolder linked(L"rooms-linked");
    if (!MakeFolderLink(linked / L"rooms", f.folder / L"rooms")) GTEST_SKIP() << "no folder link can be made here";
    RoomsPackStore store(linked.Path(), f.pack.Pins, f.transport, {}, {}, 1, {}, std::nullopt);

    // The pack behind the link reads as ready, but nothing goes through the link.
    EXPECT_TRUE(store.IsReady());
    EXPECT_EQ(store.RemoveOtherPacks(), std::vector<std::wstring>{linked / L"rooms"});
    EXPECT_EQ(ReadFileBytes(older + L"\\notes.txt"), "someone's notes");
    Files::DeleteIfExists(f.store.ManifestPath());
    EXPECT_EQ(store.Import(f.Zip()), Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"disk: IOException"));
    EXPECT_EQ(FolderEntries(f.PackDir()), (std::vector<std::wstring>{L"KestrinRooms.exe", L"livekit_ffi.dll"}));
}

TEST(RoomsPackStoreTests, AnArchiveAnotherProgramHoldsIsADiskFailureNotACorruptOne) {
    for (const std::wstring share : {L"none", L"readwrite"}) {
        StoreFixture f;
        const auto holder = HoldFile(f.Zip(), share);
        const PackResult held = f.store.Import(f.Zip());
        holder->Kill();
        EXPECT_EQ(held, Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"disk: IOException"))
            << WideToUtf8(share) << " " << WideToUtf8(held.ToString());
        EXPECT_FALSE(Files::DirectoryExists(f.PackDir())) << WideToUtf8(share);
        EXPECT_EQ(ReadFileBytes(f.Zip()), f.pack.Archive) << "the archive is only read";

        // Let go, the same archive is the pinned one.
        EXPECT_EQ(f.store.Import(f.Zip()).Outcome, PackOutcome::Ready) << WideToUtf8(share);
    }
}

TEST(RoomsPackStoreTests, WhatStandsWhereAPackFileGoesIsClearedAndNothingGoesThroughALink) {
    const struct {
        const char* name;
        std::wstring file;  // in the pack folder
        bool written;       // the import writes there (else it only clears it afterwards)
    } places[] = {
        {"the program", L"KestrinRooms.exe", true},
        {"the library", L"livekit_ffi.dll", true},
        {"the manifest", L"manifest.txt", true},
        {"the program's part file", L"KestrinRooms.exe.part", true},
        {"the library's part file", L"livekit_ffi.dll.part", true},
        {"the archive's part file", L".pack.zip.part", false},
    };
    enum class Kind { Folder, FolderLink, FileLink };
    for (const auto& place : places) {
        for (const Kind kind : {Kind::Folder, Kind::FolderLink, Kind::FileLink}) {
            const std::string name = std::string(place.name) + (kind == Kind::Folder       ? ", a folder"
                                                                : kind == Kind::FolderLink ? ", a folder link"
                                                                                           : ", a file link");
            StoreFixture f;
            TestFolder elsewhere(L"rooms-place-elsewhere");
            WriteFileBytes(elsewhere / L"photo.jpg", "a user's photo");
            const std::wstring at = Paths::Combine(f.PackDir(), place.file);
            Files::CreateDirectories(f.PackDir());
            bool laid = true;
            if (kind == Kind::Folder) {
                Files::CreateDirectories(at + L"\\inner");
                WriteFileBytes(at + L"\\inner\\notes.txt", "left here");
            } else if (kind == Kind::FolderLink) {
                laid = MakeFolderLink(at, elsewhere.Path());
            } else {
                laid = MakeFileLink(at, elsewhere / L"photo.jpg");
            }
            if (!laid) GTEST_SKIP() << "no link can be made here";

            const PackResult result = f.store.Import(f.Zip());
            EXPECT_EQ(FolderEntries(elsewhere.Path()), std::vector<std::wstring>{L"photo.jpg"}) << name;
            EXPECT_EQ(ReadFileBytes(elsewhere / L"photo.jpg"), "a user's photo") << name;
            if (kind != Kind::Folder && Files::OwnAttributes(at)) {
                // Where the platform cannot remove a link itself (Wine), it stays, and so does what it leads to.
                if (place.written) {
                    EXPECT_EQ(result,
                              Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"disk: IOException"))
                        << name << WideToUtf8(result.ToString());
                    EXPECT_EQ(f.PackFiles(), std::vector<std::wstring>{place.file}) << name << ": nothing else is left";
                } else {
                    EXPECT_EQ(result.Outcome, PackOutcome::Ready) << name << WideToUtf8(result.ToString());
                }
                continue;
            }
            EXPECT_EQ(result.Outcome, PackOutcome::Ready) << name << WideToUtf8(result.ToString());
            EXPECT_EQ(f.PackFiles(), PackNames) << name;
        }
    }
}
