/*
 * Builds Culture values from the Windows locale data. Named and UserRegional both go through Read,
 * which asks Info for one setting after another and converts the numeric ones with ToInt and
 * GroupSizesOf. Only a missing locale name makes Read fail; another setting that cannot be read
 * keeps the default of its struct.
 */
#include "core/Text/Culture.h"

#include <windows.h>

#include "core/Common/Strings.h"

namespace Veltrane::Core::Text {
namespace {

// Reads one value; none when the platform refuses it (unknown name).
std::optional<std::wstring> Info(const wchar_t* name, LCTYPE type) {
    // Tried first so that short values need one call. The returned length includes the terminating
    // null, hence the minus one here and in the resize below.
    wchar_t buffer[128];
    const int written = ::GetLocaleInfoEx(name, type, buffer, static_cast<int>(std::size(buffer)));
    if (written > 0) return std::wstring(buffer, static_cast<std::size_t>(written - 1));
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    // With no buffer the call returns the length needed, again with the null. Only a buffer that
    // was too small leads here; other errors end as none.
    const int needed = ::GetLocaleInfoEx(name, type, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::wstring value(static_cast<std::size_t>(needed), L'\0');
    if (::GetLocaleInfoEx(name, type, value.data(), needed) <= 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(needed - 1));
    return value;
}

// Gives the fallback for empty text, for a character other than a digit, and when more digits
// follow a value above 1000, which keeps the multiplication from overflowing.
int ToInt(std::wstring_view digits, int fallback) {
    if (digits.empty()) return fallback;
    int value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9' || value > 1000) return fallback;
        value = value * 10 + (c - L'0');
    }
    return value;
}

// name: a culture name, or null for the user's default locale with the user's changes.
std::optional<Culture> Read(const wchar_t* name) {
    // The flag leaves out the user's changes for a named culture. For the user's default locale it
    // must stay off, or those changes would be lost.
    const LCTYPE own = name ? LOCALE_NOUSEROVERRIDE : 0;
    auto get = [&](LCTYPE type) { return Info(name, type | own); };
    const std::optional<std::wstring> cultureName = Info(name, LOCALE_SNAME);
    if (!cultureName) return std::nullopt;

    // Starts from the struct defaults, which the reads below replace one by one. The first day of
    // the week is shifted to Sunday = 0: the platform's 0 (Monday) becomes 1 and its 6 becomes 0.
    Culture culture;
    culture.Name = *cultureName;
    if (auto v = get(LOCALE_SDECIMAL)) culture.Number.DecimalSeparator = *v;
    if (auto v = get(LOCALE_STHOUSAND)) culture.Number.GroupSeparator = *v;
    if (auto v = get(LOCALE_SGROUPING)) culture.Number.GroupSizes = Culture::GroupSizesOf(*v);
    if (auto v = get(LOCALE_SNEGATIVESIGN)) culture.Number.NegativeSign = *v;
    if (auto v = get(LOCALE_IDIGITS)) culture.Number.DecimalDigits = ToInt(*v, 2);
    if (auto v = get(LOCALE_SSHORTDATE)) culture.DateTime.ShortDatePattern = *v;
    if (auto v = get(LOCALE_SLONGDATE)) culture.DateTime.LongDatePattern = *v;
    if (auto v = get(LOCALE_SSHORTTIME)) culture.DateTime.ShortTimePattern = *v;
    if (auto v = get(LOCALE_STIMEFORMAT)) culture.DateTime.LongTimePattern = *v;
    // The platform counts from Monday = 0.
    if (auto v = get(LOCALE_IFIRSTDAYOFWEEK)) culture.DateTime.FirstDayOfWeek = (ToInt(*v, 6) + 1) % 7;
    return culture;
}

}  // namespace

Culture Culture::Invariant() { return Culture{}; }

std::optional<Culture> Culture::Named(std::wstring_view name) {
    if (name.empty()) return Invariant();
    // A view need not end in a null, which the platform calls require, so the name is copied
    // first.
    const std::wstring key(name);
    if (!::IsValidLocaleName(key.c_str())) return std::nullopt;
    return Read(key.c_str());
}

std::optional<Culture> Culture::UserRegional() {
    // LOCALE_NAME_USER_DEFAULT is a null pointer, which Read takes as the request to keep the
    // user's changes.
    std::optional<Culture> culture = Read(LOCALE_NAME_USER_DEFAULT);
    if (!culture || culture->Name.empty()) return std::nullopt;
    return culture;
}

std::vector<int> Culture::GroupSizesOf(std::wstring_view grouping) {
    std::vector<int> sizes;
    for (const std::wstring& part : Strings::Split(grouping, L';')) sizes.push_back(ToInt(Strings::Trim(part), 0));
    if (sizes.empty()) return {3};
    // The platform marks repetition with a final 0, while GroupSizes uses a final 0 to stop, so
    // the mark is removed or added here. A lone "0" matches neither branch and stays {0}, which
    // means no grouping.
    if (sizes.size() > 1 && sizes.back() == 0) {
        sizes.pop_back();  // "3;0": the 3 repeats
    } else if (sizes.back() != 0) {
        sizes.push_back(0);  // "3": one group, then none
    }
    return sizes;
}

}  // namespace Veltrane::Core::Text
