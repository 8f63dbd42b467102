/*
 * Turns Windows error codes and HRESULTs into the program's exceptions, with the caller's context
 * before the system's message. The last-error and HRESULT forms lead into one switch that picks
 * the exception type by code.
 */
#include "core/Common/Win32Error.h"

#include <windows.h>

#include "core/Common/Errors.h"
#include "core/Common/UniqueResource.h"

namespace Veltrane::Core {

std::wstring SystemMessage(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FormatMessageW allocates the buffer with LocalAlloc; the owner frees it even if copying the
    // text throws.
    UniqueLocalMem owner(buffer);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    // A code without a system text still yields a message, such as "error 12345".
    if (text.empty()) text = L"error " + std::to_wstring(code);
    return text;
}

void ThrowWin32(std::uint32_t code, std::wstring_view context) {
    std::wstring message(context);
    message += L": ";
    message += SystemMessage(code);
    switch (code) {
        case ERROR_ACCESS_DENIED: throw AccessDeniedError(message, code);
        case ERROR_FILENAME_EXCED_RANGE: throw PathTooLongError(message, code);
        default: throw IoError(message, code);
    }
}

void ThrowLastError(std::wstring_view context) {
    ThrowWin32(::GetLastError(), context);
}

void ThrowHResult(long hr, std::wstring_view context) {
    const auto code = static_cast<std::uint32_t>(hr);
    // HRESULTs that wrap a Win32 code are unwrapped: 0x80070005 carries code 5 and raises
    // AccessDeniedError.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) ThrowWin32(HRESULT_CODE(hr), context);
    std::wstring message(context);
    message += L": ";
    message += SystemMessage(code);
    if (hr == E_ACCESSDENIED) throw AccessDeniedError(message, code);
    throw IoError(message, code);
}

}  // namespace Veltrane::Core
