/*
 * Checks the number formatter and the placeholder formatter that puts numbers and texts into a
 * pattern. NumberText takes a value, a format and a set of separators; CompositeFormat splits a
 * pattern into literal text and placeholders and formats each argument with the culture's number
 * settings. Both raise FormatError for a format or pattern they do not accept, so bad input never
 * yields half a text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/Common/Errors.h"
#include "core/Text/CompositeFormat.h"
#include "core/Text/NumberText.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Text;

namespace {

NumberFormat Point() { return NumberFormat{}; }
NumberFormat Comma() { return NumberFormat{L",", L".", {3}, L"-", 2}; }
// The first group has three digits and the later ones two, so 123456789 becomes 12,34,56,789.
NumberFormat Indian() { return NumberFormat{L".", L",", {3, 2}, L"-", 2}; }

// Sets only the name and the number format, so these tests do not depend on the platform's own
// Turkish data.
Culture CommaCulture() {
    Culture culture;
    culture.Name = L"tr-TR";
    culture.Number = Comma();
    return culture;
}

}  // namespace

TEST(NumberTextTests, WholeNumbers) {
    // Separators appear only when the format asks for them: the empty format leaves 1234567
    // ungrouped even with Comma. The smallest 64-bit value is included because its magnitude,
    // 9223372036854775808, does not fit the signed type and cannot be reached by plain negation.
    struct Case {
        std::int64_t value;
        const wchar_t* format;
        NumberFormat number;
        const wchar_t* expected;
    } cases[] = {
        {0, L"", Point(), L"0"},
        {-1234567, L"", Comma(), L"-1234567"},
        {1234567, L"N0", Point(), L"1,234,567"},
        {1234567, L"N0", Comma(), L"1.234.567"},
        {1234567, L"n0", Comma(), L"1.234.567"},
        {-1234567, L"N2", Comma(), L"-1.234.567,00"},
        {1234567, L"N", Point(), L"1,234,567.00"},
        {123456789, L"N0", Indian(), L"12,34,56,789"},
        {999, L"N0", Point(), L"999"},
        {42, L"D5", Point(), L"00042"},
        {-42, L"D", Point(), L"-42"},
        {60, L"0", Point(), L"60"},
        {1234, L"#,##0", Comma(), L"1.234"},
        {7, L"0.0", Comma(), L"7,0"},
        {7, L"[0]", Point(), L"[7]"},
        {std::numeric_limits<std::int64_t>::min(), L"", Point(), L"-9223372036854775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::Format(c.value, c.format, c.number), c.expected) << c.value << L" " << c.format;
    // This value is above the signed 64-bit maximum, so it fails if it is passed through the
    // signed type, and a double could not hold all its digits.
    EXPECT_EQ(NumberText::Format(std::numeric_limits<std::uint64_t>::max(), L"N0", Point()),
              L"18,446,744,073,709,551,615");
}

TEST(NumberTextTests, FractionsRoundHalfAwayFromZero) {
    // Rounding looks at the exact value of the double: 0.25 is a true half and gives 0.3, while
    // 2.675 is stored slightly lower and gives 2.67. It comes before grouping, so 999.96 carries
    // to 1,000.0 and gains a separator. A result that rounds to zero loses its minus sign, as
    // -0.04 does. Without a format, 1e14 is written out and 1e15 takes an exponent.
    struct Case {
        double value;
        const wchar_t* format;
        NumberFormat number;
        const wchar_t* expected;
    } cases[] = {
        {1.5, L"", Point(), L"1.5"},
        {1.5, L"", Comma(), L"1,5"},
        {0.1, L"", Point(), L"0.1"},
        {-2.25, L"", Point(), L"-2.25"},
        {1e15, L"", Point(), L"1E+15"},
        {1e14, L"", Point(), L"100000000000000"},
        {0.00001, L"", Point(), L"1E-05"},
        {0.25, L"F1", Point(), L"0.3"},
        {1.25, L"F1", Comma(), L"1,3"},
        {-1.25, L"F1", Point(), L"-1.3"},
        {2.675, L"F2", Point(), L"2.67"},  // the double lies just below 2.675
        {1234.5, L"N0", Comma(), L"1.235"},
        {999.96, L"N1", Point(), L"1,000.0"},
        {-0.04, L"F1", Point(), L"0.0"},
        {59.5, L"0", Point(), L"60"},
        {60.0, L"0", Point(), L"60"},
        {2.5, L"0", Point(), L"3"},
        {1.05, L"0.#", Comma(), L"1,1"},
        {1.0, L"0.#", Comma(), L"1"},
        {0.5, L"#", Point(), L"1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::Format(c.value, c.format, c.number), c.expected) << c.value << L" " << c.format;
}

TEST(NumberTextTests, RefusesFormatsItDoesNotKnow) {
    for (const wchar_t* format : {L"X", L"P2", L"0%", L"0;(0)", L"0.00E+0"})
        EXPECT_THROW(NumberText::Format(std::int64_t{5}, format, Point()), FormatError) << format;
    // D is accepted for whole numbers, as the first table shows, but not for a double.
    EXPECT_THROW(NumberText::Format(1.5, L"D2", Point()), FormatError);
}

TEST(CompositeFormatTests, FillsPlaceholdersInTheGivenCulture) {
    const Culture tr = CommaCulture();
    // Placeholders count from 0. The empty argument at index 3 is filled in as no text at all.
    const FormatArg args[] = {FormatArg(L"Kestrin"), FormatArg(1536), FormatArg(1.5), FormatArg(std::nullopt),
                              FormatArg(std::uint64_t{7})};
    // The number after the comma is a minimum width: 3 pads 7 on the left, -3 pads it on the
    // right. In "{1 , 6:N0}" the value is formatted first, and its five characters 1.536 then get
    // one blank in front. Doubled braces stand for single ones and take no argument.
    struct Case {
        const wchar_t* pattern;
        const wchar_t* expected;
    } cases[] = {
        {L"{0} {1} {2}", L"Kestrin 1536 1,5"},
        {L"{1:N0} bayt", L"1.536 bayt"},
        {L"[{3}]", L"[]"},
        {L"{0:N0}", L"Kestrin"},  // a text ignores the format
        {L"{{0}} {0}", L"{0} Kestrin"},
        {L"}}{{", L"}{"},
        {L"{4,3}|{4,-3}|", L"  7|7  |"},
        {L"{1 , 6:N0}", L" 1.536"},
        {L"{2} \u2192 {1}", L"1,5 \u2192 1536"},
        {L"no placeholders", L"no placeholders"},
    };
    for (const auto& c : cases) EXPECT_EQ(CompositeFormat::Format(c.pattern, args, tr), c.expected) << c.pattern;
}

TEST(CompositeFormatTests, RefusesMalformedPatterns) {
    // There is just one argument, so "{1}" is well formed but points past the end; it must raise
    // the same error as the broken patterns.
    const FormatArg args[] = {FormatArg(1)};
    for (const wchar_t* pattern : {L"{1}", L"{", L"}", L"{0", L"{x}", L"{0,}", L"{0:N{0}}", L"a } b", L"{-1}"})
        EXPECT_THROW(CompositeFormat::Format(pattern, args, Culture::Invariant()), FormatError) << pattern;
}
