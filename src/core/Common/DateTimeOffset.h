// A point in time as local clock time plus its offset from UTC, in 100 ns
// ticks since 0001-01-01 (the journal's and the log's time form).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core {

struct CivilTime {
    int Year = 1, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    int Fraction = 0;  // 100 ns units, 0..9,999,999
    bool operator==(const CivilTime&) const = default;
};

class DateTimeOffset {
public:
    static constexpr std::int64_t TicksPerSecond = 10'000'000;
    static constexpr std::int64_t TicksPerMinute = 60 * TicksPerSecond;
    static constexpr std::int64_t TicksPerDay = 1440 * TicksPerMinute;

    constexpr DateTimeOffset() = default;
    // REQUIRES: offset within +-14 hours; clock ticks within years 1..9999.
    DateTimeOffset(std::int64_t clockTicks, int offsetMinutes);
    static DateTimeOffset FromCivil(const CivilTime& clock, int offsetMinutes);
    // The current local time and its offset.
    static DateTimeOffset Now();
    // The current time at offset zero.
    static DateTimeOffset UtcNow();

    std::int64_t ClockTicks() const noexcept { return clockTicks_; }
    int OffsetMinutes() const noexcept { return offsetMinutes_; }
    std::int64_t UtcTicks() const noexcept { return clockTicks_ - offsetMinutes_ * TicksPerMinute; }
    CivilTime Clock() const noexcept;

    // "2025-03-07T09:05:01.0000000+03:00": seven fraction digits and the
    // offset always, also "+00:00".
    std::wstring ToRoundTrip() const;
    // "2025-03-07T09:05:01+03:00", "2025-03-07T09:05:01.5+03:00": the fraction
    // only when it is not zero, without trailing zeros (the journal's form).
    std::wstring ToIsoTrimmed() const;
    // Reads "yyyy-MM-ddTHH:mm:ss", an optional "." with 1 to 7 digits, and the
    // offset "+HH:mm" or "-HH:mm" (at most 14:00); so both forms above. Any
    // other text, or a date or time that does not exist, gives none.
    static std::optional<DateTimeOffset> ParseIso(std::wstring_view text);

    // Member-wise: the same instant with another offset is another value.
    bool operator==(const DateTimeOffset&) const = default;

private:
    std::int64_t clockTicks_ = 0;
    int offsetMinutes_ = 0;
};

}  // namespace Veltrane::Core
