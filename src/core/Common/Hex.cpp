/*
 * Converts bytes to hex digits and back through one digit table per letter case and one digit
 * reader, which also decides what counts as a digit.
 */
#include "core/Common/Hex.h"

namespace Veltrane::Core::Hex {
namespace {

int DigitValue(wchar_t c) noexcept {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

bool IsDigit(wchar_t c) noexcept { return DigitValue(c) >= 0; }

std::wstring Encode(std::string_view bytes, Case letters) {
    const wchar_t* digits = letters == Case::Upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, 0xE9 would be negative and index before the table; as unsigned it
        // gives 14 and 9, "E9".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<std::string> Decode(std::wstring_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = DigitValue(digits[i]), lo = DigitValue(digits[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "7f" gives 7 * 16 + 15 = 127. Empty input skips the loop and yields an empty string, not
        // none.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace Veltrane::Core::Hex
