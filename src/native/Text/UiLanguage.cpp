/*
 * Hands the choice to the core startup code and compares the language it returns with "en".
 */
#include "native/Text/UiLanguage.h"

#include "core/Text/UiLanguageStartup.h"

namespace Veltrane::Native::Text {

bool UiLanguage::Apply(const std::optional<std::wstring>& choice) {
    return Core::Text::UiLanguageStartup::Apply(choice) == L"en";
}

}  // namespace Veltrane::Native::Text
