// Base64 text of bytes (the standard alphabet with "=" padding), for byte
// values stored in text files such as a shortcut kept in the journal.
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Base64 {

// Four characters for every three bytes, padded with "=".
std::wstring Encode(std::string_view bytes);
// The bytes of a padded Base64 text; none for anything else (a length that
// is not a multiple of four, a character outside the alphabet, padding
// anywhere but at the end, white space). Bits left over in the last
// character before the padding must be zero.
std::optional<std::string> Decode(std::wstring_view text);

}  // namespace Veltrane::Core::Base64
