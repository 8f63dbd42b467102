/*
 * Holds a clock reading as ticks since 0001-01-01 together with its offset from UTC in minutes,
 * and converts it to and from calendar fields, the system clock and ISO text. Parsed text and
 * calendar fields pass through FromCivil, which checks the fields, and then the constructor, which
 * bounds offset and ticks. The two text writers go the other way through Clock. Clock undoes the
 * arithmetic of DaysFromCivil, so a change to one needs the matching change in the other.
 */
#include "core/Common/DateTimeOffset.h"

#include <windows.h>

#include <cstdio>

#include "core/Common/Errors.h"

namespace Veltrane::Core {
namespace {

// Days from 0001-01-01 (proleptic Gregorian) to the civil date.
std::int64_t DaysFromCivil(int y, int m, int d) noexcept {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months since March turn into days by a rounded line: April 1 gives (153 * 1 + 2) / 5 = 31,
    // the length of March.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 306;  // days since 0000-03-01 minus the shift to 0001-01-01
}

constexpr std::int64_t FileTimeEpochTicks = 504911232000000000LL;  // 1601-01-01 in ticks
const std::int64_t MaxTicks = (DaysFromCivil(10000, 1, 1) - DaysFromCivil(1, 1, 1)) * DateTimeOffset::TicksPerDay - 1;

std::int64_t TicksOf(const FILETIME& ft) noexcept {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) +
           FileTimeEpochTicks;
}

}  // namespace

DateTimeOffset::DateTimeOffset(std::int64_t clockTicks, int offsetMinutes)
    : clockTicks_(clockTicks), offsetMinutes_(offsetMinutes) {
    if (offsetMinutes < -14 * 60 || offsetMinutes > 14 * 60) throw ArgumentError(L"offset out of range");
    if (clockTicks < 0 || clockTicks > MaxTicks) throw ArgumentError(L"time out of range");
}

DateTimeOffset DateTimeOffset::FromCivil(const CivilTime& c, int offsetMinutes) {
    static constexpr int DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (c.Year % 4 == 0 && c.Year % 100 != 0) || c.Year % 400 == 0;
    // The month is checked before it indexes DaysIn. 1900 is no leap year, so 29 February 1900
    // fails, while 2000 divides by 400 and accepts it.
    if (c.Year < 1 || c.Year > 9999 || c.Month < 1 || c.Month > 12 || c.Day < 1 ||
        c.Day > DaysIn[c.Month - 1] + (c.Month == 2 && leap) || c.Hour < 0 || c.Hour > 23 || c.Minute < 0 ||
        c.Minute > 59 || c.Second < 0 || c.Second > 59 || c.Fraction < 0 || c.Fraction >= TicksPerSecond)
        throw ArgumentError(L"invalid date or time");
    const std::int64_t days = DaysFromCivil(c.Year, c.Month, c.Day) - DaysFromCivil(1, 1, 1);
    const std::int64_t ticks = days * TicksPerDay + (c.Hour * 3600LL + c.Minute * 60LL + c.Second) * TicksPerSecond +
                               c.Fraction;
    return DateTimeOffset(ticks, offsetMinutes);
}

DateTimeOffset DateTimeOffset::Now() {
    FILETIME utc{}, local{};
    ::GetSystemTimePreciseAsFileTime(&utc);
    ::FileTimeToLocalFileTime(&utc, &local);
    const std::int64_t utcTicks = TicksOf(utc);
    const std::int64_t localTicks = TicksOf(local);
    const std::int64_t diff = localTicks - utcTicks;
    // The bias is whole minutes; round away any sub-minute noise.
    const int offset = static_cast<int>((diff + (diff >= 0 ? TicksPerMinute / 2 : -TicksPerMinute / 2)) / TicksPerMinute);
    // The clock is rebuilt from UTC and the rounded offset, not taken from the local reading, so
    // the two agree exactly.
    return DateTimeOffset(utcTicks + offset * TicksPerMinute, offset);
}

DateTimeOffset DateTimeOffset::UtcNow() { return DateTimeOffset(Now().UtcTicks(), 0); }

CivilTime DateTimeOffset::Clock() const noexcept {
    const std::int64_t z = clockTicks_ / TicksPerDay + DaysFromCivil(1, 1, 1) + 306;  // days since 0000-03-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days so the last day of a leap year does not spill over: day
    // 1460 gives (1460 - 1) / 365 = 3, not 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilTime c;
    c.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Month index 0 is March; 10 and 11 are January and February, which the next line moves into
    // the following civil year.
    c.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.Year = static_cast<int>(yoe + era * 400 + (c.Month <= 2));
    std::int64_t rest = clockTicks_ % TicksPerDay;
    c.Hour = static_cast<int>(rest / (3600 * TicksPerSecond));
    rest %= 3600 * TicksPerSecond;
    c.Minute = static_cast<int>(rest / TicksPerMinute);
    rest %= TicksPerMinute;
    c.Second = static_cast<int>(rest / TicksPerSecond);
    c.Fraction = static_cast<int>(rest % TicksPerSecond);
    return c;
}

std::wstring DateTimeOffset::ToRoundTrip() const {
    const CivilTime c = Clock();
    // The sign is printed on its own, so -90 gives "-01:30"; dividing the negative value would put
    // extra minus signs in the fields.
    const int offset = offsetMinutes_ < 0 ? -offsetMinutes_ : offsetMinutes_;
    wchar_t buffer[40];
    std::swprintf(buffer, 40, L"%04d-%02d-%02dT%02d:%02d:%02d.%07d%c%02d:%02d", c.Year, c.Month, c.Day, c.Hour,
                  c.Minute, c.Second, c.Fraction, offsetMinutes_ < 0 ? L'-' : L'+', offset / 60, offset % 60);
    return buffer;
}

std::wstring DateTimeOffset::ToIsoTrimmed() const {
    const CivilTime c = Clock();
    const int offset = offsetMinutes_ < 0 ? -offsetMinutes_ : offsetMinutes_;
    wchar_t date[24];
    std::swprintf(date, 24, L"%04d-%02d-%02dT%02d:%02d:%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
    std::wstring text = date;
    // A fraction of 1200000 ends as ".12". The check for zero also guarantees that the trimming
    // loop meets a nonzero digit.
    if (c.Fraction != 0) {
        wchar_t fraction[16];
        std::swprintf(fraction, 16, L".%07d", c.Fraction);
        std::wstring digits = fraction;
        while (digits.back() == L'0') digits.pop_back();
        text += digits;
    }
    wchar_t zone[8];
    std::swprintf(zone, 8, L"%c%02d:%02d", offsetMinutes_ < 0 ? L'-' : L'+', offset / 60, offset % 60);
    return text + zone;
}

std::optional<DateTimeOffset> DateTimeOffset::ParseIso(std::wstring_view text) {
    std::size_t at = 0;
    // Both helpers move the position only on a match, which lets literal double as a test for the
    // optional fraction.
    const auto digits = [&](std::size_t count, int& value) {
        if (at + count > text.size()) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const wchar_t ch = text[at + i];
            if (ch < L'0' || ch > L'9') return false;
            value = value * 10 + (ch - L'0');
        }
        at += count;
        return true;
    };
    const auto literal = [&](wchar_t ch) {
        if (at >= text.size() || text[at] != ch) return false;
        ++at;
        return true;
    };
    CivilTime c;
    if (!digits(4, c.Year) || !literal(L'-') || !digits(2, c.Month) || !literal(L'-') || !digits(2, c.Day) ||
        !literal(L'T') || !digits(2, c.Hour) || !literal(L':') || !digits(2, c.Minute) || !literal(L':') ||
        !digits(2, c.Second))
        return std::nullopt;
    if (literal(L'.')) {
        int count = 0;
        // Reads up to eight digits so that an eighth is noticed and refused below, while the
        // number still fits an int.
        while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && count < 8) {
            c.Fraction = c.Fraction * 10 + (text[at] - L'0');
            ++at, ++count;
        }
        if (count == 0 || count > 7) return std::nullopt;
        // Scales to seven digits: ".5" is read as 5 and becomes 5000000.
        for (; count < 7; ++count) c.Fraction *= 10;
    }
    if (at >= text.size() || (text[at] != L'+' && text[at] != L'-')) return std::nullopt;
    const int sign = text[at++] == L'-' ? -1 : 1;
    int hours = 0, minutes = 0;
    if (!digits(2, hours) || !literal(L':') || !digits(2, minutes) || at != text.size()) return std::nullopt;
    if (minutes > 59 || hours * 60 + minutes > 14 * 60) return std::nullopt;
    // Digits that fit the pattern but name no date, such as 02-30, make FromCivil throw; here that
    // is just a failed parse.
    try {
        return FromCivil(c, sign * (hours * 60 + minutes));
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

}  // namespace Veltrane::Core
