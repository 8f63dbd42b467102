// The real WinHTTP transport and the pack's download over it, against the
// test server on 127.0.0.1 (a primary and a mirror on ports of their own),
// with the Range headers the server received.
#include <gtest/gtest.h>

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

namespace {

// Built on first use and then shared by every test in the file, hence the const reference. A test
// that needs other pins changes a copy, as LoopbackDownload does.
const TestPack& Pack() {
    static const TestPack pack = MakeTestPack();
    return pack;
}

// Reads until a read returns 0, which marks the end of the body. An error thrown by a read passes
// through, and the bytes gathered so far are lost with it.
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
    // The pins are copied before the addresses are replaced, so the shared pack stays as it was.
    // The store is made last, in the body, because it takes the finished pins.
    LoopbackDownload(const TestPackServer& server, std::optional<std::chrono::milliseconds> stall = std::nullopt,
                     bool mirror = true) {
        pins = Pack().Pins;
        pins.ZipUrl = server.Url(0);
        pins.MirrorUrl = mirror ? std::optional<std::wstring>(server.Url(1)) : std::nullopt;
        store = std::make_unique<RoomsPackStore>(
            folder.Path(), pins, std::make_shared<WinHttpTransport>(), nullptr,
            [](int) { return std::chrono::milliseconds(0); }, 1, nullptr, stall);
    }
    // Blocks until the download has ended, so a test can look at the server's records and the
    // files straight afterwards.
    PackResult Run() { return store->EnsureAsync({}).Get(); }

    // Members are destroyed in reverse order, so the store goes before the folder it works in.
    // Keep folder declared ahead of store.
    TestFolder folder{L"rooms-http"};
    RoomsPackPins pins;
    std::unique_ptr<RoomsPackStore> store;
};

std::int64_t Size() { return static_cast<std::int64_t>(Pack().Archive.size()); }

}  // namespace

TEST(WinHttpLoopbackTests, WholeRangedRefusedAndAnOversizedLength) {
    // The script has one entry for each of the five requests below, in order. Adding or moving a
    // request means changing the script and the expected Range list with it.
    TestPackServer server(Pack().Archive, {{0, L"ok,ok,ok,hugelength,drop:1000"}});
    ASSERT_TRUE(server.Started());
    WinHttpTransport transport;

    const auto whole = transport.Get(server.Url(0), 0, {});
    EXPECT_EQ(whole->Status, 200);
    EXPECT_EQ(whole->ContentLength, Size());
    EXPECT_EQ(ReadBody(*whole), Pack().Archive);

    // Starting at byte 1000 leaves Size() - 1000 bytes: the content length counts only the part
    // sent, while RangeTotal still gives the whole file.
    const auto ranged = transport.Get(server.Url(0), 1000, {});
    EXPECT_EQ(ranged->Status, 206);
    EXPECT_EQ(ranged->RangeStart, 1000);
    EXPECT_EQ(ranged->RangeTotal, Size());
    EXPECT_EQ(ranged->ContentLength, Size() - 1000);
    EXPECT_EQ(ReadBody(*ranged), Pack().Archive.substr(1000));

    // Offsets count from 0, so Size() is one past the last byte and there is nothing left to send.
    // The refusal comes back as a status, not as an exception.
    const auto beyond = transport.Get(server.Url(0), Size(), {});
    EXPECT_EQ(beyond->Status, 416);

    const auto huge = transport.Get(server.Url(0), 0, {});
    EXPECT_EQ(huge->Status, 200);
    EXPECT_EQ(huge->ContentLength, std::nullopt) << "5,000,000,000 does not fit the 32-bit rule";

    // A connection that drops mid-body ends the body early.
    const auto dropped = transport.Get(server.Url(0), 0, {});
    std::string body;
    try {
        // The drop may show as a short body or as an IoError. If ReadBody throws, nothing is
        // assigned and body stays empty, so the length check holds either way.
        body = ReadBody(*dropped);
    } catch (const IoError&) {
    }
    EXPECT_LT(body.size(), Pack().Archive.size());

    // A dash stands for a request without a Range header, which is what offset 0 sends; the other
    // two carry their offsets of 1000 and Size().
    EXPECT_EQ(server.Ranges(0),
              (std::vector<std::string>{"-", "bytes=1000-", "bytes=" + std::to_string(Size()) + "-", "-", "-"}));

    // Nobody listening: an input/output error at once.
    const std::wstring nobody = L"http://127.0.0.1:1/pack.zip";
    EXPECT_THROW(transport.Get(nobody, 0, {}), IoError);
}

TEST(WinHttpLoopbackTests, TheDownloadResumesRetriesAndMovesToTheMirror) {
    const std::wstring ok = L"ok";
    // Each row gives the two servers' scripts, any part file left from before, and the exact
    // requests expected. The request lists tell the retry rules apart: a 503 is tried four times
    // before the mirror gets its turn, a 404 moves on after one request, and a file that is too
    // long ends the download without asking the mirror.
    struct Case {
        const char* name;
        std::wstring primary;
        std::wstring mirror;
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
    for (const auto& c : cases) {
        // A new server and a new store for each row, so request records and part files do not
        // carry over.
        TestPackServer server(Pack().Archive, {{0, c.primary}, {0, c.mirror}});
        ASSERT_TRUE(server.Started()) << c.name;
        LoopbackDownload d(server);
        // The part file has to be there before Run, which decides from it where to start: 1000
        // bytes on disk lead to a first request of bytes=1000-. The folder is made here because
        // nothing has been downloaded into it yet.
        if (c.partBefore) {
            Files::CreateDirectories(d.store->Folder());
            WriteFileBytes(d.store->ZipPartPath(), *c.partBefore);
        }
        const PackResult result = d.Run();
        EXPECT_EQ(result.Outcome, c.outcome) << c.name << ": " << WideToUtf8(result.ToString());
        EXPECT_EQ(result.Detail, c.detail) << c.name;
        EXPECT_EQ(server.Ranges(0), c.primaryRanges) << c.name;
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
    // The mirror is switched off, so its 404 script is not used and the time-out is the final
    // outcome. The 1000 ms limit is well below the server's 4000 ms of silence, so the client
    // gives up first.
    LoopbackDownload d(server, 1000ms, false);
    const PackResult result = d.Run();
    EXPECT_EQ(result.Outcome, PackOutcome::TimedOut) << WideToUtf8(result.ToString());
    EXPECT_EQ(result.Detail, L"no data for 1 s");
    // Four tries; where each one resumed depends on how much a read handed over before the stall
    // (WinHTTP under Wine hands nothing over until 64 KiB or the end have come).
    const auto ranges = server.Ranges(0);
    // An assertion that stops the test, because the next line reads the first element. Four
    // matches the number of tries the 503 case makes on one address.
    ASSERT_EQ(ranges.size(), 4u);
    // No part file exists on the first try, so it asks for the whole archive.
    EXPECT_EQ(ranges[0], "-");
    EXPECT_TRUE(Files::FileExists(d.store->ZipPartPath())) << "kept for the next run";
}
