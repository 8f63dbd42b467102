// Hexadecimal text of bytes, for digests and stored byte values.
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Hex {

enum class Case { Upper, Lower };

// One hexadecimal digit: 0-9, a-f or A-F.
bool IsDigit(wchar_t c) noexcept;
// Two digits per byte, no separators.
std::wstring Encode(std::string_view bytes, Case letters = Case::Upper);
// The bytes of an even number of hexadecimal digits in either letter case;
// none for anything else (odd length, a sign, white space, other letters).
std::optional<std::string> Decode(std::wstring_view digits);

}  // namespace Veltrane::Core::Hex
