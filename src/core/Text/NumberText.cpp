/*
 * Writes integers and doubles as text by a standard format letter or a digit pattern, with the
 * separators and sign of the given NumberFormat. Each finite value first becomes a Decimal, a
 * string of digits with a scale, so rounding and layout work on decimal digits and not on binary
 * fractions. ParseStandard picks the path: General, Fixed or plain digits for a letter, Pattern
 * for the rest. Rounding must come before the digits are laid out and before Signed, since it can
 * change the scale and turn a value into zero.
 */
#include "core/Text/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/Common/Errors.h"

namespace Veltrane::Core::Text {
namespace {

// A decimal number 0.d1d2d3... x 10^Scale; no trailing zero digits, and no
// digits at all for zero.
struct Decimal {
    // 1234.5 is held as Digits "12345" with Scale 4, and 0.05 as "5" with Scale -1. Digits holds
    // the characters '0' to '9', not their numeric values.
    bool Negative = false;
    std::string Digits;
    int Scale = 0;

    bool IsZero() const noexcept { return Digits.empty(); }
};

// Trailing zeros go without touching Scale, while each leading zero lowers it by one: "0050" with
// Scale 4 becomes "5" with Scale 2, still 50. The other helpers rely on this form, and IsZero
// works only with it.
void Normalize(Decimal& d) {
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
    std::size_t lead = 0;
    while (lead < d.Digits.size() && d.Digits[lead] == '0') ++lead;
    d.Digits.erase(0, lead);
    d.Scale -= static_cast<int>(lead);
    if (d.Digits.empty()) d.Scale = 0;
}

Decimal FromMagnitude(bool negative, std::uint64_t magnitude) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    Decimal d{negative, std::string(buffer, result.ptr), 0};
    // Taken before Normalize drops trailing zeros: 1500 becomes "15" but must keep Scale 4.
    d.Scale = static_cast<int>(d.Digits.size());
    Normalize(d);
    return d;
}

// Parses "d.ddde+XX" as written by to_chars in scientific form.
Decimal FromScientific(bool negative, std::string_view text) {
    Decimal d;
    d.Negative = negative;
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') d.Digits.push_back(c);
    int exponent = 0;
    // from_chars does not accept a leading plus, so it is skipped; a minus is left for it to read.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    // The written form has one digit before the point and Decimal has none, hence the extra one:
    // "1.25e+03" gives "125" with Scale 4.
    d.Scale = exponent + 1;
    Normalize(d);
    return d;
}

// precision: significant digits, or none for the exact value.
Decimal FromDouble(double value, std::optional<int> precision) {
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (magnitude == 0) return Decimal{};
    // 767 significant digits hold every double exactly.
    static constexpr int ExactDigits = 770;
    // The extra 16 leave room for the first digit, the point and the exponent. to_chars counts
    // precision after the point, so a wish for 15 significant digits is passed as 14.
    std::string buffer(ExactDigits + 16, '\0');
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific,
                                precision ? *precision - 1 : ExactDigits);
    return FromScientific(negative, std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())));
}

// Uses the fewest digits that still read back as the same double, so 0.1 gives the single digit
// "1" and not its long binary expansion.
Decimal Shortest(double value) {
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (magnitude == 0) return Decimal{};
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    return FromScientific(negative, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

// Keeps `decimals` digits after the point, halves away from zero.
void RoundTo(Decimal& d, int decimals) {
    // The number of leading digits that survive. It may be zero or negative for small values, and
    // the wide type keeps the sum from overflowing.
    const long long keep = static_cast<long long>(d.Scale) + decimals;
    if (keep >= static_cast<long long>(d.Digits.size())) return;
    // The first dropped position lies before the first stored digit and so is a zero, which rounds
    // down: 0.004 to one decimal is 0. When keep is exactly 0 the first digit still decides, so
    // 0.06 becomes 0.1.
    if (keep < 0) {
        d.Digits.clear();
        Normalize(d);
        return;
    }
    const bool up = d.Digits[static_cast<std::size_t>(keep)] >= '5';
    d.Digits.resize(static_cast<std::size_t>(keep));
    if (up) {
        // Carries through trailing nines. 9.996 to two decimals keeps "999", turns it into "000",
        // gains a leading 1 and a higher Scale, and ends as 10.
        std::size_t i = d.Digits.size();
        while (i > 0 && d.Digits[i - 1] == '9') d.Digits[--i] = '0';
        if (i == 0) {
            d.Digits.insert(d.Digits.begin(), '1');
            ++d.Scale;
        } else {
            ++d.Digits[i - 1];
        }
    }
    Normalize(d);
}

// Positions outside the stored digits read as zero. This restores the zeros Normalize removed and
// supplies those between the point and the first digit of a small number.
char DigitAt(const Decimal& d, long long position) {
    return position >= 0 && position < static_cast<long long>(d.Digits.size())
               ? d.Digits[static_cast<std::size_t>(position)]
               : '0';
}

// A value below 1 yields no digits of its own, so the minimum decides between "0.5" (1) and ".5"
// (0).
std::wstring IntegerDigits(const Decimal& d, int minimum) {
    std::wstring out;
    for (int i = 0; i < d.Scale; ++i) out.push_back(static_cast<wchar_t>(DigitAt(d, i)));
    if (static_cast<int>(out.size()) < minimum) out.insert(0, static_cast<std::size_t>(minimum) - out.size(), L'0');
    return out;
}

std::wstring Grouped(const std::wstring& digits, const NumberFormat& number) {
    if (number.GroupSizes.empty() || number.GroupSeparator.empty()) return digits;
    std::wstring out;
    std::size_t end = digits.size();
    std::size_t sizeIndex = 0;
    std::size_t size = static_cast<std::size_t>(number.GroupSizes[0]);
    std::vector<std::wstring> groups;
    while (end > 0) {
        // A size of 0 ends the grouping, and a size that covers the remaining digits takes them
        // without a leading separator. "1234567" gives 1,234,567 with sizes {3} and 1234,567 with
        // {3, 0}.
        if (size == 0 || size >= end) {
            groups.push_back(digits.substr(0, end));
            break;
        }
        groups.push_back(digits.substr(end - size, size));
        end -= size;
        // Moves on until the last size, which then repeats: {3, 2} writes 12345678 as 1,23,45,678.
        if (sizeIndex + 1 < number.GroupSizes.size()) size = static_cast<std::size_t>(number.GroupSizes[++sizeIndex]);
    }
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        if (!out.empty()) out += number.GroupSeparator;
        out += *it;
    }
    return out;
}

// Starts at position Scale, the first digit after the point. For 0.05 that is -1, so two digits
// come out as "05".
std::wstring Fraction(const Decimal& d, int count) {
    std::wstring out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<wchar_t>(DigitAt(d, static_cast<long long>(d.Scale) + i)));
    return out;
}

// The zero test drops the sign of a value that was rounded away: -0.004 under "N2" is "0.00".
std::wstring Signed(const Decimal& d, std::wstring body, const NumberFormat& number) {
    return d.Negative && !d.IsZero() ? number.NegativeSign + body : body;
}

[[noreturn]] void BadFormat(std::wstring_view format) {
    throw FormatError(L"Format specifier was invalid: " + std::wstring(format));
}

struct Standard {
    wchar_t Letter = 0;  // upper case; 0 for none
    std::optional<int> Precision;
};

// "N2" -> {'N', 2}; none when the format is not a standard one.
std::optional<Standard> ParseStandard(std::wstring_view format) {
    // An empty format is a valid standard one with Letter 0, unlike none, which sends the caller
    // to Pattern.
    if (format.empty()) return Standard{};
    wchar_t letter = format[0];
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    if (letter < L'A' || letter > L'Z') return std::nullopt;
    Standard standard{letter, std::nullopt};
    if (format.size() > 1) {
        int precision = 0;
        for (wchar_t c : format.substr(1)) {
            // One character that is not a digit makes the whole text a pattern: "N0" is a standard
            // format, but "N0.0" writes 5 as "N5.0".
            if (c < L'0' || c > L'9') return std::nullopt;
            precision = precision * 10 + (c - L'0');
            if (precision > 999) return std::nullopt;
        }
        standard.Precision = precision;
    }
    return standard;
}

// fraction: a double, whose general form turns to scientific far from 1
// ("1E+15"); whole numbers always keep all their digits.
std::wstring General(const Decimal& d, bool fraction, const NumberFormat& number) {
    if (d.IsZero()) return L"0";
    // Scale is one more than the exponent, so 1E+15 has Scale 16 and turns scientific, while
    // 0.0001 has Scale -3 and is still written out. The next smaller power becomes "1E-05", with
    // at least two exponent digits.
    if (fraction && (d.Scale > 15 || d.Scale < -3)) {
        std::wstring body(1, static_cast<wchar_t>(d.Digits[0]));
        if (d.Digits.size() > 1) {
            body += number.DecimalSeparator;
            for (std::size_t i = 1; i < d.Digits.size(); ++i) body.push_back(static_cast<wchar_t>(d.Digits[i]));
        }
        const int exponent = d.Scale - 1;
        std::wstring digits = std::to_wstring(exponent < 0 ? -exponent : exponent);
        if (digits.size() < 2) digits.insert(0, 1, L'0');
        body += (exponent < 0 ? L"E-" : L"E+") + digits;
        return Signed(d, body, number);
    }
    std::wstring body = IntegerDigits(d, 1);
    // Zero or negative for whole numbers, such as 1500 with two digits and Scale 4; then no
    // separator is written.
    const int decimals = static_cast<int>(d.Digits.size()) - d.Scale;
    if (decimals > 0) body += number.DecimalSeparator + Fraction(d, decimals);
    return Signed(d, body, number);
}

std::wstring Fixed(Decimal d, int decimals, bool grouping, const NumberFormat& number) {
    RoundTo(d, decimals);
    std::wstring body = IntegerDigits(d, 1);
    // Only the whole part is grouped, so this must happen before the fraction is added.
    if (grouping) body = Grouped(body, number);
    if (decimals > 0) body += number.DecimalSeparator + Fraction(d, decimals);
    return Signed(d, body, number);
}

// A digit pattern such as "0", "#,##0.0" or "0.#", with literal text around it.
std::wstring Pattern(Decimal d, std::wstring_view format, const NumberFormat& number) {
    // The core runs from the first to the last placeholder, point or comma, and the rest is
    // literal. A point or comma in trailing text therefore stretches the core: "0 sq." is refused
    // because of the letters and the space now inside it.
    const std::size_t first = format.find_first_of(L"0#.,");
    const std::size_t last = format.find_last_of(L"0#.,");
    if (first == std::wstring_view::npos) BadFormat(format);
    const std::wstring_view prefix = format.substr(0, first);
    const std::wstring_view core = format.substr(first, last - first + 1);
    const std::wstring_view suffix = format.substr(last + 1);
    // These characters are refused instead of copied, even inside a word: the "e" in "0 free"
    // raises FormatError.
    for (std::wstring_view literal : {prefix, suffix})
        if (literal.find_first_of(L"%\u2030;Ee\\'\"{}") != std::wstring_view::npos) BadFormat(format);

    const std::size_t point = core.find(L'.');
    const std::wstring_view whole = core.substr(0, point);
    const std::wstring_view fraction = point == std::wstring_view::npos ? std::wstring_view() : core.substr(point + 1);
    // Each '0' demands a digit while '#' demands none, so "#" writes zero as empty text. A comma
    // turns grouping on only after a digit placeholder, wherever it stands from there on.
    int minimumWhole = 0;
    bool grouping = false;
    bool seenDigit = false;
    for (wchar_t c : whole) {
        if (c == L'0') ++minimumWhole;
        if (c == L'0' || c == L'#') seenDigit = true;
        else if (c == L',') grouping = grouping || seenDigit;
        else BadFormat(format);
    }
    // A '0' also makes the '#' places before it required: "0.#0" always writes two decimals.
    int minimumFraction = 0;
    int maximumFraction = 0;
    for (wchar_t c : fraction) {
        if (c == L'0') minimumFraction = ++maximumFraction;
        else if (c == L'#') ++maximumFraction;
        else BadFormat(format);
    }
    RoundTo(d, maximumFraction);
    std::wstring body = IntegerDigits(d, minimumWhole);
    if (grouping) body = Grouped(body, number);
    // Writes the digits left after rounding but no fewer than required: under "0.0#", 2 gives
    // "2.0" and 1.234 gives "1.23".
    int decimals = std::max(minimumFraction, static_cast<int>(d.Digits.size()) - d.Scale);
    decimals = std::min(decimals, maximumFraction);
    if (decimals > 0) body += number.DecimalSeparator + Fraction(d, decimals);
    // The sign goes between the prefix and the digits: -5 under "(0)" is "(-5)".
    return std::wstring(prefix) + Signed(d, body, number) + std::wstring(suffix);
}

std::wstring FormatWhole(const Decimal& d, std::wstring_view format, const NumberFormat& number) {
    const std::optional<Standard> standard = ParseStandard(format);
    if (!standard) return Pattern(d, format, number);
    switch (standard->Letter) {
        case 0:
        case L'G': return General(d, false, number);
        // The precision is a minimum number of digits and leaves out the sign: -5 under "D3" is
        // "-005".
        case L'D': return Signed(d, IntegerDigits(d, standard->Precision.value_or(1)), number);
        case L'N': return Fixed(d, standard->Precision.value_or(number.DecimalDigits), true, number);
        case L'F': return Fixed(d, standard->Precision.value_or(number.DecimalDigits), false, number);
        default: BadFormat(format);
    }
}

}  // namespace

std::wstring NumberText::Format(std::int64_t value, std::wstring_view format, const NumberFormat& number) {
    // Negating the smallest int64 directly would overflow. Adding 1 first keeps the negation in
    // range, and the 1 is given back in unsigned arithmetic.
    const std::uint64_t magnitude =
        value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
    return FormatWhole(FromMagnitude(value < 0, magnitude), format, number);
}

std::wstring NumberText::Format(std::uint64_t value, std::wstring_view format, const NumberFormat& number) {
    return FormatWhole(FromMagnitude(false, value), format, number);
}

std::wstring NumberText::Format(double value, std::wstring_view format, const NumberFormat& number) {
    // NaN and the infinities return before the format is parsed, so even an invalid format raises
    // no error for them.
    if (std::isnan(value)) return L"NaN";
    if (std::isinf(value)) return value < 0 ? number.NegativeSign + L"\u221e" : L"\u221e";
    const std::optional<Standard> standard = ParseStandard(format);
    if (!standard) {
        // Fifteen digits hide binary noise, so 2.675 under "0.00" gives 2.68. "F2" below rounds
        // the exact stored value, which lies slightly under 2.675, and gives 2.67.
        Decimal d = FromDouble(value, 15);
        return Pattern(d, format, number);
    }
    switch (standard->Letter) {
        case 0:
        case L'G': return General(Shortest(value), true, number);
        case L'N': return Fixed(FromDouble(value, std::nullopt), standard->Precision.value_or(number.DecimalDigits), true, number);
        case L'F': return Fixed(FromDouble(value, std::nullopt), standard->Precision.value_or(number.DecimalDigits), false, number);
        // "D" ends here as well: it is accepted for whole numbers only.
        default: BadFormat(format);
    }
}

}  // namespace Veltrane::Core::Text
