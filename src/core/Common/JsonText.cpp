/*
 * Rewrites JSON text in one pass from left to right, copying it except for the numbers and escapes
 * that the parser would refuse. The pass tracks only whether it is inside a string, since digits
 * there are plain text and escapes count only there. It does not validate: what the number and
 * escape scanners do not recognize is copied as it stands.
 */
#include "core/Common/JsonText.h"

#include <cmath>
#include <cstdlib>

namespace Veltrane::Core::JsonText {
namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsHex(char c) noexcept { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the JSON number at the start of the text, 0 when none is there:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
std::size_t NumberLength(std::string_view t) noexcept {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && IsDigit(t[i])) ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return 0;
    // The point is taken only with a digit after it, so "1.x" has length 1.
    if (i + 1 < t.size() && t[i] == '.' && IsDigit(t[i + 1])) {
        ++i;
        digits();
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        // A separate index looks ahead, so an exponent without digits is left out: "12e+" has
        // length 2.
        std::size_t e = i + 1;
        if (e < t.size() && (t[e] == '+' || t[e] == '-')) ++e;
        if (e < t.size() && IsDigit(t[e])) {
            i = e;
            digits();
        }
    }
    return i;
}

// The code unit of a \uXXXX escape at the start of the text, or -1.
long EscapedUnit(std::string_view t) noexcept {
    if (t.size() < 6 || t[0] != '\\' || t[1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        if (!IsHex(t[k])) return -1;
        const char c = t[k];
        // Setting bit 0x20 turns A-F into a-f, so one subtraction serves both cases: 'D' gives 13.
        unit = unit * 16 + (IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
}

bool IsHigh(long unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(long unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool HoldsNul(std::string_view json) noexcept { return json.find('\0') != std::string_view::npos; }

std::string ForParser(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                const long unit = EscapedUnit(text.substr(i));
                // A high unit proves that six characters are there, so i + 6 is within the text. A
                // full pair is copied whole; taken singly, its halves would both be replaced.
                if (IsHigh(unit) && IsLow(EscapedUnit(text.substr(i + 6)))) {
                    out += text.substr(i, 12);
                    i += 12;
                } else if (IsHigh(unit) || IsLow(unit)) {
                    out += "\\uFFFD";
                    i += 6;
                } else {
                    // Any other escape, also a malformed one, is the parser's to judge.
                    out += text.substr(i, std::min<std::size_t>(2, text.size() - i));
                    i += 2;
                }
                continue;
            }
            if (c == '"') inString = false;
            out.push_back(c);
            ++i;
        } else if (c == '-' || IsDigit(c)) {
            const std::size_t length = NumberLength(text.substr(i));
            if (length == 0) {
                out.push_back(c);
                ++i;
                continue;
            }
            // strtod needs a terminated string, which a view into the text is not.
            const std::string number(text.substr(i, length));
            if (std::isinf(std::strtod(number.c_str(), nullptr)))
                out += c == '-' ? "-1e39" : "1e39";
            else
                out += number;
            i += length;
        } else {
            if (c == '"') inString = true;
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace Veltrane::Core::JsonText
