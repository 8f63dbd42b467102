// What the JSON parser of this program (nlohmann-json) can hold of a valid
// JSON text.
//
// The parser refuses two things that are valid JSON: a number beyond the
// range of a double ("1e400", a 400-digit integer) and a \u escape of a lone
// surrogate ("\uD800"); and it takes a NUL byte for the end of the text, so
// that what follows one is never looked at. Readers run their text through
// ForParser first, so that a member they skip is skipped whatever valid JSON
// it holds, and a NUL never hides the rest of a line. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace Veltrane::Core::JsonText {

// The text with every number beyond the range of a double replaced by
// "1e39" (its sign kept: a number every reader here refuses, or skips,
// exactly as it would the original, since none of them takes a value that
// large), and every escape of a lone surrogate by "\uFFFD" (as the journal's
// and the settings' writers write a lone surrogate). Nothing else changes;
// text that is not JSON stays as invalid as it was.
std::string ForParser(std::string_view json);
// Whether the text holds a NUL byte: never valid JSON.
bool HoldsNul(std::string_view json) noexcept;

}  // namespace Veltrane::Core::JsonText
