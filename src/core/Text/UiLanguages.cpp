/*
 * Holds the test for supported language codes and reduces a list of language tags to one of those
 * codes by comparing primary subtags.
 */
#include "core/Text/UiLanguages.h"

#include "core/Common/Strings.h"

namespace Veltrane::Core::Text {

bool UiLanguages::IsSupported(std::wstring_view code) noexcept {
    for (std::wstring_view language : Supported)
        if (code == language) return true;
    return false;
}

std::wstring UiLanguages::DisplayName(std::wstring_view code) {
    if (code == L"tr") return L"T\u00fcrk\u00e7e";
    if (code == L"en") return L"English";
    return std::wstring(code);
}

std::wstring UiLanguages::Pick(const std::vector<std::wstring>& tags) {
    // The order of the tags counts before that of Supported: {"de-DE", "en-US", "tr-TR"} gives
    // "en".
    for (const std::wstring& tag : tags) {
        const std::wstring primary = PrimarySubtag(tag);
        for (std::wstring_view language : Supported)
            if (Strings::EqualsIgnoreCase(primary, language)) return std::wstring(language);
    }
    return L"en";
}

std::wstring UiLanguages::PrimarySubtag(std::wstring_view tag) {
    std::wstring_view trimmed = Strings::Trim(tag);
    // Without a separator the search gives npos and the whole tag is kept.
    trimmed = trimmed.substr(0, trimmed.find_first_of(L"-_"));
    return Strings::ToLowerInvariant(trimmed);
}

}  // namespace Veltrane::Core::Text
