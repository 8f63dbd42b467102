// Console output through the standard handles, never the C runtime's
// streams: the handle is looked up at each write, so output still arrives
// after AttachConsole. A real console gets WriteConsoleW; a pipe or file
// gets UTF-8 through WriteFile.
#pragma once

#include <string_view>

namespace Veltrane::Core::Console {

enum class Stream { Output, Error };

// Writes the text and CR LF. Failures are ignored: there is nowhere to report them.
void WriteLine(Stream stream, std::wstring_view text) noexcept;
void Write(Stream stream, std::wstring_view text) noexcept;
// True when the standard handle of the stream is neither null nor invalid.
bool HasHandle(Stream stream) noexcept;

}  // namespace Veltrane::Core::Console
