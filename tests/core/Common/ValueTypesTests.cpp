/*
 * Covers the small value types and helpers: date with offset, GUID, string rules and errors.
 * Expected texts are spelled out in full, so a change in digits, letter case or type names shows
 * up here. Results must not depend on the user's locale, and malformed input has to be refused
 * rather than adjusted.
 */
#include <gtest/gtest.h>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/Strings.h"

using namespace Veltrane::Core;

TEST(DateTimeOffsetTests, RoundTripFormKeepsSevenDigitsAndOffset) {
    // The last clock field counts 100 ns ticks, so 1234567 prints as .1234567 and 0 still prints
    // seven digits. Offsets are minutes: -345 is 5 hours 45 minutes behind, printed as -05:45.
    struct Case {
        CivilTime clock;
        int offset;
        const wchar_t* text;
    } cases[] = {
        {{2025, 3, 7, 9, 5, 1, 0}, 180, L"2025-03-07T09:05:01.0000000+03:00"},
        {{2025, 3, 7, 9, 5, 1, 1234567}, 0, L"2025-03-07T09:05:01.1234567+00:00"},
        {{2024, 2, 29, 23, 59, 59, 9999999}, -345, L"2024-02-29T23:59:59.9999999-05:45"},
        {{1, 1, 1, 0, 0, 0, 0}, 0, L"0001-01-01T00:00:00.0000000+00:00"},
        {{9999, 12, 31, 23, 59, 59, 9999999}, 840, L"9999-12-31T23:59:59.9999999+14:00"},
    };
    for (const auto& c : cases) {
        const auto t = DateTimeOffset::FromCivil(c.clock, c.offset);
        EXPECT_EQ(t.ToRoundTrip(), c.text);
        EXPECT_EQ(t.Clock(), c.clock) << c.text;
    }
    // 2023 is not a leap year, so the day is refused and not rolled over to 1 March.
    EXPECT_THROW(DateTimeOffset::FromCivil({2023, 2, 29}, 0), ArgumentError);
    // 900 minutes is past the largest accepted offset; 840, or 14 hours, passes in the table
    // above.
    EXPECT_THROW(DateTimeOffset::FromCivil({2023, 1, 1}, 15 * 60), ArgumentError);
}

TEST(DateTimeOffsetTests, NowCarriesTheLocalOffset) {
    const auto now = DateTimeOffset::Now();
    EXPECT_GE(now.Clock().Year, 2020);
    // Clock time is UTC plus the offset: at +180 minutes the clock ticks run three hours ahead of
    // the UTC ticks.
    EXPECT_EQ(now.UtcTicks() + now.OffsetMinutes() * DateTimeOffset::TicksPerMinute, now.ClockTicks());
}

TEST(GuidTests, TextFormsAndParsing) {
    const auto g = Guid::ParseHyphenated(L"0123ABCD-89ab-cdef-0123-456789ABCDEF");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ToHyphenated(), L"0123abcd-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(g->ToCompact(), L"0123abcd89abcdef0123456789abcdef");
    EXPECT_EQ(Guid::ParseCompact(g->ToCompact()), g);
    // The parser takes only the bare hyphenated form: compact and braced text are refused. The
    // last entry has the right length and the right number of hyphens, but one sits a place too
    // far, so positions must be checked.
    for (const wchar_t* bad : {L"", L"0123abcd89abcdef0123456789abcdef", L"{0123abcd-89ab-cdef-0123-456789abcdef}",
                               L"0123abcd-89ab-cdef-0123-456789abcdeg", L"0123abcd-89abc-def-0123-456789abcdef"})
        EXPECT_FALSE(Guid::ParseHyphenated(bad)) << bad;
    EXPECT_NE(Guid::New(), Guid::New());
    EXPECT_EQ(RandomHex32().size(), 32u);
}

TEST(StringsTests, InvariantRulesIgnoreTheUserLocale) {
    EXPECT_TRUE(Strings::EqualsIgnoreCase(L"KESTRIN.exe", L"kestrin.EXE"));
    EXPECT_FALSE(Strings::EqualsIgnoreCase(L"\u0131", L"I"));
    EXPECT_EQ(Strings::ToLowerInvariant(L"--QUIET"), L"--quiet");
    EXPECT_EQ(Strings::ToUpperInvariant(L"abc\u00e9"), L"ABC\u00c9");
    // Trimming goes beyond ASCII and takes the no-break space, just as the blank test accepts the
    // ideographic space.
    EXPECT_EQ(Strings::Trim(L" \t x y \u00a0"), L"x y");
    EXPECT_TRUE(Strings::IsBlank(L" \t\u3000"));
    // The empty piece between two separators is kept, so the positions of later fields don't
    // shift.
    EXPECT_EQ(Strings::Split(L"a;;b", L';'), (std::vector<std::wstring>{L"a", L"", L"b"}));
}

TEST(ErrorsTests, ShortTypeNamesAreStable) {
    struct Case {
        // An exception_ptr keeps the concrete type, which lets one table hold unrelated exceptions
        // without slicing them.
        std::exception_ptr error;
        const wchar_t* name;
    } cases[] = {
        {std::make_exception_ptr(IoError(L"m")), L"IOException"},
        {std::make_exception_ptr(AccessDeniedError(L"m")), L"UnauthorizedAccessException"},
        {std::make_exception_ptr(InvalidDataError(L"m")), L"InvalidDataException"},
        {std::make_exception_ptr(ArgumentError(L"m")), L"ArgumentException"},
        {std::make_exception_ptr(std::runtime_error("m")), L"Exception"},
    };
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (...) {
            // Must be called inside a handler, as it describes the exception being handled. A type
            // without a name of its own, such as runtime_error, comes out as plain Exception.
            const auto caught = DescribeCurrentException();
            EXPECT_EQ(caught.TypeName, c.name);
            EXPECT_EQ(caught.Message, L"m");
        }
    }
    // A path that is too long counts as an I/O failure and so does denied access, but bad data
    // does not, so code that tolerates disk trouble won't swallow corrupt content.
    EXPECT_TRUE(IsIoOrAccess(PathTooLongError(L"x")));
    EXPECT_TRUE(IsIoOrAccess(AccessDeniedError(L"x")));
    EXPECT_FALSE(IsIoOrAccess(InvalidDataError(L"x")));
    // The message is kept as wide text, and what() gives it as UTF-8: U+015F becomes C5 9F.
    EXPECT_STREQ(IoError(L"\u015f").what(), "\xC5\x9F");
}
