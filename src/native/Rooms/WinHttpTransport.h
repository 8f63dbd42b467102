// The voice rooms download's transport over WinHTTP in its synchronous
// mode: one GET per call with a session, a connection and a request of its
// own, from a byte offset (a Range request) or from the start.
//
// Every blocking call runs on a thread-pool thread. Cancelling the token
// closes the request's handles from the cancelling thread, which on Windows
// makes a blocked send, receive or read fail at once; where the platform
// does not interrupt the call (Wine), the call ends at WinHTTP's own time-out
// or when the server closes, and the token is checked again after every
// call returns, so a cancelled read never counts as the end of a body. Each
// handle is closed exactly once, and no call is made on a handle after it
// was closed (handle values are reused). The calls go through a table of
// functions, the real ones by default, so tests can stand in for WinHTTP.
//
// A body read first asks how much has arrived and reads only that (at
// least one byte, so the end of the body still shows as a read of 0): a
// synchronous read of a whole buffer can wait until the buffer is full
// (Wine), which on a slow link outlasts the download's stall limit while
// the bytes flow.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/Rooms/IPackTransport.h"

namespace Veltrane::Native::Rooms {

// The WinHTTP calls of the transport, with the real functions' signatures.
struct WinHttpApi {
    static WinHttpApi Native();

    std::function<HINTERNET(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags)> Open;
    std::function<BOOL(HINTERNET, int resolve, int connect, int send, int receive)> SetTimeouts;
    std::function<HINTERNET(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved)> Connect;
    std::function<HINTERNET(HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
                            LPCWSTR* acceptTypes, DWORD flags)>
        OpenRequest;
    std::function<BOOL(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers)> AddRequestHeaders;
    std::function<BOOL(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength,
                       DWORD totalLength, DWORD_PTR context)>
        SendRequest;
    std::function<BOOL(HINTERNET request, LPVOID reserved)> ReceiveResponse;
    std::function<BOOL(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                       LPDWORD index)>
        QueryHeaders;
    std::function<BOOL(HINTERNET request, LPDWORD available)> QueryDataAvailable;
    std::function<BOOL(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read)> ReadData;
    std::function<BOOL(HINTERNET handle)> CloseHandle;
};

class WinHttpTransport final : public Core::Rooms::IPackTransport {
public:
    static constexpr std::wstring_view UserAgent = L"Kestrin";
    static constexpr int TimeoutMs = 30000;
    static constexpr DWORD AutomaticProxy = 4;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
    static constexpr DWORD QueryStatusCode = 19;
    static constexpr DWORD QueryContentLength = 5;
    static constexpr DWORD QueryCustom = 0xFFFF;
    static constexpr DWORD QueryFlagNumber = 0x20000000;
    static constexpr DWORD AddOrReplace = 0xA0000000;  // WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE
    static constexpr DWORD SecureFlag = 0x00800000;
    static constexpr DWORD StringBufferBytes = 512;

    WinHttpTransport() : WinHttpTransport(WinHttpApi::Native()) {}
    explicit WinHttpTransport(WinHttpApi api) : api_(std::make_shared<const WinHttpApi>(std::move(api))) {}

    // Get on the thread pool; cancelled without running when the token already is.
    Core::Threading::Task<std::shared_ptr<Core::Rooms::PackResponse>> GetAsync(
        const std::wstring& address, std::int64_t offset, Core::Threading::CancellationToken token) override;
    // The blocking request. IoError "bad url" for an address that is not an
    // absolute http or https one, before any WinHTTP call; IoError
    // "winhttp <step>: <code>" for a failed call; OperationCanceledError once
    // the token fired.
    std::shared_ptr<Core::Rooms::PackResponse> Get(const std::wstring& address, std::int64_t offset,
                                                   const Core::Threading::CancellationToken& token) const;

    // "bytes <start>-<end>/<total>": the start and the total, each none when
    // it does not read as ASCII digits ("*" for the total).
    static std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> ParseContentRange(
        std::wstring_view text);
    // A Content-Length value: ASCII digits only, at most 0xFFFFFFFF.
    static std::optional<std::int64_t> ParseContentLength(std::wstring_view text);

private:
    std::shared_ptr<const WinHttpApi> api_;
};

}  // namespace Veltrane::Native::Rooms
