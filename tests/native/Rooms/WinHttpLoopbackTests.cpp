// The real WinHTTP transport and the pack's download over it, against the
// test server on 127.0.0.1 (a primary and a mirror on ports of their own),
// with the Range headers the server received.
#include <gtest/gtest.h>

#include <mutex>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Rooms/RoomsPackStore.h"
#include "native/Rooms/WinHttpTransport.h"
#include "support/RoomsTestPack.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Rooms;
using namespace Veltrane::Native::Rooms;
using namespace Veltrane::Tests;
using namespace std::chrono_literals;
using Veltrane::Core::Threading::CancellationTokenSource;

namespace {

// The pack is built on the first call and kept for the whole test run, so each test compares
// against the same bytes. It is handed out as const because a change made by one case would reach
// all the later ones.
const TestPack& Pack() {
    static const TestPack pack = MakeTestPack();
    return pack;
}

// Reads until a read returns 0, which is how the body reports its end. An error from a read passes
// through to the caller, and the bytes gathered so far are lost with the local string.
std::string ReadBody(PackResponse& response) {
    std::string body;
    char buffer[65536];
    for (;;) {
        const std::size_t n = response.Body()->Read(buffer, sizeof buffer);
        if (n == 0) return body;
        body.append(buffer, n);
    }
}

// A store over the server's two addresses, with no pauses between tries.
struct LoopbackDownload {
    LoopbackDownload(const TestPackServer& server, std::optional<std::chrono::milliseconds> stall = std::nullopt,
                     bool mirror = true) {
        Over(server, stall, mirror);
    }
    // A store of the same folder over another server, as a later run of the setup makes.
    void Over(const TestPackServer& server, std::optional<std::chrono::milliseconds> stall = std::nullopt,
              bool mirror = true) {
        // The pins are copied afresh from the shared pack and only the two addresses are replaced,
        // so what the store checks the archive against stays that of the real pack.
        pins = Pack().Pins;
        pins.ZipUrl = server.Url(0);
        // Without a mirror the pin is absent rather than empty, and a test can then count the
        // tries at the primary alone.
        pins.MirrorUrl = mirror ? std::optional<std::wstring>(server.Url(1)) : std::nullopt;
        store = std::make_unique<RoomsPackStore>(
            folder.Path(), pins, std::make_shared<WinHttpTransport>(), nullptr,
            [](int) { return std::chrono::milliseconds(0); }, 1,
            [this](std::int64_t bytes) {
                // The store may report progress from another thread than the one that reads
                // Counts(), so both sides take the lock. The callback holds this object's address,
                // so the object must stay where it is while a store is running.
                std::lock_guard lock(mutex);
                counts.push_back(bytes);
            },
            stall);
    }
    PackResult Run() { return store->EnsureAsync({}).Get(); }
    // The run with an overall limit, as the setup gives one.
    PackResult RunFor(std::chrono::milliseconds limit) {
        // The source is a local that lives until Get() has returned, so the limit covers the whole
        // run.
        CancellationTokenSource overall(limit);
        return store->EnsureAsync(overall.Token()).Get();
    }
    std::vector<std::int64_t> Counts() {
        std::lock_guard lock(mutex);
        return counts;
    }
    // A part file that does not exist counts as 0 bytes.
    std::int64_t PartLength() const {
        return static_cast<std::int64_t>(Files::Length(store->ZipPartPath()).value_or(0));
    }

    // Declared before the store, so it is destroyed after it. Over() replaces the store but not
    // the folder, which is what lets a second run find the first one's part file.
    TestFolder folder{L"rooms-http"};
    RoomsPackPins pins;
    std::unique_ptr<RoomsPackStore> store;
    std::mutex mutex;
    std::vector<std::int64_t> counts;
};

std::int64_t Size() { return static_cast<std::int64_t>(Pack().Archive.size()); }

}  // namespace

TEST(WinHttpLoopbackTests, WholeRangedRefusedAndAnOversizedLength) {
    // The primary's script holds one answer for each request, used up in order: the five Get calls
    // that reach it below take the five entries. Adding or moving a Get shifts the answers of all
    // that follow.
    TestPackServer server(Pack().Archive, {{0, L"ok,ok,ok,hugelength,drop:1000"}});
    ASSERT_TRUE(server.Started());
    WinHttpTransport transport;

    const auto whole = transport.Get(server.Url(0), 0, {});
    EXPECT_EQ(whole->Status, 200);
    EXPECT_EQ(whole->ContentLength, Size());
    EXPECT_EQ(ReadBody(*whole), Pack().Archive);

    // From offset 1000 the answer carries Size() - 1000 bytes, while the total in its
    // Content-Range is still the whole Size().
    const auto ranged = transport.Get(server.Url(0), 1000, {});
    EXPECT_EQ(ranged->Status, 206);
    EXPECT_EQ(ranged->RangeStart, 1000);
    EXPECT_EQ(ranged->RangeTotal, Size());
    EXPECT_EQ(ranged->ContentLength, Size() - 1000);
    EXPECT_EQ(ReadBody(*ranged), Pack().Archive.substr(1000));

    // The last byte is at Size() - 1, so a range from Size() holds nothing and the server refuses
    // it with 416. The transport hands this back as a status, not as an error.
    const auto beyond = transport.Get(server.Url(0), Size(), {});
    EXPECT_EQ(beyond->Status, 416);

    const auto huge = transport.Get(server.Url(0), 0, {});
    EXPECT_EQ(huge->Status, 200);
    EXPECT_EQ(huge->ContentLength, std::nullopt) << "5,000,000,000 does not fit the 32-bit rule";

    // A connection that drops mid-body ends the body early.
    const auto dropped = transport.Get(server.Url(0), 0, {});
    // Both endings of a dropped connection are accepted. If ReadBody throws, the assignment does
    // not happen and the string stays empty, which is also shorter than the archive.
    std::string body;
    try {
        body = ReadBody(*dropped);
    } catch (const IoError&) {
    }
    EXPECT_LT(body.size(), Pack().Archive.size());

    // One entry for each request in order, with "-" where no Range header came. An offset of 0
    // sends none, as the first, fourth and fifth show.
    EXPECT_EQ(server.Ranges(0),
              (std::vector<std::string>{"-", "bytes=1000-", "bytes=" + std::to_string(Size()) + "-", "-", "-"}));

    // Nobody listening: an input/output error at once.
    const std::wstring nobody = L"http://127.0.0.1:1/pack.zip";
    EXPECT_THROW(transport.Get(nobody, 0, {}), IoError);
}

TEST(WinHttpLoopbackTests, TheDownloadResumesRetriesAndMovesToTheMirror) {
    const std::wstring ok = L"ok";
    struct Case {
        const char* name;
        std::wstring primary;
        std::wstring mirror;
        // Absent means that the run starts without a part file.
        std::optional<std::string> partBefore;
        PackOutcome outcome;
        std::wstring detail;
        std::vector<std::string> primaryRanges;
        std::vector<std::string> mirrorRanges;
    } cases[] = {
        {"a drop mid-stream is resumed where it stopped", L"drop:60000,ok", ok, {}, PackOutcome::Ready, L"",
         {"-", "bytes=60000-"}, {}},
        {"a part file is continued", ok, ok, Pack().Archive.substr(0, 1000), PackOutcome::Ready, L"",
         {"bytes=1000-"}, {}},
        {"a server that ignores the range", L"full", ok, Pack().Archive.substr(0, 1000), PackOutcome::Ready, L"",
         {"bytes=1000-"}, {}},
        {"a range that starts at 0 makes the next try start over", L"badstart,ok", ok, Pack().Archive.substr(0, 1000),
         PackOutcome::Ready, L"", {"bytes=1000-", "-"}, {}},
        {"503 four times, then the mirror", L"status:503", ok, {}, PackOutcome::Ready, L"", {"-", "-", "-", "-"},
         {"-"}},
        {"404 from both", L"status:404", L"status:404", {}, PackOutcome::Unavailable, L"http 404", {"-"}, {"-"}},
        {"one byte more than pinned, and the mirror is not asked", L"extra", ok, {}, PackOutcome::Corrupt,
         L"longer than pinned", {"-"}, {}},
    };
    // Each case has its own server and download, so recorded ranges start empty. A script's last
    // answer serves all later requests too: the single "status:503" answers four tries before the
    // mirror is asked once, while a 404 moves on after one.
    for (const auto& c : cases) {
        TestPackServer server(Pack().Archive, {{0, c.primary}, {0, c.mirror}});
        ASSERT_TRUE(server.Started()) << c.name;
        LoopbackDownload d(server);
        if (c.partBefore) {
            // The part file has to be in place before Run(), since its length decides the first
            // Range header: 1,000 bytes there give "bytes=1000-".
            Files::CreateDirectories(d.store->Folder());
            WriteFileBytes(d.store->ZipPartPath(), *c.partBefore);
        }
        const PackResult result = d.Run();
        EXPECT_EQ(result.Outcome, c.outcome) << c.name << ": " << WideToUtf8(result.ToString());
        EXPECT_EQ(result.Detail, c.detail) << c.name;
        EXPECT_EQ(server.Ranges(0), c.primaryRanges) << c.name;
        // An empty list means that the mirror was not contacted at all.
        EXPECT_EQ(server.Ranges(1), c.mirrorRanges) << c.name;
        if (c.outcome == PackOutcome::Ready) {
            EXPECT_TRUE(d.store->IsReady()) << c.name;
        }
    }
}

TEST(WinHttpLoopbackTests, AStalledServerEndsEachTryAtTheStallLimit) {
    // After 10,000 bytes the server says nothing for 4 s, then closes; the limit is 1 s.
    TestPackServer server(Pack().Archive, {{0, L"stall:10000:4000"}, {0, L"status:404"}});
    ASSERT_TRUE(server.Started());
    // There is no mirror here, so the second server's 404 plays no part and the outcome is that of
    // the primary's tries.
    LoopbackDownload d(server, 1000ms, false);
    const PackResult result = d.Run();
    EXPECT_EQ(result.Outcome, PackOutcome::TimedOut) << WideToUtf8(result.ToString());
    EXPECT_EQ(result.Detail, L"no data for 1 s");
    // Four tries, each resuming where the bytes that came before the stall ended.
    EXPECT_EQ(server.Ranges(0),
              (std::vector<std::string>{"-", "bytes=10000-", "bytes=20000-", "bytes=30000-"}));
    // Four tries of 10,000 bytes each: a stall ends the try but does not discard what it brought.
    EXPECT_EQ(d.PartLength(), 40000) << "kept for the next run";
}

TEST(WinHttpLoopbackTests, ASlowLinkFillsThePartFileAsTheBytesComeAndALaterRunResumesIt) {
    // 2,000 bytes a second, far below one read buffer in a stall limit of 2 s.
    TestPackServer slow(Pack().Archive, {{0, L"ok@2000"}});
    ASSERT_TRUE(slow.Started());
    LoopbackDownload d(slow, 2000ms, false);
    // At 2,000 bytes a second, 5 s bring about 10,000 bytes. A read that waited for a full
    // 65,536-byte buffer would take over 30 s and run into the stall limit.
    const PackResult ended = d.RunFor(5000ms);
    EXPECT_EQ(ended, PackResult::Cancelled()) << "the overall limit ends it, no stall: " << WideToUtf8(ended.ToString());
    EXPECT_EQ(slow.Ranges(0), std::vector<std::string>{"-"}) << "one try: no stall while the bytes flow";
    const std::int64_t kept = d.PartLength();
    // Half of what the rate allows, which leaves room for a slow start.
    EXPECT_GE(kept, 5000) << "the bytes reached the part file as they came";
    EXPECT_LT(kept, Size());
    const auto counts = d.Counts();
    ASSERT_GE(counts.size(), 5u);
    // The counts are running totals, not the sizes of single pieces, so they may not fall and the
    // last one equals the part file's length.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), kept);

    // The next run over the same folder continues from the part file's length.
    TestPackServer good(Pack().Archive, {{0, L"ok"}});
    ASSERT_TRUE(good.Started());
    // The new store works in the same folder, so the kept bytes are what it starts from.
    d.Over(good, std::nullopt, false);
    EXPECT_EQ(d.Run().Outcome, PackOutcome::Ready);
    EXPECT_EQ(good.Ranges(0), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    EXPECT_TRUE(d.store->IsReady());
}
