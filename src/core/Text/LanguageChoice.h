// A saved UI language choice ("auto", "tr" or "en"; anything else counts as
// "auto"), how it resolves to a language, and the culture that goes with a
// UI language and the user's regional formats.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Text/Culture.h"

namespace Veltrane::Core::Text {

class LanguageChoice {
public:
    static constexpr std::wstring_view Auto = L"auto";

    // Trimmed and lower-cased (invariant); kept when it is "tr" or "en",
    // else "auto" (also for none).
    static std::wstring Normalize(const std::optional<std::wstring>& choice);
    // The normalized choice, or for "auto" UiLanguages::Pick of the tags.
    static std::wstring Resolve(const std::optional<std::wstring>& choice, const std::vector<std::wstring>& preferredTags);
    // The culture of a UI language ("tr-TR", "en-US", else the code as a
    // culture name; the invariant culture when the platform knows none).
    // Regional formats of the same language are taken whole; those of
    // another language lend their date and time patterns, first day of the
    // week and number format to a copy of the language's culture.
    static Culture CultureFor(std::wstring_view language, const std::optional<Culture>& regional);
    // The choice's name for the user: the text of "language.auto", or the
    // language's display name.
    static std::wstring Name(const std::optional<std::wstring>& choice);
};

}  // namespace Veltrane::Core::Text
