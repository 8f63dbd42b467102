// Numbers written in a culture's number format, for the placeholders of the
// texts ("{0:N0}", "{0:0}"): an empty format, "G", "D[n]" (whole numbers),
// "N[n]" and "F[n]" (letters in either case), and simple digit patterns made
// of "0", "#", one "." and "," with literal text before or after them.
// Rounding is decimal, halves away from zero (0.25 with "F1" gives 0.3);
// a double is first taken at its exact decimal value (digit patterns: at 15
// significant digits). A format outside these raises FormatError.
//
// Pure: only the given NumberFormat is used, never the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Text/Culture.h"

namespace Veltrane::Core::Text {

class NumberText {
public:
    static std::wstring Format(std::int64_t value, std::wstring_view format, const NumberFormat& number);
    static std::wstring Format(std::uint64_t value, std::wstring_view format, const NumberFormat& number);
    static std::wstring Format(double value, std::wstring_view format, const NumberFormat& number);
};

}  // namespace Veltrane::Core::Text
