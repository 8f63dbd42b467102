/*
 * Sends text to a standard handle and swallows failures. WriteLine adds the line end and goes
 * through Write, which picks between console and byte output on each call.
 */
#include "core/Common/Console.h"

#include <windows.h>

#include <string>

#include "core/Common/Utf.h"

namespace Veltrane::Core::Console {
namespace {

HANDLE HandleOf(Stream stream) noexcept {
    return ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool HasHandle(Stream stream) noexcept {
    const HANDLE h = HandleOf(stream);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

void Write(Stream stream, std::wstring_view text) noexcept {
    try {
        const HANDLE h = HandleOf(stream);
        if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
        DWORD mode = 0;
        // This call succeeds only for a console handle, so its result serves as the test; the mode
        // itself is not used.
        if (::GetConsoleMode(h, &mode)) {
            DWORD written = 0;
            ::WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            return;
        }
        const std::string bytes = WideToUtf8(text);
        std::size_t done = 0;
        // A pipe may take part of the bytes, so the loop goes on from done; a write of zero bytes
        // ends it instead of spinning.
        while (done < bytes.size()) {
            DWORD written = 0;
            if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
                written == 0)
                return;
            done += written;
        }
    } catch (...) {
    }
}

void WriteLine(Stream stream, std::wstring_view text) noexcept {
    try {
        std::wstring line(text);
        line += L"\r\n";
        Write(stream, line);
    } catch (...) {
    }
}

}  // namespace Veltrane::Core::Console
