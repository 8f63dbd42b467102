// The formats of one culture as the texts need them: how numbers are written
// (decimal and group separators, group sizes, negative sign) and the date and
// time patterns with the first day of the week.
//
// The data comes from the platform (GetLocaleInfoEx); nothing here touches the
// C or C++ locale of the process. A Culture is a plain value: a copy with
// other formats is just a changed copy. Any thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Text {

struct NumberFormat {
    std::wstring DecimalSeparator = L".";
    std::wstring GroupSeparator = L",";
    // From the decimal separator leftwards; the last size repeats, and a last
    // size of 0 ends the grouping.
    std::vector<int> GroupSizes{3};
    std::wstring NegativeSign = L"-";
    // Decimal digits of the "N" and "F" formats when they name none.
    int DecimalDigits = 2;

    bool operator==(const NumberFormat&) const = default;
};

struct DateTimeFormat {
    std::wstring ShortDatePattern = L"MM/dd/yyyy";
    std::wstring LongDatePattern = L"dddd, dd MMMM yyyy";
    std::wstring ShortTimePattern = L"HH:mm";
    std::wstring LongTimePattern = L"HH:mm:ss";
    // 0 = Sunday ... 6 = Saturday.
    int FirstDayOfWeek = 0;

    bool operator==(const DateTimeFormat&) const = default;
};

struct Culture {
    // "tr-TR", "en-US", ...; empty for the invariant culture.
    std::wstring Name;
    NumberFormat Number;
    DateTimeFormat DateTime;

    bool operator==(const Culture&) const = default;

    // The fixed culture of no language.
    static Culture Invariant();
    // The platform's culture of that name with its own formats (the user's
    // changes left out); none when the platform knows no such culture. The
    // empty name gives the invariant culture.
    static std::optional<Culture> Named(std::wstring_view name);
    // The user's regional formats: the user's default locale with the
    // changes the user made to it; none when it cannot be read or has no name.
    static std::optional<Culture> UserRegional();

    // "3;0" -> {3}, "3;2;0" -> {3, 2}, "3" -> {3, 0}: the platform's grouping
    // text in the form of GroupSizes.
    static std::vector<int> GroupSizesOf(std::wstring_view grouping);
};

}  // namespace Veltrane::Core::Text
