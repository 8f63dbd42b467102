// The pack's download against a scripted transport: resuming from the part
// file, the answers that make it start over, retry, go to the mirror or give
// up, the stall limit (also when the platform does not interrupt a read),
// cancellation, and the progress and byte counts on the way. The archive is
// 200,000 bytes, read in blocks of 2,000 (one percent).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Rooms/RoomsPackStore.h"
#include "support/RoomsTestPack.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Rooms;
using namespace Veltrane::Tests;
using namespace std::chrono_literals;
using Request = FakePackTransport::Request;

namespace {

constexpr std::int64_t Size = 200000;
// Both addresses have to equal those in the pins that MakeTestPack returns: the transport's
// answers are scripted under them, and the recorded requests are compared with them.
const std::wstring Primary = L"http://primary.test/pack.zip";
const std::wstring Mirror = L"http://mirror.test/pack.zip";

// Built at the first call and shared by the tests after that. It is const, so a test that needs
// other pins changes the copy in its own Download.
const TestPack& Pack() {
    static const TestPack pack = MakeTestPack({.ArchiveBytes = Size});
    return pack;
}
const std::string& Archive() { return Pack().Archive; }

// With blocks of 2,000 bytes a full transfer is 100 blocks of one percent each. The stage and byte
// count expectations below are worked out from this size.
FakeAnswer Chunked(FakeAnswer answer) {
    answer.Chunk = 2000;
    return answer;
}
FakeAnswer Whole() { return Chunked(FakeAnswer::Whole(Archive())); }
FakeAnswer From(std::int64_t offset) { return Chunked(FakeAnswer::From(Archive(), offset)); }
FakeAnswer Status(std::int32_t status) { return FakeAnswer::WithStatus(status); }

// A store over a data folder of its own and the scripted transport, recording
// stages, byte counts and back-off calls.
struct Download {
    // The callbacks capture this, so a Download must stay where it was constructed; its mutex
    // member already rules out copying and moving.
    explicit Download(bool withMirror = true, std::optional<std::chrono::milliseconds> stall = std::nullopt) {
        pins = Pack().Pins;
        if (!withMirror) pins.MirrorUrl.reset();
        transport = std::make_shared<FakePackTransport>();
        store = std::make_unique<RoomsPackStore>(
            folder.Path(), pins, transport,
            [this](PackStage stage, int percent) {
                // The run is asynchronous, so each callback takes the lock before it records.
                // onStage is called with the lock held: a hook that called MostWritten would
                // deadlock, because std::mutex is not recursive.
                std::lock_guard lock(mutex);
                stages.emplace_back(static_cast<int>(stage), percent);
                if (onStage) onStage(stage);
            },
            [this](int tryNumber) {
                std::lock_guard lock(mutex);
                backoffs.push_back(tryNumber);
                // Zero by default, so that retries do not slow the tests down. A test that needs a
                // real pause sets the field before Run.
                return backoff;
            },
            1,
            [this](std::int64_t bytes) {
                std::lock_guard lock(mutex);
                counts.push_back(bytes);
            },
            stall);
    }

    std::wstring Part() const { return store->ZipPartPath(); }
    void WritePart(const std::string& bytes) {
        // The store has not run yet when a test lays out a part file, so the pack folder has to be
        // made here.
        Files::CreateDirectories(store->Folder());
        WriteFileBytes(Part(), bytes);
    }
    // Get blocks until the result is there, which is why the tests read stages, backoffs and
    // counts after it without taking the lock.
    PackResult Run() { return store->EnsureAsync(caller.Token()).Get(); }
    std::int64_t MostWritten() {
        std::lock_guard lock(mutex);
        // A run may report no byte counts at all, and max_element on an empty vector returns
        // end(), which must not be dereferenced.
        return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    }

    // Declared before the store, so it is destroyed after it: the folder outlives the store that
    // works in it.
    TestFolder folder{L"rooms-dl"};
    RoomsPackPins pins;
    std::shared_ptr<FakePackTransport> transport;
    std::unique_ptr<RoomsPackStore> store;
    Threading::CancellationTokenSource caller;
    std::chrono::milliseconds backoff{0};
    std::function<void(PackStage)> onStage;
    std::mutex mutex;
    // The stage's number and its percent, in the order reported.
    std::vector<std::pair<int, int>> stages;
    std::vector<int> backoffs;
    std::vector<std::int64_t> counts;
};

// A failure carries neither a path nor an exe. Tests that compare the whole result therefore also
// check that these two stay empty.
PackResult Failure(PackOutcome outcome, RoomsError error, std::wstring detail) {
    return PackResult{outcome, error, std::move(detail), std::nullopt, std::nullopt};
}

}  // namespace

TEST(RoomsPackDownloadTests, AnswersOfTheServersAndWhatTheDownloadMakesOfThem) {
    const std::string firstThousand = Archive().substr(0, 1000);
    FakeAnswer badStart = From(1000);
    // The body still holds the bytes from 1,000 on; just the declared start is wrong. Appending by
    // the declared range, or ignoring it, would mix up offsets, so the part file has to go.
    badStart.RangeStart = 0;
    FakeAnswer badTotal = From(1000);
    badTotal.RangeTotal = Size + 1;
    FakeAnswer noRange = From(1000);
    noRange.RangeStart.reset();
    noRange.RangeTotal.reset();
    FakeAnswer oneMore = Whole();
    oneMore.Body += "x";
    // With no declared length the extra byte shows up in the body alone, hence "longer than
    // pinned". The next answer declares 200,001 and is refused for that, with another detail.
    oneMore.ContentLength.reset();
    FakeAnswer otherLength = Whole();
    otherLength.ContentLength = Size + 1;
    FakeAnswer endsEarly = Whole();
    // The cut falls after 75 whole blocks, so the next request has to start at exactly 150,000.
    endsEarly.Body.resize(150000);
    FakeAnswer drops = Whole();
    drops.DropAfter = 120000;
    FakeAnswer refused;
    refused.Refused = true;
    FakeAnswer fromZero = From(0);

    // Left without path and exe, since these depend on the folder of each case's Download; the
    // loop below fills them in.
    const PackResult ready = PackResult{PackOutcome::Ready};
    struct Case {
        const char* name;
        std::optional<std::string> partBefore;
        // When a script is used up, its last answer is given again: a single Status(503) serves
        // all four tries at an address.
        std::vector<FakeAnswer> primary;
        std::vector<FakeAnswer> mirror;
        bool withMirror;
        PackResult result;
        // Address and start offset of each request, in order. Comparing the full list also fixes
        // the number of tries per address: four for failures that may pass, one for those such as
        // 404 or 302.
        std::vector<Request> requests;
    } cases[] = {
        {"no part file: the whole archive", {}, {Whole()}, {}, true, ready, {{Primary, 0}}},
        {"a part file of 1,000 bytes is continued", firstThousand, {From(1000)}, {}, true, ready, {{Primary, 1000}}},
        {"a server that ignores the range: written from 0", firstThousand, {Whole()}, {}, true, ready,
         {{Primary, 1000}}},
        {"a 206 that starts at 0: the part file goes, the next try starts over", firstThousand, {badStart, Whole()}, {},
         true, ready, {{Primary, 1000}, {Primary, 0}}},
        {"a 206 whose total is one byte more", firstThousand, {badTotal, Whole()}, {}, true, ready,
         {{Primary, 1000}, {Primary, 0}}},
        {"a 206 without a Content-Range", firstThousand, {noRange, Whole()}, {}, true, ready,
         {{Primary, 1000}, {Primary, 0}}},
        {"a 416: the part file goes", firstThousand, {Status(416), Whole()}, {}, true, ready,
         {{Primary, 1000}, {Primary, 0}}},
        {"a complete part file: no request", Archive(), {Whole()}, {}, true, ready, {}},
        {"a part file longer than pinned is deleted first", Archive() + "x", {Whole()}, {}, true, ready,
         {{Primary, 0}}},
        {"404 from the primary: one try, then the mirror", {}, {Status(404)}, {Whole()}, true, ready,
         {{Primary, 0}, {Mirror, 0}}},
        {"404 from both", {}, {Status(404)}, {Status(404)}, true,
         Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"http 404"), {{Primary, 0}, {Mirror, 0}}},
        {"503 four times, then the mirror", {}, {Status(503)}, {Whole()}, true, ready,
         {{Primary, 0}, {Primary, 0}, {Primary, 0}, {Primary, 0}, {Mirror, 0}}},
        {"408 and 429 are tried again", {}, {Status(408), Status(429), Whole()}, {}, true, ready,
         {{Primary, 0}, {Primary, 0}, {Primary, 0}}},
        {"a redirect is not tried again", {}, {Status(302)}, {Whole()}, true, ready, {{Primary, 0}, {Mirror, 0}}},
        {"a 206 to a request from 0", {}, {fromZero}, {Status(500)}, true,
         Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"http 500"),
         {{Primary, 0}, {Mirror, 0}, {Mirror, 0}, {Mirror, 0}, {Mirror, 0}}},
        {"one byte more than pinned: corrupt, and the mirror is not tried", {}, {oneMore}, {Whole()}, true,
         Failure(PackOutcome::Corrupt, RoomsError::PackCorrupt, L"longer than pinned"), {{Primary, 0}}},
        {"a 200 declaring another length", {}, {otherLength}, {Whole()}, true,
         Failure(PackOutcome::Corrupt, RoomsError::PackCorrupt, L"declared length 200001"), {{Primary, 0}}},
        {"a body that ends early is continued", {}, {endsEarly, From(150000)}, {}, true, ready,
         {{Primary, 0}, {Primary, 150000}}},
        {"a connection dropped mid-stream is continued", {}, {drops, From(120000)}, {}, true, ready,
         {{Primary, 0}, {Primary, 120000}}},
        {"a refused connection: four tries, then the mirror", {}, {refused}, {Whole()}, true, ready,
         {{Primary, 0}, {Primary, 0}, {Primary, 0}, {Primary, 0}, {Mirror, 0}}},
        {"no mirror: the primary's last failure", {}, {Status(503)}, {}, false,
         Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"http 503"),
         {{Primary, 0}, {Primary, 0}, {Primary, 0}, {Primary, 0}}},
    };
    // A fresh Download per case keeps part files, scripts and records apart. The part file is
    // written after construction, because its path comes from the store, and before Run, which
    // looks for it.
    for (const auto& c : cases) {
        Download d(c.withMirror);
        if (c.partBefore) d.WritePart(*c.partBefore);
        d.transport->Script(Primary, c.primary);
        d.transport->Script(Mirror, c.mirror);
        PackResult result = d.Run();
        PackResult expected = c.result;
        if (expected.Outcome == PackOutcome::Ready) {
            expected.ExePath = d.store->ExePath();
            expected.Exe = d.pins.Exe;
        }
        EXPECT_EQ(result, expected) << c.name << ": " << WideToUtf8(result.ToString());
        EXPECT_EQ(d.transport->Requests(), c.requests) << c.name;
        // This matters most for the body with one extra byte: byte 200,001 must not be reported as
        // written before the archive is refused.
        EXPECT_LE(d.MostWritten(), Size) << c.name << ": never more than pinned";
        // Success leaves the unpacked pack without the part file, and a corrupt archive takes the
        // whole folder with it. For an unavailable pack the table checks neither.
        if (result.Outcome == PackOutcome::Ready) {
            EXPECT_TRUE(d.store->IsReady()) << c.name;
            EXPECT_FALSE(Files::FileExists(d.Part())) << c.name;
        } else if (result.Outcome == PackOutcome::Corrupt) {
            EXPECT_FALSE(Files::DirectoryExists(d.store->Folder())) << c.name << ": nothing of the pack stays";
        }
    }
}

TEST(RoomsPackDownloadTests, StagesAndByteCountsOnTheWay) {
    Download d;
    d.transport->Script(Primary, {Whole()});
    ASSERT_EQ(d.Run().Outcome, PackOutcome::Ready);
    std::vector<std::pair<int, int>> stages = {{1, 0}, {2, 0}};
    // Of the 100 blocks 20 are reported as a stage: 4, 9, 14 and so on up to 99. Byte counts are
    // not thinned out like this; each block gives one.
    for (int p = 4; p <= 99; p += 5) stages.emplace_back(2, p);
    stages.insert(stages.end(), {{3, 100}, {4, 100}});
    EXPECT_EQ(d.stages, stages);
    std::vector<std::int64_t> counts;
    for (std::int64_t n = 2000; n <= Size; n += 2000) counts.push_back(n);
    EXPECT_EQ(d.counts, counts);

    // A resumed try reports its first block at once, counting what was on disk.
    Download resumed;
    resumed.WritePart(Archive().substr(0, 100000));
    resumed.transport->Script(Primary, {From(100000)});
    ASSERT_EQ(resumed.Run().Outcome, PackOutcome::Ready);
    // 100,000 of 200,000 bytes on disk are 50 percent. The first block brings this to 102,000
    // bytes, or 51 percent, which is reported without waiting for a five percent step.
    EXPECT_EQ(resumed.stages[1], std::make_pair(2, 50)) << "the share on disk when the address starts";
    EXPECT_EQ(resumed.stages[2], std::make_pair(2, 51));
    EXPECT_EQ(resumed.counts.front(), 102000);
}

TEST(RoomsPackDownloadTests, RetriesPauseWithGrowingBackOffs) {
    Download d(false);
    d.transport->Script(Primary, {Status(503)});
    EXPECT_EQ(d.Run().Detail, L"http 503");
    EXPECT_EQ(d.backoffs, (std::vector<int>{1, 2, 3})) << "four tries, three pauses";
    // Each try reports 2 and then 5 when it fails, and 6 comes before each pause. The fourth
    // failure ends the list with 5, as no pause follows it.
    const std::vector<std::pair<int, int>> stages = {{1, 0}, {2, 0}, {5, 0}, {6, 0}, {2, 0}, {5, 0}, {6, 0}, {2, 0},
                                                     {5, 0}, {6, 0}, {2, 0}, {5, 0}};
    EXPECT_EQ(d.stages, stages);

    // The pause doubles from 1 s and stops growing at 16 s; 0 is treated like 1. The three pauses
    // of one address, numbered 1 to 3, come to 1 + 2 + 4 = 7 s.
    const std::vector<std::chrono::milliseconds> expected = {1s, 1s, 2s, 4s, 8s, 16s, 16s};
    for (int n = 0; n <= 6; ++n) EXPECT_EQ(RoomsPackStore::DefaultBackoff(n), expected[n]) << n;
}

TEST(RoomsPackDownloadTests, AStallEndsATryAtTheLimitAlsoWhenTheReadIsNotInterrupted) {
    EXPECT_EQ(RoomsPackStore::NoDataDetail(20000ms), L"no data for 20 s");
    EXPECT_EQ(RoomsPackStore::NoDataDetail(1500ms), L"no data for 1.5 s");
    // One decimal, left out when the value is whole, and 0.25 rounds up to 0.3. The 300 ms limit
    // used below gives the same text.
    EXPECT_EQ(RoomsPackStore::NoDataDetail(250ms), L"no data for 0.3 s");

    FakeAnswer silent = Whole();
    silent.StallAfter = 50000;
    // As WinHTTP under Wine: closing the handles does not end the read; it would return two minutes later.
    FakeAnswer deaf = silent;
    // The try has to end by the stall limit and leave the read behind. Waiting for it would take
    // four times 120 s.
    deaf.StallIgnoresCancel = 120s;
    FakeAnswer noAnswer;
    noAnswer.NoAnswer = true;
    for (const auto& [name, answer] : {std::pair{"a read that stalls", silent}, std::pair{"a read that is deaf", deaf},
                                       std::pair{"a request that is never answered", noAnswer}}) {
        Download d(true, 300ms);
        d.transport->Script(Primary, {answer});
        // The 404 is final after one try, so there are 4 + 1 = 5 requests and as many reports of
        // stage 5. The result comes from the last address, which is why it is not TimedOut.
        d.transport->Script(Mirror, {Status(404)});
        const PackResult result = d.Run();
        EXPECT_EQ(result, Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"http 404"))
            << name << ": after four timed-out tries the mirror answered";
        EXPECT_EQ(d.transport->Requests().size(), 5u) << name;
        EXPECT_EQ(std::count(d.stages.begin(), d.stages.end(), std::make_pair(5, 0)), 5) << name;
    }

    Download alone(false, 300ms);
    alone.transport->Script(Primary, {silent});
    EXPECT_EQ(alone.Run(), Failure(PackOutcome::TimedOut, RoomsError::PackUnavailable, L"no data for 0.3 s"));
    // Still 50,000 after four tries: the later ones get the whole archive from 0 again, are
    // written from the start and stall at the same place.
    EXPECT_EQ(Files::Length(alone.Part()), std::optional<std::uint64_t>(50000)) << "kept for the next run";
}

TEST(RoomsPackDownloadTests, TheCallersCancellationEndsItAsCancelledAndKeepsThePartFile) {
    // During a stalled read.
    Download reading;
    FakeAnswer stalls = Whole();
    stalls.StallAfter = 100000;
    reading.transport->Script(Primary, {stalls});
    // The cancellation comes from inside the stalled read, so it has to end a read that is already
    // waiting for data.
    reading.transport->OnStall = [&] { reading.caller.Cancel(); };
    EXPECT_EQ(reading.Run(), Failure(PackOutcome::Cancelled, RoomsError::None, L"cancelled"));
    EXPECT_EQ(Files::Length(reading.Part()), std::optional<std::uint64_t>(100000));
    EXPECT_EQ(reading.transport->Requests().size(), 1u) << "the mirror is not tried";

    // During a pause between tries.
    Download pausing;
    pausing.WritePart(Archive().substr(0, 1000));
    // Long enough that the test would visibly hang if cancellation did not cut the pause short.
    pausing.backoff = 60s;
    pausing.transport->Script(Primary, {Status(503)});
    pausing.onStage = [&](PackStage stage) {
        // Runs with the recording lock held, so it does no more than cancel.
        if (stage == PackStage::Retrying) pausing.caller.Cancel();
    };
    EXPECT_EQ(pausing.Run(), Failure(PackOutcome::Cancelled, RoomsError::None, L"cancelled"));
    EXPECT_EQ(ReadFileBytes(pausing.Part()), Archive().substr(0, 1000));

    // Already cancelled: nothing is read and nothing is lost.
    Download before;
    before.WritePart(Archive().substr(0, 1000));
    before.caller.Cancel();
    // This answer would complete the archive, so a run that overlooked the cancelled token would
    // end as Ready.
    before.transport->Script(Primary, {From(1000)});
    EXPECT_EQ(before.Run().Outcome, PackOutcome::Cancelled);
    EXPECT_EQ(ReadFileBytes(before.Part()), Archive().substr(0, 1000));
}

TEST(RoomsPackDownloadTests, PercentOfThePartFile) {
    Download d;
    EXPECT_EQ(d.store->PercentOf(d.Part()), 0);
    d.WritePart(Archive().substr(0, 99999));
    // Rounded down: 99,999 of 200,000 bytes are 49.9995 percent.
    EXPECT_EQ(d.store->PercentOf(d.Part()), 49);
    d.WritePart(Archive() + "more");
    // Four bytes too many are 100.002 percent and still give 100.
    EXPECT_EQ(d.store->PercentOf(d.Part()), 100);
}

TEST(RoomsPackDownloadTests, WhatStandsWhereThePartFileGoesIsClearedWithoutFollowingALink) {
    struct Case {
        const char* name;
        // Lays out the part file's place; what the link leads to lies in the other folder.
        std::function<bool(const std::wstring& part, const TestFolder& elsewhere)> lay;
        // True where a link stands in the part file's place or inside it; under Wine these cases
        // have an outcome of their own.
        bool throughALink;
    } cases[] = {
        {"an empty folder", [](const std::wstring& part, const TestFolder&) {
             Files::CreateDirectories(part);
             return true;
         }, false},
        {"a folder with a file and a folder in it", [](const std::wstring& part, const TestFolder&) {
             Files::CreateDirectories(part + L"\\inner");
             WriteFileBytes(part + L"\\inner\\notes.txt", "left here");
             return true;
         }, false},
        {"a folder holding a link", [](const std::wstring& part, const TestFolder& elsewhere) {
             // Emptying the folder has to remove the link itself and not go on into the folder it
             // leads to.
             Files::CreateDirectories(part);
             return MakeFolderLink(part + L"\\link", elsewhere.Path());
         }, true},
        {"a folder link", [](const std::wstring& part, const TestFolder& elsewhere) {
             return MakeFolderLink(part, elsewhere.Path());
         }, true},
        // Under Wine it reads as a plain file, and a download continued there would write into what it leads to.
        {"a file link", [](const std::wstring& part, const TestFolder& elsewhere) {
             // The link leads to a file of 14 bytes. Taken for a part file, it would be continued
             // from offset 14 and someone's file would grow.
             return MakeFileLink(part, elsewhere / L"keep.txt");
         }, true},
    };
    for (const auto& c : cases) {
        Download d;
        TestFolder elsewhere(L"rooms-dl-elsewhere");
        WriteFileBytes(elsewhere / L"keep.txt", "someone's file");
        Files::CreateDirectories(d.store->Folder());
        // GTEST_SKIP leaves the whole test, not just this case. The two cases without a link stand
        // first, so they have been checked by then.
        if (!c.lay(d.Part(), elsewhere)) GTEST_SKIP() << "no folder link can be made here";
        d.transport->Script(Primary, {Whole()});

        const PackResult first = d.Run();
        // Checked before the platforms part ways: whatever the outcome, nothing may be added,
        // removed or changed behind the link.
        EXPECT_EQ(FolderEntries(elsewhere.Path()), std::vector<std::wstring>{L"keep.txt"}) << c.name;
        EXPECT_EQ(ReadFileBytes(elsewhere / L"keep.txt"), "someone's file") << c.name;
        if (c.throughALink && RunningUnderWine()) {
            // Wine removes what a link leads to, not the link: it stays, and the download says the disk refused.
            EXPECT_EQ(first, Failure(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"disk: IOException"))
                << c.name << WideToUtf8(first.ToString());
            // The place is cleared before the server is asked, so a disk that refuses costs no
            // request.
            EXPECT_TRUE(d.transport->Requests().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(first.Outcome, PackOutcome::Ready) << c.name << WideToUtf8(first.ToString());
        // The exact listing shows that neither the part file nor anything that stood in its place
        // is left beside the pack.
        EXPECT_EQ(FolderEntries(d.store->Folder()),
                  (std::vector<std::wstring>{L"KestrinRooms.exe", L"livekit_ffi.dll", L"manifest.txt"}))
            << c.name;
    }
}
