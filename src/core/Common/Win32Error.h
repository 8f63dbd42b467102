// Turns Win32 and COM failures into the error vocabulary of Errors.h.
//
// ERROR_ACCESS_DENIED becomes AccessDeniedError, ERROR_FILENAME_EXCED_RANGE
// PathTooLongError, every other code IoError. The message is the context,
// ": " and the system's text for the code. Read GetLastError on the line
// right after the failing call: ThrowLastError does that for you.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Veltrane::Core {

[[noreturn]] void ThrowWin32(std::uint32_t code, std::wstring_view context);
[[noreturn]] void ThrowLastError(std::wstring_view context);
// REQUIRES: FAILED(hr).
[[noreturn]] void ThrowHResult(long hr, std::wstring_view context);
inline void ThrowIfFailed(long hr, std::wstring_view context) {
    if (hr < 0) ThrowHResult(hr, context);
}
// The system's message for a Win32 code, without trailing line breaks.
std::wstring SystemMessage(std::uint32_t code);

}  // namespace Veltrane::Core
