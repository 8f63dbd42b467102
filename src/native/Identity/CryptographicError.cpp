/*
 * Turns platform result codes into the text and the exception that the identity code reports:
 * CodeHex renders the number, CodeMessage puts it behind the context and the system's text, and
 * ThrowCrypto throws both together.
 */
#include "native/Identity/CryptographicError.h"

#include <windows.h>

#include "core/Common/Hex.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Native::Identity {

std::wstring CodeHex(std::int32_t code) {
    const auto value = static_cast<std::uint32_t>(code);
    // Highest byte first, so 0x8007007F is encoded as 80, 07, 00, 7F whatever the byte order of
    // the machine.
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return Core::Hex::Encode(std::string_view(bytes, 4));
}

std::wstring CodeMessage(std::wstring_view context, std::int32_t code) {
    return std::wstring(context) + L": " + Core::SystemMessage(static_cast<std::uint32_t>(code)) + L" (0x" +
           CodeHex(code) + L")";
}

void ThrowCrypto(std::int32_t code, std::wstring_view context) { throw CryptographicError(code, CodeMessage(context, code)); }

std::int32_t LastErrorCode() noexcept {
    // Must run before another call can overwrite the thread's error.
    const DWORD error = ::GetLastError();
    if (error == 0) return static_cast<std::int32_t>(E_FAIL);
    // Some calls report an HRESULT through the last error.
    if (error & 0x80000000u) return static_cast<std::int32_t>(error);
    // A plain code gets the Win32 facility: 127 (0x7F) becomes 0x8007007F.
    return static_cast<std::int32_t>(HRESULT_FROM_WIN32(error));
}

}  // namespace Veltrane::Native::Identity
