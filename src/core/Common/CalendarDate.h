// A calendar date without a time of day (the install date of the Apps
// entry, the date of an install plan). Plain value; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace Veltrane::Core {

struct CalendarDate {
    int Year = 1;
    int Month = 1;
    int Day = 1;

    // The local date now.
    static CalendarDate Today();
    // "yyyyMMdd", as the Apps list stores it.
    std::wstring ToCompact() const;
    // The date in a pattern of the platform's picture form ("dd.MM.yyyy"),
    // with the month and day names of the named culture ("tr-TR"; empty for
    // the invariant one). Falls back to "yyyy-MM-dd" when the platform cannot
    // format it.
    std::wstring Format(std::wstring_view pattern, std::wstring_view cultureName) const;

    bool operator==(const CalendarDate&) const = default;
};

}  // namespace Veltrane::Core
