/*
 * Reads the local date and writes it as text, either with plain zero-padded digits or through the
 * platform's date formatter.
 */
#include "core/Common/CalendarDate.h"

#include <windows.h>

namespace Veltrane::Core {
namespace {

// Pads but never cuts: 7 at width 2 gives "07", a longer number stays whole, and a negative one
// becomes zeros.
std::wstring Digits(int value, int width) {
    std::wstring text = std::to_wstring(value < 0 ? 0 : value);
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), L'0');
    return text;
}

}  // namespace

CalendarDate CalendarDate::Today() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
}

std::wstring CalendarDate::ToCompact() const { return Digits(Year, 4) + Digits(Month, 2) + Digits(Day, 2); }

std::wstring CalendarDate::Format(std::wstring_view pattern, std::wstring_view cultureName) const {
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(Year);
    date.wMonth = static_cast<WORD>(Month);
    date.wDay = static_cast<WORD>(Day);
    const std::wstring name(cultureName), picture(pattern);
    const wchar_t* locale = name.empty() ? LOCALE_NAME_INVARIANT : name.c_str();
    wchar_t buffer[128];
    const int written = ::GetDateFormatEx(locale, 0, &date, picture.c_str(), buffer, 128, nullptr);
    // The count includes the ending null, so 0 is a failure and 1 an empty text; both take the
    // fallback.
    if (written <= 1) return Digits(Year, 4) + L"-" + Digits(Month, 2) + L"-" + Digits(Day, 2);
    return std::wstring(buffer, static_cast<std::size_t>(written - 1));
}

}  // namespace Veltrane::Core
