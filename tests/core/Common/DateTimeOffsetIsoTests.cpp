/*
 * Checks the trimmed ISO text of DateTimeOffset in both directions from one table, then a list of
 * near misses that ParseIso has to refuse.
 */
#include <gtest/gtest.h>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Utf.h"

using namespace Veltrane::Core;

TEST(DateTimeOffsetIsoTests, TrimmedFormDropsAZeroFractionAndTrailingZeros) {
    struct Case {
        CivilTime clock;
        // Minutes from UTC: 180 is +03:00, and -345 is -(5 * 60 + 45), so -05:45. The last clock
        // field counts units of 100 ns, so 5000000 prints as .5 and 1 as .0000001.
        int offset;
        const wchar_t* text;
    } cases[] = {
        {{2025, 3, 7, 10, 0, 0, 0}, 180, L"2025-03-07T10:00:00+03:00"},
        {{2025, 3, 7, 10, 0, 0, 5000000}, 180, L"2025-03-07T10:00:00.5+03:00"},
        {{2025, 3, 7, 10, 0, 0, 1}, 0, L"2025-03-07T10:00:00.0000001+00:00"},
        {{2025, 3, 7, 10, 0, 0, 1234560}, -345, L"2025-03-07T10:00:00.123456-05:45"},
        {{1, 1, 1, 0, 0, 0, 0}, 0, L"0001-01-01T00:00:00+00:00"},
        {{9999, 12, 31, 23, 59, 59, 9999999}, -840, L"9999-12-31T23:59:59.9999999-14:00"},
    };
    for (const auto& c : cases) {
        const auto t = DateTimeOffset::FromCivil(c.clock, c.offset);
        EXPECT_EQ(t.ToIsoTrimmed(), c.text);
        const auto back = DateTimeOffset::ParseIso(c.text);
        // Stops the test before an empty result is dereferenced on the next line.
        ASSERT_TRUE(back) << WideToUtf8(c.text);
        EXPECT_EQ(*back, t) << WideToUtf8(c.text);
        // The round-trip form with its seven digits reads back too.
        EXPECT_EQ(DateTimeOffset::ParseIso(t.ToRoundTrip()), t) << WideToUtf8(c.text);
    }
}

TEST(DateTimeOffsetIsoTests, OtherFormsAreRefused) {
    // Several texts sit just past a limit: eight fraction digits where seven are read, +14:01
    // where 14:00 is accepted, and 29 February in 2025, which is no leap year.
    for (const wchar_t* bad :
         {L"", L"2025-03-07T10:00:00", L"2025-03-07T10:00:00Z", L"2025-03-07 10:00:00+03:00",
          L"2025-03-07T10:00:00.+03:00", L"2025-03-07T10:00:00.12345678+03:00", L"2025-03-07T10:00:00+14:01",
          L"2025-03-07T10:00:00+03:60", L"2025-03-07T10:00:00+0300", L"2025-3-07T10:00:00+03:00",
          L"2025-02-29T10:00:00+03:00", L"2025-03-07T24:00:00+03:00", L"2025-03-07T10:00:60+03:00",
          L"0000-01-01T00:00:00+00:00", L"2025-03-07T10:00:00+03:00 ", L"+2025-03-07T10:00:00+03:00",
          L"2025-03-07t10:00:00+03:00"})
        EXPECT_FALSE(DateTimeOffset::ParseIso(bad)) << WideToUtf8(bad);
}
