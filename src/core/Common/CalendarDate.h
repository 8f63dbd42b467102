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
    // The short date pattern of a culture ("tr-TR", "en-US"); an empty name
    // means the user's default. Falls back to "yyyy-MM-dd" when the platform
    // cannot format it.
    std::wstring ToShortDate(std::wstring_view cultureName) const;

    bool operator==(const CalendarDate&) const = default;
};

}  // namespace Veltrane::Core
