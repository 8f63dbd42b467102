/*
 * Turns a saved language choice into a language code, a display name and a culture. Resolve and
 * Name both start from Normalize, so they see either a supported code or Auto and need no handling
 * for other text. CultureFor takes an already resolved language code and combines it with the
 * user's regional formats.
 */
#include "core/Text/LanguageChoice.h"

#include "core/Common/Strings.h"
#include "core/Text/Tx.h"
#include "core/Text/UiLanguages.h"

namespace Veltrane::Core::Text {

std::wstring LanguageChoice::Normalize(const std::optional<std::wstring>& choice) {
    if (!choice) return std::wstring(Auto);
    std::wstring normalized = Strings::ToLowerInvariant(Strings::Trim(*choice));
    return UiLanguages::IsSupported(normalized) ? normalized : std::wstring(Auto);
}

std::wstring LanguageChoice::Resolve(const std::optional<std::wstring>& choice,
                                     const std::vector<std::wstring>& preferredTags) {
    std::wstring normalized = Normalize(choice);
    return normalized == Auto ? UiLanguages::Pick(preferredTags) : normalized;
}

Culture LanguageChoice::CultureFor(std::wstring_view language, const std::optional<Culture>& regional) {
    const std::wstring name = language == L"tr" ? L"tr-TR" : language == L"en" ? L"en-US" : std::wstring(language);
    std::optional<Culture> culture = Culture::Named(name);
    // Decided before the regional formats are looked at, so a language the platform does not know
    // gives the invariant culture even when the user has formats.
    if (!culture) return Culture::Invariant();
    if (!regional || regional->Name.empty()) return *culture;
    if (UiLanguages::PrimarySubtag(regional->Name) == language) return *regional;
    // The language's culture with the user's own formats.
    Culture copy = *culture;
    // After these two copies only Name still comes from the language: "en" with regional "tr-TR"
    // keeps the name "en-US" but writes numbers and dates the Turkish way.
    copy.DateTime = regional->DateTime;
    copy.Number = regional->Number;
    return copy;
}

std::wstring LanguageChoice::Name(const std::optional<std::wstring>& choice) {
    const std::wstring normalized = Normalize(choice);
    return normalized == Auto ? Tx::Get(L"language.auto") : UiLanguages::DisplayName(normalized);
}

}  // namespace Veltrane::Core::Text
