// UTF-8 <-> UTF-16 conversion. Texts are std::wstring (UTF-16) inside the
// program and at the Windows boundary; files and JSON are UTF-8.
//
// Both directions are total: an invalid UTF-8 sequence and a lone surrogate
// each become U+FFFD, so a damaged input never throws here.
#pragma once

#include <string>
#include <string_view>

namespace Veltrane::Core {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view utf8) noexcept;
// Text bytes whose leading byte-order mark, when there is one, names the
// encoding (UTF-8, UTF-16 or UTF-32, either byte order); without one they are
// UTF-8. The mark is not part of the text; invalid units become U+FFFD.
std::wstring DecodeWithByteOrderMark(std::string_view bytes);
// Whether text bytes that begin like these read as UTF-8: no byte-order mark,
// or the UTF-8 one (EF BB BF), at their start.
bool ReadsAsUtf8(std::string_view leadingBytes) noexcept;

}  // namespace Veltrane::Core
