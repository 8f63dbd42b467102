#include "native/Rooms/WinHttpTransport.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Rooms/RoomsPackPins.h"
#include "core/Rooms/WebAddress.h"
#include "core/Threading/ThreadPool.h"

namespace Veltrane::Native::Rooms {
namespace {

using Core::IoError;
using Core::OperationCanceledError;
using Core::Rooms::PackBody;
using Core::Rooms::PackResponse;
using Core::Threading::CancellationRegistration;
using Core::Threading::CancellationToken;
using Core::Threading::Task;
using Core::Threading::TaskCompletionSource;

[[noreturn]] void Fail(std::wstring_view what, DWORD code) {
    throw IoError(L"winhttp " + std::wstring(what) + L": " + std::to_wstring(code), code);
}

[[noreturn]] void Cancelled() { throw OperationCanceledError(L"The operation was canceled."); }

// One WinHTTP handle that is closed exactly once, whoever closes it first,
// and is never handed to a call after that.
class Handle {
public:
    void Set(HINTERNET value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }
    // Runs the call with the handle unless it is gone; false when it is.
    template <typename F>
    bool Use(F&& call) {
        HINTERNET value = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !value_) return false;
            value = value_;
        }
        call(value);
        return true;
    }
    void Close(const WinHttpApi& api) noexcept {
        HINTERNET value = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            value = value_;
        }
        if (value) api.CloseHandle(value);
    }

private:
    std::mutex mutex_;
    HINTERNET value_ = nullptr;
    bool closed_ = false;
};

// The three handles of one request, shared by the request, its body, the
// cancellation callbacks and calls still running after their caller left.
struct RequestHandles {
    explicit RequestHandles(std::shared_ptr<const WinHttpApi> a) : api(std::move(a)) {}

    std::shared_ptr<const WinHttpApi> api;
    Handle session;
    Handle connection;
    Handle request;
    std::atomic<int> closed{0};

    // Request first, then connection, then session; only the first call does anything.
    void CloseAll() noexcept {
        if (closed.exchange(1) != 0) return;
        request.Close(*api);
        connection.Close(*api);
        session.Close(*api);
    }
};

// One WinHTTP call with the thread's last error cleared before and saved after it.
template <typename F>
auto Call(DWORD& lastError, F&& call) {
    ::SetLastError(0);
    auto result = call();
    lastError = ::GetLastError();
    return result;
}

// Runs the work on the thread pool as a task that ends with the work's
// outcome, or as cancelled as soon as one of the tokens fires: closing the
// handles does not end a blocked WinHTTP call everywhere (Wine), and nobody
// should wait for it. A value the work gives after that goes to late.
template <typename T, typename F>
Task<T> UntilCancelled(F work, const std::vector<CancellationToken>& tokens, std::function<void(const T&)> late) {
    TaskCompletionSource<T> source;
    for (const auto& token : tokens) {
        if (token.IsCancellationRequested()) {
            source.TrySetCancelled();
            return source.GetTask();
        }
    }
    auto registrations = std::make_shared<std::vector<CancellationRegistration>>();
    for (const auto& token : tokens) registrations->push_back(token.Register([source] { source.TrySetCancelled(); }));
    Core::Threading::ThreadPool::Queue([source, work = std::move(work), registrations, late]() mutable {
        try {
            T value = work();
            if (!source.TrySetResult(value) && late) late(value);
        } catch (const OperationCanceledError&) {
            source.TrySetCancelled();
        } catch (...) {
            source.TrySetError(std::current_exception());
        }
        registrations->clear();
    });
    return source.GetTask();
}

class Body final : public PackBody {
public:
    Body(std::shared_ptr<RequestHandles> handles, CancellationToken token)
        : handles_(std::move(handles)), token_(std::move(token)) {
        registration_ = token_.Register([handles = handles_] { handles->CloseAll(); });
    }
    ~Body() override { Dispose(); }

    std::size_t Read(char* buffer, std::size_t count) override {
        if (token_.IsCancellationRequested()) Cancelled();
        if (count == 0 || handles_->closed.load() != 0) return 0;
        // Waits until some of the body has come (or its end); then only that much is read.
        DWORD available = 0;
        if (!Step([&](HINTERNET request, DWORD& error) {
                return Call(error, [&] { return handles_->api->QueryDataAvailable(request, &available); });
            }))
            return 0;
        const std::size_t wanted = std::clamp<std::size_t>(available, 1, count);
        const DWORD toRead = static_cast<DWORD>(std::min<std::size_t>(wanted, std::numeric_limits<DWORD>::max()));
        DWORD read = 0;
        if (!Step([&](HINTERNET request, DWORD& error) {
                return Call(error, [&] { return handles_->api->ReadData(request, buffer, toRead, &read); });
            }))
            return 0;
        return read;
    }

    void Dispose() noexcept override {
        registration_.Dispose();
        handles_->CloseAll();
    }

    Task<std::size_t> ReadAsync(std::shared_ptr<std::vector<char>> buffer, CancellationToken token) override {
        auto self = std::static_pointer_cast<Body>(shared_from_this());
        return UntilCancelled<std::size_t>([self, buffer] { return self->Read(buffer->data(), buffer->size()); },
                                           {token, token_}, {});
    }

private:
    // One call on the request handle; false when the handle is already gone.
    template <typename F>
    bool Step(F&& call) {
        BOOL ok = FALSE;
        DWORD error = 0;
        const bool called = handles_->request.Use([&](HINTERNET request) { ok = call(request, error); });
        // A call that returns after the cancellation (Wine does not interrupt it) says nothing of the body.
        if (token_.IsCancellationRequested()) Cancelled();
        if (!called) return false;
        if (!ok) Fail(L"read", error);
        return true;
    }

    std::shared_ptr<RequestHandles> handles_;
    CancellationToken token_;
    CancellationRegistration registration_;
};

std::optional<DWORD> QueryNumber(RequestHandles& handles, DWORD level, DWORD& error) {
    DWORD value = 0;
    DWORD length = sizeof value;
    BOOL ok = FALSE;
    handles.request.Use([&](HINTERNET request) {
        ok = Call(error, [&] {
            return handles.api->QueryHeaders(request, level | WinHttpTransport::QueryFlagNumber,
                                             WINHTTP_HEADER_NAME_BY_INDEX, &value, &length, WINHTTP_NO_HEADER_INDEX);
        });
    });
    if (!ok) return std::nullopt;
    return value;
}

// A header's text (a named one through the custom level), up to 256 UTF-16 units; none when absent or longer.
std::optional<std::wstring> QueryText(RequestHandles& handles, DWORD level, const wchar_t* name) {
    wchar_t buffer[WinHttpTransport::StringBufferBytes / sizeof(wchar_t)] = {};
    DWORD length = WinHttpTransport::StringBufferBytes;
    BOOL ok = FALSE;
    DWORD error = 0;
    handles.request.Use([&](HINTERNET request) {
        ok = Call(error, [&] {
            return handles.api->QueryHeaders(request, level, name ? name : WINHTTP_HEADER_NAME_BY_INDEX, buffer,
                                             &length, WINHTTP_NO_HEADER_INDEX);
        });
    });
    if (!ok) return std::nullopt;
    return std::wstring(buffer, std::min<std::size_t>(length / sizeof(wchar_t), std::size(buffer)));
}

}  // namespace

WinHttpApi WinHttpApi::Native() {
    WinHttpApi api;
    api.Open = &::WinHttpOpen;
    api.SetTimeouts = &::WinHttpSetTimeouts;
    api.Connect = &::WinHttpConnect;
    api.OpenRequest = &::WinHttpOpenRequest;
    api.AddRequestHeaders = &::WinHttpAddRequestHeaders;
    api.SendRequest = &::WinHttpSendRequest;
    api.ReceiveResponse = &::WinHttpReceiveResponse;
    api.QueryHeaders = &::WinHttpQueryHeaders;
    api.QueryDataAvailable = &::WinHttpQueryDataAvailable;
    api.ReadData = &::WinHttpReadData;
    api.CloseHandle = &::WinHttpCloseHandle;
    return api;
}

Core::Threading::Task<std::shared_ptr<PackResponse>> WinHttpTransport::GetAsync(const std::wstring& address,
                                                                                std::int64_t offset,
                                                                                CancellationToken token) {
    // The task keeps the call table alive, also when its caller stopped waiting; a response that
    // comes after the cancellation is disposed at once.
    return UntilCancelled<std::shared_ptr<PackResponse>>(
        [transport = WinHttpTransport(*this), address, offset, token] { return transport.Get(address, offset, token); },
        {token}, [](const std::shared_ptr<PackResponse>& late) {
            if (late) late->Dispose();
        });
}

std::shared_ptr<PackResponse> WinHttpTransport::Get(const std::wstring& address, std::int64_t offset,
                                                    const CancellationToken& token) const {
    if (token.IsCancellationRequested()) Cancelled();
    const auto uri = Core::Rooms::WebAddress::TryParse(address);
    if (!uri || !uri->IsHttp()) throw IoError(L"bad url");

    const auto handles = std::make_shared<RequestHandles>(api_);
    const WinHttpApi& api = *api_;
    CancellationRegistration registration;
    bool handedOver = false;
    struct Leave {
        CancellationRegistration& registration;
        RequestHandles& handles;
        bool& handedOver;
        ~Leave() {
            registration.Dispose();
            if (!handedOver) handles.CloseAll();
        }
    } leave{registration, *handles, handedOver};

    DWORD error = 0;
    const HINTERNET session = Call(error, [&] {
        return api.Open(UserAgent.data(), AutomaticProxy, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    });
    if (!session) Fail(L"open", error);
    handles->session.Set(session);
    Call(error, [&] { return api.SetTimeouts(session, TimeoutMs, TimeoutMs, TimeoutMs, TimeoutMs); });

    const HINTERNET connection = Call(error, [&] { return api.Connect(session, uri->Host.c_str(), uri->Port, 0); });
    if (!connection) Fail(L"connect", error);
    handles->connection.Set(connection);

    const HINTERNET request = Call(error, [&] {
        return api.OpenRequest(connection, L"GET", uri->PathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, uri->IsHttps() ? SecureFlag : 0);
    });
    if (!request) Fail(L"request", error);
    handles->request.Set(request);

    if (offset >= 1) {
        const std::wstring range = L"Range: bytes=" + std::to_wstring(offset) + L"-";
        const BOOL added = Call(error, [&] {
            return api.AddRequestHeaders(request, range.c_str(), static_cast<DWORD>(-1), AddOrReplace);
        });
        if (!added) Fail(L"range", error);
    }

    // While the request is under way a cancellation closes its handle, which ends a blocked send or receive.
    registration = token.Register([handles] { handles->request.Close(*handles->api); });

    const auto step = [&](std::wstring_view what, const auto& call) {
        BOOL ok = FALSE;
        const bool called = handles->request.Use([&](HINTERNET h) { ok = Call(error, [&] { return call(h); }); });
        if (token.IsCancellationRequested()) Cancelled();
        if (!called || !ok) Fail(what, called ? error : ERROR_INVALID_HANDLE);
    };
    step(L"send", [&](HINTERNET h) {
        return api.SendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    });
    step(L"send", [&](HINTERNET h) { return api.ReceiveResponse(h, nullptr); });

    const auto status = QueryNumber(*handles, QueryStatusCode, error);
    if (token.IsCancellationRequested()) Cancelled();
    if (!status) Fail(L"header " + std::to_wstring(QueryStatusCode), error);
    // Read as text: a number query of a length past 32 bits gives a wrong value on some platforms.
    std::optional<std::int64_t> length;
    if (const auto text = QueryText(*handles, QueryContentLength, nullptr)) length = ParseContentLength(*text);
    std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> range;
    if (*status == 206) {
        if (const auto text = QueryText(*handles, QueryCustom, L"Content-Range")) range = ParseContentRange(*text);
    }
    if (token.IsCancellationRequested()) Cancelled();

    auto body = std::make_shared<Body>(handles, token);
    handedOver = true;
    return std::make_shared<PackResponse>(std::move(body), static_cast<std::int32_t>(*status), length, range.first,
                                          range.second);
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> WinHttpTransport::ParseContentRange(
    std::wstring_view text) {
    if (text.size() <= 5 || !Core::Strings::EqualsIgnoreCase(text.substr(0, 5), L"bytes") || text[5] != L' ')
        return {};
    const std::wstring_view rest = text.substr(6);
    const std::size_t dash = rest.find(L'-');
    const std::size_t slash = rest.find(L'/');
    if (dash == std::wstring_view::npos || dash == 0 || slash == std::wstring_view::npos || slash < dash) return {};
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    return {Core::Rooms::RoomsPackText::Digits(rest.substr(0, dash), max),
            Core::Rooms::RoomsPackText::Digits(rest.substr(slash + 1), max)};
}

std::optional<std::int64_t> WinHttpTransport::ParseContentLength(std::wstring_view text) {
    const auto value = Core::Rooms::RoomsPackText::Digits(text, std::numeric_limits<std::int64_t>::max());
    if (!value || *value > 0xFFFFFFFFLL) return std::nullopt;
    return value;
}

}  // namespace Veltrane::Native::Rooms
