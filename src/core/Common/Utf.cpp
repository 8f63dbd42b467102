/*
 * Converts between UTF-8 and UTF-16 and decodes marked text in UTF-8, UTF-16 or UTF-32. The
 * decoders turn bytes into code points and pass them to one append step, which writes surrogate
 * pairs and replaces values that are not valid characters. Validation runs the same UTF-8 decoder
 * and looks for its replacement result, so a change to that decoder changes both what is accepted
 * and what is produced. The byte-order mark is tested first, and unmarked bytes are read as UTF-8.
 */
#include "core/Common/Utf.h"

#include <cstdint>

namespace Veltrane::Core {
namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; invalid input yields
// U+FFFD and consumes the longest invalid prefix of at least one byte.
char32_t DecodeOne(std::string_view text, std::size_t& i) noexcept {
    // The caller must ensure that i is inside the text. Every path below moves i forward, which is
    // what ends the callers' loops.
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length;
    char32_t cp;
    char32_t minimum;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return Replacement;
    }
    std::size_t j = i + 1;
    for (int k = 1; k < length; ++k, ++j) {
        if (j >= text.size()) {
            // A sequence cut off by the end of the text gives a single U+FFFD for all its bytes.
            i = j;
            return Replacement;
        }
        const auto b = static_cast<unsigned char>(text[j]);
        if ((b & 0xC0) != 0x80) {
            // The byte that broke the sequence is not consumed, as it may start a character: E2 82
            // 41 gives U+FFFD and then "A".
            i = j;
            return Replacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    // Catches what the lead byte alone cannot show: overlongs such as E0 80 AF (0x2F, below
    // 0x800), surrogates, and F4 90 80 80, which is 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Replacement;
    return cp;
}

void AppendCodePoint(std::wstring& out, char32_t cp) {
    // The UTF-16 and UTF-32 decoders rely on this check to replace lone surrogates and
    // out-of-range values.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = Replacement;
    if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
        const char32_t v = cp - 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(cp));
    }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    // Enough for any input, since no byte yields more than one UTF-16 unit.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) AppendCodePoint(out, DecodeOne(utf8, i));
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = static_cast<char16_t>(wide[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() &&
            static_cast<char16_t>(wide[i + 1]) >= 0xDC00 && static_cast<char16_t>(wide[i + 1]) <= 0xDFFF) {
            // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half
            // is then skipped.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = Replacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three-byte form, six bits in each trailing byte: 0x20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view utf8) noexcept {
    for (std::size_t i = 0; i < utf8.size();) {
        // The start tells a real U+FFFD from a decoding failure: a complete three-byte sequence
        // led by EF is never refused, and a broken one consumes fewer bytes.
        const std::size_t start = i;
        const char32_t cp = DecodeOne(utf8, i);
        // A real U+FFFD in the input is three bytes EF BF BD.
        if (cp == Replacement && !(i - start == 3 && static_cast<unsigned char>(utf8[start]) == 0xEF)) return false;
    }
    return true;
}

namespace {

std::wstring DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::wstring out;
    out.reserve(bytes.size() / 2 + 1);
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        // Needs a whole second unit. A high surrogate without its low half is replaced alone, and
        // the next unit is read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Together with the loop's own step this passes the four bytes of the pair.
                i += 2;
                continue;
            }
        }
        AppendCodePoint(out, u);
    }
    if (i < bytes.size()) out.push_back(static_cast<wchar_t>(Replacement));  // an odd byte at the end
    return out;
}

std::wstring DecodeUtf32(std::string_view bytes, bool bigEndian) {
    std::wstring out;
    out.reserve(bytes.size() / 4 + 1);
    std::size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4) {
        char32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
            // Reads from the most significant byte in either order: little-endian 41 00 00 00 is
            // taken from index 3 down to 0 and gives 0x41.
            const auto b = static_cast<unsigned char>(bytes[i + (bigEndian ? k : 3 - k)]);
            cp = (cp << 8) | b;
        }
        AppendCodePoint(out, cp);
    }
    // One to three leftover bytes give one U+FFFD.
    if (i < bytes.size()) out.push_back(static_cast<wchar_t>(Replacement));
    return out;
}

bool StartsWith(std::string_view bytes, std::string_view mark) noexcept {
    return bytes.size() >= mark.size() && bytes.substr(0, mark.size()) == mark;
}

}  // namespace

bool ReadsAsUtf8(std::string_view bytes) noexcept {
    using namespace std::string_view_literals;
    // The FF FE test also covers the UTF-32 little-endian mark, which begins with those bytes.
    return !StartsWith(bytes, "\x00\x00\xFE\xFF"sv) && !StartsWith(bytes, "\xFF\xFE"sv) &&
           !StartsWith(bytes, "\xFE\xFF"sv);
}

std::wstring DecodeWithByteOrderMark(std::string_view bytes) {
    using namespace std::string_view_literals;
    // UTF-32 LE before UTF-16 LE: its mark begins with the same two bytes.
    if (StartsWith(bytes, "\xFF\xFE\x00\x00"sv)) return DecodeUtf32(bytes.substr(4), false);
    if (StartsWith(bytes, "\x00\x00\xFE\xFF"sv)) return DecodeUtf32(bytes.substr(4), true);
    if (StartsWith(bytes, "\xEF\xBB\xBF"sv)) return Utf8ToWide(bytes.substr(3));
    if (StartsWith(bytes, "\xFF\xFE"sv)) return DecodeUtf16(bytes.substr(2), false);
    if (StartsWith(bytes, "\xFE\xFF"sv)) return DecodeUtf16(bytes.substr(2), true);
    return Utf8ToWide(bytes);
}

}  // namespace Veltrane::Core
