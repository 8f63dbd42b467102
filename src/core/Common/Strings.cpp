/*
 * Compares, cases, trims and splits text without consulting the user's locale. Comparison rests on
 * one ordinal equality test, which the prefix and suffix tests apply to a slice of equal length,
 * and both casing functions share one invariant mapping. The trimming functions return views into
 * the caller's text, while splitting and joining return copies.
 */
#include "core/Common/Strings.h"

#include <windows.h>

#include <climits>

namespace Veltrane::Core::Strings {
namespace {

// The Windows calls take an int length, where a negative value means NUL-terminated; capping at
// INT_MAX keeps the cast from producing one.
int Length(std::wstring_view text) noexcept {
    return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

std::wstring MapInvariant(std::wstring_view text, DWORD flags) {
    // LCMapStringEx rejects a zero length, so empty text is answered here.
    if (text.empty()) return {};
    std::wstring out(text.size(), L'\0');
    const int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text.data(), Length(text), out.data(),
                                        Length(out), nullptr, nullptr, 0);
    // When the mapping fails the text comes back unchanged, so callers get no sign of the failure.
    if (written <= 0) return std::wstring(text);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept {
    // Ordinal case folding maps one unit to one unit, so texts of different lengths cannot match.
    if (a.size() != b.size()) return false;
    // An empty view may hold a null pointer, which CompareStringOrdinal refuses; without this line
    // two empty texts could compare unequal.
    if (a.empty()) return true;
    return ::CompareStringOrdinal(a.data(), Length(a), b.data(), Length(b), TRUE) == CSTR_EQUAL;
}

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) noexcept {
    // The size test must come first, or the subtraction would wrap around. An empty suffix matches
    // any text.
    return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

std::wstring ToUpperInvariant(std::wstring_view text) { return MapInvariant(text, LCMAP_UPPERCASE); }
std::wstring ToLowerInvariant(std::wstring_view text) { return MapInvariant(text, LCMAP_LOWERCASE); }

bool IsWhiteSpace(wchar_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool IsBlank(std::wstring_view text) noexcept {
    for (wchar_t c : text)
        if (!IsWhiteSpace(c)) return false;
    return true;
}

// The result points into the caller's text and must not outlive it.
std::wstring_view Trim(std::wstring_view text) noexcept {
    while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::wstring_view TrimChar(std::wstring_view text, wchar_t c) noexcept {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // Empty parts are kept, so the result has one part more than there are separators: "a;"
        // gives "a" and "", and empty text gives one empty part.
        parts.emplace_back(text.substr(start, at == std::wstring_view::npos ? std::wstring_view::npos : at - start));
        if (at == std::wstring_view::npos) return parts;
        start = at + 1;
    }
}

std::vector<std::wstring> SplitTrimmed(std::wstring_view text, wchar_t separator) {
    std::vector<std::wstring> items;
    for (const std::wstring& part : Split(text, separator)) {
        const std::wstring_view item = Trim(part);
        if (!item.empty()) items.emplace_back(item);
    }
    return items;
}

std::wstring Join(const std::vector<std::wstring>& parts, std::wstring_view separator) {
    std::wstring text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes before every part but the first, so joining what Split returned with
        // the same separator restores the text.
        if (i) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace Veltrane::Core::Strings
