// The WinHTTP transport over a stand-in table of WinHTTP calls: what it asks
// of WinHTTP, the errors it makes of failures, and the races of
// cancellation, where a blocking call either ends when its handle is closed
// (Windows) or only when it is let go (Wine). Every handle must be closed
// exactly once and no call may reach a handle after it was closed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "native/Rooms/WinHttpTransport.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Rooms;
using Veltrane::Core::Threading::CancellationTokenSource;
using Veltrane::Tests::WaitUntil;

namespace {

// A stand-in for WinHTTP that records every call. Handles are made-up
// values; a closed value is never handed out again, so a late call on it is
// seen for what it is.
class FakeWinHttp : public std::enable_shared_from_this<FakeWinHttp> {
public:
    // UntilClosed makes the call fail with ERROR_WINHTTP_OPERATION_CANCELLED once its own handle
    // is closed. UntilReleased takes no notice of the close and lets the call go on as usual after
    // Release().
    enum class Block { None, UntilClosed, UntilReleased };

    // What the server is made to answer. An absent header, or an empty Status, is reported as
    // ERROR_WINHTTP_HEADER_NOT_FOUND. ContentLength is not tied to Body: a test may announce 1000
    // and still deliver the five bytes of "hello".
    struct Answer {
        std::wstring Status = L"200";
        std::optional<std::wstring> ContentLength = L"5";
        std::optional<std::wstring> ContentRange;
        std::string Body = "hello";
    };

    // This and the settings below are read by the calls without the lock, so a test sets them
    // before its first request. ReadData takes bytes out of Body, so one fake serves its body
    // once.
    Answer answer;
    Block receiveBlocks = Block::None;
    // The wait for body data (QueryDataAvailable) or the read itself blocks.
    Block waitBlocks = Block::None;
    Block readBlocks = Block::None;
    // After a released wait or read, the body still gives these bytes (a call that returns after a cancellation).
    std::string lateBytes;
    // The body arrives in pieces of this many bytes: no more is available at a time.
    std::size_t piece = 65536;
    // Zero lets the step succeed. Any other value makes the step fail and is the code it leaves as
    // the last error.
    DWORD failOpen = 0, failConnect = 0, failRequest = 0, failRange = 0, failSend = 0, failWait = 0;

    // Each function in the table holds a shared pointer to the fake, so the fake lives as long as
    // any copy of the table, also when a blocked call outlasts its test. The fake must therefore
    // be made with make_shared, as shared_from_this throws on an object that no shared pointer
    // owns.
    WinHttpApi Api() {
        auto self = shared_from_this();
        WinHttpApi api;
        api.Open = [self](LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) -> HINTERNET {
            self->Record(L"Open " + std::wstring(agent) + L" " + std::to_wstring(access) + L" " +
                         (proxy ? L"proxy" : L"-") + L" " + (bypass ? L"bypass" : L"-") + L" " + std::to_wstring(flags));
            // A failed open makes no handle, so nothing has to be closed for it. Connect and
            // OpenRequest follow the same rule.
            return self->failOpen ? self->Fail(self->failOpen) : self->NewHandle(L"session");
        };
        api.SetTimeouts = [self](HINTERNET h, int a, int b, int c, int d) -> BOOL {
            self->Use(h, L"SetTimeouts " + std::to_wstring(a) + L" " + std::to_wstring(b) + L" " + std::to_wstring(c) +
                             L" " + std::to_wstring(d));
            return TRUE;
        };
        api.Connect = [self](HINTERNET h, LPCWSTR server, INTERNET_PORT port, DWORD) -> HINTERNET {
            // The call is recorded before the failure is decided, so a step that fails still
            // appears in Calls().
            self->Use(h, L"Connect " + std::wstring(server) + L":" + std::to_wstring(port));
            return self->failConnect ? self->Fail(self->failConnect) : self->NewHandle(L"connection");
        };
        api.OpenRequest = [self](HINTERNET h, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
                                 LPCWSTR* types, DWORD flags) -> HINTERNET {
            self->Use(h, L"OpenRequest " + std::wstring(verb) + L" " + object + L" " + (version ? L"v" : L"-") + L" " +
                             (referrer ? L"r" : L"-") + L" " + (types ? L"t" : L"-") + L" " + std::to_wstring(flags));
            return self->failRequest ? self->Fail(self->failRequest) : self->NewHandle(L"request");
        };
        api.AddRequestHeaders = [self](HINTERNET h, LPCWSTR headers, DWORD length, DWORD modifiers) -> BOOL {
            // The length is shown as a signed number, so the DWORD that means "the text ends at
            // its null" reads as -1 and not as 4294967295.
            self->Use(h, L"AddRequestHeaders " + std::wstring(headers) + L" " + std::to_wstring(static_cast<int>(length)) +
                             L" " + std::to_wstring(modifiers));
            if (self->failRange) return self->FailBool(self->failRange);
            return TRUE;
        };
        api.SendRequest = [self](HINTERNET h, LPCWSTR headers, DWORD, LPVOID optional, DWORD, DWORD total,
                                 DWORD_PTR) -> BOOL {
            self->Use(h, L"SendRequest " + std::wstring(headers ? L"h" : L"-") + L" " + (optional ? L"o" : L"-") + L" " +
                             std::to_wstring(total));
            if (self->failSend) return self->FailBool(self->failSend);
            return TRUE;
        };
        api.ReceiveResponse = [self](HINTERNET h, LPVOID) -> BOOL {
            self->Use(h, L"ReceiveResponse");
            // Wait gives false just when the handle was closed under the call, so the cancelled
            // code stands for that alone.
            return self->Wait(h, self->receiveBlocks) ? TRUE : self->FailBool(ERROR_WINHTTP_OPERATION_CANCELLED);
        };
        api.QueryHeaders = [self](HINTERNET h, DWORD level, LPCWSTR name, LPVOID buffer, LPDWORD length,
                                  LPDWORD) -> BOOL {
            self->Use(h, L"QueryHeaders " + std::to_wstring(level) + (name ? L" " + std::wstring(name) : L""));
            std::optional<std::wstring> value;
            // Level 19 with the flag 0x20000000 asks for the status as a number, so the answer is
            // written as a DWORD and not as text. Together they are 536870931, the value that
            // appears in the recorded calls.
            if (level == (19 | 0x20000000)) {
                if (self->answer.Status.empty()) return self->FailBool(ERROR_WINHTTP_HEADER_NOT_FOUND);
                if (*length < sizeof(DWORD)) return self->FailBool(ERROR_INSUFFICIENT_BUFFER);
                *static_cast<DWORD*>(buffer) = std::stoul(self->answer.Status);
                return TRUE;
            }
            if (level == 5) value = self->answer.ContentLength;
            if (level == 0xFFFF && name && std::wstring(name) == L"Content-Range") value = self->answer.ContentRange;
            if (!value) return self->FailBool(ERROR_WINHTTP_HEADER_NOT_FOUND);
            // Lengths are in bytes. The buffer needs room for the text and its null, but the
            // length handed back leaves the null out: with the 2-byte wchar_t of Windows, "1000"
            // needs 10 bytes and reports 8.
            const DWORD bytes = static_cast<DWORD>(value->size() * sizeof(wchar_t));
            if (*length < bytes + sizeof(wchar_t)) return self->FailBool(ERROR_INSUFFICIENT_BUFFER);
            std::copy(value->begin(), value->end(), static_cast<wchar_t*>(buffer));
            static_cast<wchar_t*>(buffer)[value->size()] = 0;
            *length = bytes;
            return TRUE;
        };
        api.QueryDataAvailable = [self](HINTERNET h, LPDWORD available) -> BOOL {
            self->Use(h, L"QueryDataAvailable");
            // The blocking comes before the planned failure, so a test could have a wait that
            // blocks first and then fails with failWait.
            if (!self->Wait(h, self->waitBlocks)) return self->FailBool(ERROR_WINHTTP_OPERATION_CANCELLED);
            if (self->failWait) return self->FailBool(self->failWait);
            *available = static_cast<DWORD>(std::min(self->piece, self->Source().size()));
            return TRUE;
        };
        api.ReadData = [self](HINTERNET h, LPVOID buffer, DWORD toRead, LPDWORD read) -> BOOL {
            self->Use(h, L"ReadData " + std::to_wstring(toRead));
            if (!self->Wait(h, self->readBlocks)) return self->FailBool(ERROR_WINHTTP_OPERATION_CANCELLED);
            std::string& source = self->Source();
            // The read takes no more than what is left and removes it, so the next
            // QueryDataAvailable sees the rest. With nothing left it succeeds with 0 bytes, which
            // is the end of the body.
            const std::size_t n = std::min<std::size_t>(toRead, source.size());
            std::copy_n(source.data(), n, static_cast<char*>(buffer));
            source.erase(0, n);
            *read = static_cast<DWORD>(n);
            return TRUE;
        };
        api.CloseHandle = [self](HINTERNET h) -> BOOL {
            std::lock_guard lock(self->mutex_);
            const auto id = reinterpret_cast<std::uintptr_t>(h);
            // Closes are counted and a second one is not refused, so a double close shows up as 2
            // in EachClosedOnce.
            self->closes_[id] += 1;
            self->calls_.push_back(L"Close " + self->names_[id]);
            // Wakes the calls blocked with UntilClosed, which then find their handle closed.
            self->changed_.notify_all();
            return TRUE;
        };
        return api;
    }

    std::vector<std::wstring> Calls() {
        // Returns a copy made under the lock, because a request on another thread may still be
        // adding to the list.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Every handle handed out was closed exactly once.
    bool EachClosedOnce() {
        std::lock_guard lock(mutex_);
        // Looking up a handle that was not closed gives 0, so a leaked handle fails the check just
        // as one closed twice does. With no handles made at all the answer is true, so tests of
        // early failures check HandlesMade as well.
        for (const auto& [id, name] : names_)
            if (closes_[id] != 1) return false;
        return true;
    }
    std::size_t HandlesMade() {
        std::lock_guard lock(mutex_);
        return names_.size();
    }
    std::vector<std::wstring> CallsOnClosedHandles() {
        std::lock_guard lock(mutex_);
        return late_;
    }
    // Waits until a call blocks.
    bool WaitForBlocked() {
        std::unique_lock lock(mutex_);
        // The count of blocked calls does not go down again, so a call that blocked before this
        // wait began is not missed. After 20 s without one the answer is false, and the test fails
        // instead of hanging.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return blocked_ > 0; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        // The release stays in force: a call that comes to an UntilReleased block later passes
        // straight through.
        released_ = true;
        changed_.notify_all();
    }

private:
    std::string& Source() {
        // Once either body call is set to block, both take their bytes from lateBytes. A test can
        // so tell what came after the release from an ordinary body.
        return waitBlocks == Block::None && readBlocks == Block::None ? answer.Body : lateBytes;
    }
    HINTERNET NewHandle(const std::wstring& name) {
        std::lock_guard lock(mutex_);
        // The number only goes up, starting at 0x1001, so no handle is null and no value returns
        // after its close.
        const std::uintptr_t id = ++next_;
        names_[id] = name;
        ::SetLastError(0);
        return reinterpret_cast<HINTERNET>(id);
    }
    // Follows the convention of WinHTTP: the result just says that the step failed, and the reason
    // is left for GetLastError. FailBool does the same for the calls that return BOOL.
    HINTERNET Fail(DWORD code) {
        ::SetLastError(code);
        return nullptr;
    }
    BOOL FailBool(DWORD code) {
        ::SetLastError(code);
        return FALSE;
    }
    void Record(const std::wstring& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    void Use(HINTERNET h, const std::wstring& call) {
        // Recording the call and checking for an earlier close happen under one lock, so a close
        // on another thread falls clearly before or after the call. A late call is noted but still
        // carried out.
        std::lock_guard lock(mutex_);
        const auto id = reinterpret_cast<std::uintptr_t>(h);
        calls_.push_back(call + L" (" + names_[id] + L")");
        if (closes_[id] != 0) late_.push_back(call);
    }
    // True when the call goes on; false when it ends because its handle was closed.
    bool Wait(HINTERNET h, Block block) {
        if (block == Block::None) return true;
        std::unique_lock lock(mutex_);
        const auto id = reinterpret_cast<std::uintptr_t>(h);
        // Counted and announced before the wait begins, so a test that is told of the block can
        // cancel knowing that the call has been entered.
        ++blocked_;
        changed_.notify_all();
        if (block == Block::UntilClosed) {
            // The wait gives up the lock, which lets CloseHandle in to record the close. The
            // condition looks at the count, so a close that came before the wait ends it at once.
            changed_.wait(lock, [&] { return closes_[id] != 0; });
            return false;
        }
        changed_.wait(lock, [&] { return released_; });
        return true;
    }

    // Guards the handle maps, the two call lists and the blocked and released state, which the
    // test's thread and the transport's threads share.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uintptr_t next_ = 0x1000;
    std::map<std::uintptr_t, std::wstring> names_;
    std::map<std::uintptr_t, int> closes_;
    std::vector<std::wstring> calls_;
    std::vector<std::wstring> late_;
    int blocked_ = 0;
    bool released_ = false;
};

// Gives the message as text so that a table of cases can compare it. A request that succeeds gives
// "(no error)", which matches no expected message. Errors of other types are not caught and fail
// the test.
std::wstring MessageOfGet(WinHttpTransport& transport, const std::wstring& url, std::int64_t offset = 0) {
    try {
        transport.Get(url, offset, {});
    } catch (const IoError& e) {
        return e.Message();
    }
    return L"(no error)";
}

}  // namespace

TEST(WinHttpTransportTests, ContentRangeAndContentLengthAsText) {
    using Range = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    // The pair is the start and the total; the end of the range is not part of it. Start and total
    // are read apart once the shape is right: "x-1/2" loses the start but keeps 2, and "5-/+7"
    // keeps 5 but loses the total, as a sign is not a digit. Without the dash, the slash or the
    // unit "bytes", both are absent.
    const struct {
        const wchar_t* text;
        Range expected;
    } ranges[] = {
        {L"bytes 1000-1999/2000", {1000, 2000}},
        {L"BYTES 1000-1999/2000", {1000, 2000}},
        {L"bytes 1000-1999/*", {1000, std::nullopt}},
        {L"bytes 0-1999/2000", {0, 2000}},
        {L"bytes -1999/2000", {std::nullopt, std::nullopt}},
        {L"bytes 1000/2000", {std::nullopt, std::nullopt}},
        {L"bytes 1000-1999", {std::nullopt, std::nullopt}},
        {L"bytes=1000-1999/2000", {std::nullopt, std::nullopt}},
        {L"items 1000-1999/2000", {std::nullopt, std::nullopt}},
        {L"bytes ", {std::nullopt, std::nullopt}},
        {L"bytes x-1/2", {std::nullopt, 2}},
        {L"bytes 5-/+7", {5, std::nullopt}},
    };
    for (const auto& r : ranges) EXPECT_EQ(WinHttpTransport::ParseContentRange(r.text), r.expected) << WideToUtf8(r.text);

    EXPECT_EQ(WinHttpTransport::ParseContentLength(L"0"), 0);
    // The largest value that 32 bits hold; one more is refused. Signs, spaces, exponents and
    // hexadecimal are refused too, as only plain digits count.
    EXPECT_EQ(WinHttpTransport::ParseContentLength(L"4294967295"), 4294967295LL);
    for (const wchar_t* refused : {L"4294967296", L"5000000000", L"", L" 12", L"12 ", L"-1", L"+1", L"1e3", L"0x10"})
        EXPECT_EQ(WinHttpTransport::ParseContentLength(refused), std::nullopt) << WideToUtf8(refused);
}

TEST(WinHttpTransportTests, ARequestAsksWinHttpForExactlyThis) {
    auto fake = std::make_shared<FakeWinHttp>();
    fake->answer.Status = L"206";
    fake->answer.ContentRange = L"bytes 1000-1999/2000";
    fake->answer.ContentLength = L"1000";
    WinHttpTransport transport(fake->Api());
    {
        // The response lives in a block of its own, so its handles are closed before the calls are
        // compared. The address tests the split: port 8443 goes to Connect, the query stays with
        // the path, and the "#part" is not sent.
        const auto response = transport.Get(L"https://packs.example.com:8443/rooms/pack.zip?v=2#part", 1000, {});
        EXPECT_EQ(response->Status, 206);
        EXPECT_EQ(response->ContentLength, 1000);
        EXPECT_EQ(response->RangeStart, 1000);
        EXPECT_EQ(response->RangeTotal, 2000);
        char buffer[16];
        EXPECT_EQ(response->Body()->Read(buffer, sizeof buffer), 5u);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        // The body is at its end here. This second read is what adds the last QueryDataAvailable
        // and the ReadData of 1 to the list below.
        EXPECT_EQ(response->Body()->Read(buffer, sizeof buffer), 0u);
    }
    // The whole sequence is compared, so order counts: the timeouts are set on the session before
    // it connects, the Range header is added before sending, and the handles are closed from the
    // request up to the session. 8388608 is the secure flag, which an http address does not get.
    const std::vector<std::wstring> expected = {
        L"Open Kestrin 4 - - 0",
        L"SetTimeouts 30000 30000 30000 30000 (session)",
        L"Connect packs.example.com:8443 (session)",
        L"OpenRequest GET /rooms/pack.zip?v=2 - - - 8388608 (connection)",
        L"AddRequestHeaders Range: bytes=1000- -1 2684354560 (request)",
        L"SendRequest - - 0 (request)",
        L"ReceiveResponse (request)",
        L"QueryHeaders 536870931 (request)",
        L"QueryHeaders 5 (request)",
        L"QueryHeaders 65535 Content-Range (request)",
        L"QueryDataAvailable (request)",
        L"ReadData 5 (request)",
        L"QueryDataAvailable (request)",
        L"ReadData 1 (request)",
        L"Close request",
        L"Close connection",
        L"Close session",
    };
    EXPECT_EQ(fake->Calls(), expected);
    EXPECT_TRUE(fake->EachClosedOnce());

    // From 0 over http: no Range header, no secure flag, the default port, and no Content-Range asked of a 200.
    auto plain = std::make_shared<FakeWinHttp>();
    plain->answer.ContentLength = L"5000000000";
    WinHttpTransport second(plain->Api());
    const auto response = second.Get(L"http://127.0.0.1/pack.zip", 0, {});
    EXPECT_EQ(response->Status, 200);
    EXPECT_EQ(response->ContentLength, std::nullopt) << "a length past 32 bits reads as absent";
    EXPECT_EQ(response->RangeStart, std::nullopt);
    const auto calls = plain->Calls();
    // Entries 0 and 1 are Open and SetTimeouts, so the connection is at 2 and the request at 3.
    EXPECT_EQ(calls[2], L"Connect 127.0.0.1:80 (session)");
    EXPECT_EQ(calls[3], L"OpenRequest GET /pack.zip - - - 0 (connection)");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::wstring& c) { return c.starts_with(L"AddRequestHeaders"); }),
              0);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::wstring& c) { return c.find(L"Content-Range") != std::wstring::npos; }),
              0);
}

TEST(WinHttpTransportTests, FailuresNameTheirStepAndCodeAndCloseWhatWasOpened) {
    {
        auto fake = std::make_shared<FakeWinHttp>();
        WinHttpTransport transport(fake->Api());
        // A scheme other than http or https is refused, and so is an address without a host.
        EXPECT_EQ(MessageOfGet(transport, L"ftp://packs.example.com/pack.zip"), L"bad url");
        EXPECT_EQ(MessageOfGet(transport, L"/pack.zip"), L"bad url");
        EXPECT_TRUE(fake->Calls().empty()) << "refused before any WinHTTP call";
    }
    // Each row sets one failure through a pointer to the fake's member. The last column is the
    // number of handles made by then: none when the open fails, the session when the connect
    // fails, session and connection when the request fails, and all three after that.
    const struct {
        const char* name;
        DWORD FakeWinHttp::*knob;
        std::wstring message;
        std::size_t handles;
    } cases[] = {
        {"open", &FakeWinHttp::failOpen, L"winhttp open: 12001", 0},
        {"connect", &FakeWinHttp::failConnect, L"winhttp connect: 12007", 1},
        {"request", &FakeWinHttp::failRequest, L"winhttp request: 12006", 2},
        {"range", &FakeWinHttp::failRange, L"winhttp range: 87", 3},
        {"send", &FakeWinHttp::failSend, L"winhttp send: 12029", 3},
    };
    // Matched to the rows by position: codes[i] is what the step in cases[i] leaves as its error,
    // and the message must end in the same number.
    const DWORD codes[] = {12001, 12007, 12006, 87, 12029};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto fake = std::make_shared<FakeWinHttp>();
        (*fake).*cases[i].knob = codes[i];
        WinHttpTransport transport(fake->Api());
        // The offset is 1 because an offset of 0 adds no Range header, and the "range" row would
        // then not reach its failure.
        EXPECT_EQ(MessageOfGet(transport, L"http://host/pack.zip", 1), cases[i].message) << cases[i].name;
        EXPECT_EQ(fake->HandlesMade(), cases[i].handles) << cases[i].name;
        EXPECT_TRUE(fake->EachClosedOnce()) << cases[i].name;
    }
    // An answer without a status.
    auto fake = std::make_shared<FakeWinHttp>();
    fake->answer.Status.clear();
    WinHttpTransport transport(fake->Api());
    // The message names the header by its level without the number flag, so it says 19 and not
    // 536870931.
    EXPECT_EQ(MessageOfGet(transport, L"http://host/"), L"winhttp header 19: 12150");
    EXPECT_TRUE(fake->EachClosedOnce());
}

TEST(WinHttpTransportTests, CancellingAWaitForTheAnswerClosesTheRequestOnce) {
    for (const auto block : {FakeWinHttp::Block::UntilClosed, FakeWinHttp::Block::UntilReleased}) {
        const bool interrupts = block == FakeWinHttp::Block::UntilClosed;
        auto fake = std::make_shared<FakeWinHttp>();
        fake->receiveBlocks = block;
        WinHttpTransport transport(fake->Api());
        CancellationTokenSource source;
        auto task = transport.GetAsync(L"http://host/pack.zip", 0, source.Token());
        // Cancelling before the call is blocked would test an earlier point of the request and not
        // the wait for the answer.
        ASSERT_TRUE(fake->WaitForBlocked());
        source.Cancel();
        // The task ends at the cancellation, also while the blocked call goes on (Wine).
        ASSERT_TRUE(task.WaitFor(std::chrono::seconds(20))) << interrupts;
        EXPECT_TRUE(task.IsCancelled()) << interrupts;
        // Let go only after the task has been seen to end, which proves that the task did not wait
        // for the blocked call.
        if (!interrupts) fake->Release();
        // The closing may finish on another thread after the task has ended, so it is waited for.
        // The session is closed last, and its entry at the end of the list means that all three
        // are done.
        ASSERT_TRUE(WaitUntil([&] { return fake->Calls().back() == L"Close session"; }, 20000)) << interrupts;
        EXPECT_TRUE(fake->EachClosedOnce()) << interrupts;
        EXPECT_EQ(fake->CallsOnClosedHandles(), std::vector<std::wstring>{}) << interrupts;
        const auto calls = fake->Calls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::wstring& c) { return c.starts_with(L"QueryHeaders"); }),
                  0)
            << interrupts << ": a call that returns after the cancellation goes no further";
    }
    // Cancelled before it starts: nothing is asked of WinHTTP.
    auto fake = std::make_shared<FakeWinHttp>();
    WinHttpTransport transport(fake->Api());
    CancellationTokenSource source;
    source.Cancel();
    // The token has already fired, so the task is cancelled when it is returned and no wait is
    // needed. The blocking form throws instead, and neither gets as far as Open.
    const auto task = transport.GetAsync(L"http://host/", 0, source.Token());
    EXPECT_TRUE(task.IsCancelled());
    EXPECT_THROW(transport.Get(L"http://host/", 0, source.Token()), OperationCanceledError);
    EXPECT_TRUE(fake->Calls().empty());
}

TEST(WinHttpTransportTests, ABodyReadTakesWhatHasArrivedAndAtLeastOneByte) {
    // "hello world" comes 4 bytes at a time; each read asks for what is there, never the whole buffer.
    auto fake = std::make_shared<FakeWinHttp>();
    fake->answer.Body = "hello world";
    fake->answer.ContentLength = L"11";
    fake->piece = 4;
    WinHttpTransport transport(fake->Api());
    const auto response = transport.Get(L"http://host/pack.zip", 0, {});
    char buffer[64];
    std::string body;
    std::vector<std::size_t> counts;
    // The loop stops at the read of 0, so counts holds just the reads that brought bytes.
    for (std::size_t n; (n = response->Body()->Read(buffer, sizeof buffer)) != 0;) {
        counts.push_back(n);
        body.append(buffer, n);
    }
    EXPECT_EQ(body, "hello world");
    // 11 bytes in pieces of 4 leave 3 for the last read.
    EXPECT_EQ(counts, (std::vector<std::size_t>{4, 4, 3}));
    std::vector<std::wstring> reads;
    for (const auto& call : fake->Calls())
        if (call.starts_with(L"ReadData")) reads.push_back(call);
    // At the end nothing is available: one byte is asked for, and the read of 0 ends the body.
    EXPECT_EQ(reads, (std::vector<std::wstring>{L"ReadData 4 (request)", L"ReadData 4 (request)",
                                                L"ReadData 3 (request)", L"ReadData 1 (request)"}));

    // A buffer smaller than what has arrived is filled, no more.
    auto small = std::make_shared<FakeWinHttp>();
    small->answer.Body = "hello world";
    WinHttpTransport second(small->Api());
    // The default piece is far larger than the body, so all 11 bytes are available and the 3-byte
    // buffer is what sets the limit.
    const auto whole = second.Get(L"http://host/pack.zip", 0, {});
    char three[3];
    EXPECT_EQ(whole->Body()->Read(three, sizeof three), 3u);
    EXPECT_EQ(small->Calls().back(), L"ReadData 3 (request)");

    // A failed wait for data is a failed read, with the wait's code.
    auto failing = std::make_shared<FakeWinHttp>();
    failing->failWait = ERROR_WINHTTP_CONNECTION_ERROR;
    WinHttpTransport third(failing->Api());
    // The request itself succeeds, as failWait acts on the wait for body data alone.
    const auto dropped = third.Get(L"http://host/pack.zip", 0, {});
    try {
        dropped->Body()->Read(buffer, sizeof buffer);
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.Message(), L"winhttp read: 12030");
    }
    const auto calls = failing->Calls();
    // After the failed wait the read is not tried at all.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::wstring& c) { return c.starts_with(L"ReadData"); }),
              0);
}

TEST(WinHttpTransportTests, CancellingABlockedReadClosesTheBodysHandlesOnce) {
    for (const auto block : {FakeWinHttp::Block::UntilClosed, FakeWinHttp::Block::UntilReleased})
    for (const bool inTheWait : {true, false}) {
        const bool interrupts = block == FakeWinHttp::Block::UntilClosed;
        auto fake = std::make_shared<FakeWinHttp>();
        (inTheWait ? fake->waitBlocks : fake->readBlocks) = block;
        // A read that returns after the cancellation with bytes must not count them.
        fake->lateBytes = "late";
        WinHttpTransport transport(fake->Api());
        CancellationTokenSource source;
        // The token is given to the request, while ReadAsync below gets an empty one. So the
        // cancellation has to reach the read through the response.
        const auto response = transport.Get(L"http://host/pack.zip", 0, source.Token());
        // Shared and not on the stack, because in the UntilReleased mode the task ends while the
        // call beneath it is still blocked.
        auto buffer = std::make_shared<std::vector<char>>(64);
        auto read = response->Body()->ReadAsync(buffer, {});
        ASSERT_TRUE(fake->WaitForBlocked());
        source.Cancel();
        // Checked straight after Cancel() with no wait, so the handles must have been closed by
        // the time Cancel() returns, also while a call is still blocked on one of them.
        EXPECT_TRUE(fake->EachClosedOnce()) << interrupts << ": the token closed all three";
        ASSERT_TRUE(read.WaitFor(std::chrono::seconds(20))) << interrupts;
        EXPECT_TRUE(read.IsCancelled()) << interrupts << ": a cancellation, not a count";
        if (!interrupts) fake->Release();
        // The blocked call itself, once it returns, counts nothing either.
        char late[8];
        // A read after a cancellation throws and does not return 0, which a caller would take for
        // the end of the body.
        EXPECT_THROW(response->Body()->Read(late, sizeof late), OperationCanceledError);
        response->Dispose();
        EXPECT_TRUE(fake->EachClosedOnce()) << interrupts << ": disposal closes nothing more";
        EXPECT_EQ(fake->CallsOnClosedHandles(), std::vector<std::wstring>{}) << interrupts;
    }
}

TEST(WinHttpTransportTests, ALateReadDoesNotCountItsBytes) {
    // The token fires while the read is blocked; the read comes back with bytes afterwards.
    for (const bool inTheWait : {true, false}) {
    auto fake = std::make_shared<FakeWinHttp>();
    (inTheWait ? fake->waitBlocks : fake->readBlocks) = FakeWinHttp::Block::UntilReleased;
    fake->lateBytes = "late";
    WinHttpTransport transport(fake->Api());
    CancellationTokenSource source;
    const auto response = transport.Get(L"http://host/pack.zip", 0, source.Token());
    std::optional<std::wstring> outcome;
    // The blocking form of Read runs on a thread of its own, so what is seen is the result of the
    // very call that was blocked, not that of a task which may end ahead of it.
    std::thread reader([&] {
        char buffer[8];
        try {
            outcome = L"count " + std::to_wstring(response->Body()->Read(buffer, sizeof buffer));
        } catch (const OperationCanceledError&) {
            outcome = L"cancelled";
        }
    });
    ASSERT_TRUE(fake->WaitForBlocked());
    source.Cancel();
    // Released after the cancellation, so the four bytes of "late" arrive when the token has
    // already fired. In the other order the read could rightly count them.
    fake->Release();
    // The outcome is written by the reader thread, so it may be looked at only after the join.
    reader.join();
    EXPECT_EQ(outcome, L"cancelled") << inTheWait;
    }
}

TEST(WinHttpTransportTests, ReadsAfterDisposalGiveNothingAndCallNothing) {
    auto fake = std::make_shared<FakeWinHttp>();
    WinHttpTransport transport(fake->Api());
    const auto response = transport.Get(L"http://host/pack.zip", 0, {});
    response->Dispose();
    // The second call shows that disposal can be repeated; EachClosedOnce below would fail if it
    // closed the handles again.
    response->Dispose();
    char buffer[8];
    // No token has fired here, so the read reports the end of the body with 0, unlike a read after
    // a cancellation, which throws.
    EXPECT_EQ(response->Body()->Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(fake->EachClosedOnce());
    const auto calls = fake->Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::wstring& c) { return c.starts_with(L"QueryDataAvailable") ||
                                                               c.starts_with(L"ReadData"); }),
              0);
}
