/*
 * Converts registry data from text to numbers or bytes, and throws on malformed text instead of
 * using part of it.
 */
#include "core/Tweaks/RegValue.h"

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"

namespace Veltrane::Core::Tweaks {

std::wstring RegValue::ToString() const { return L"RegValue { Type = " + NameOf(Type) + L", Data = " + Data + L" }"; }

std::uint64_t ParseUnsignedDecimal(std::wstring_view text, std::uint64_t max) {
    if (text.empty()) throw FormatError(L"not an unsigned decimal number: an empty text");
    std::uint64_t value = 0;
    bool overflow = false;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') throw FormatError(L"not an unsigned decimal number: " + std::wstring(text));
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        // Tested before multiplying, so the sum cannot wrap even at the 64-bit maximum; max must
        // be at least 9. With max 255 and value 25, digit 5 passes (25 > 25 is false) and digit 6
        // overflows (25 > 24). The scan goes on after an overflow so that a later non-digit still
        // gives FormatError.
        if (value > (max - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (overflow) throw OverflowError(L"too large for its width: " + std::wstring(text));
    return value;
}

std::string ParseHexBytes(std::wstring_view text) {
    auto bytes = Hex::Decode(text);
    if (!bytes) throw FormatError(L"not hexadecimal digit pairs: " + std::wstring(text));
    return std::move(*bytes);
}

}  // namespace Veltrane::Core::Tweaks
