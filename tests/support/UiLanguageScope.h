// Puts Tx back into its start state (Turkish, the plain "tr-TR" culture) at
// the end of a test that switches the UI language, so tests that run one
// after another in one process do not see each other's language.
#pragma once

#include <optional>

#include "core/Text/Tx.h"

namespace Veltrane::Tests {

class UiLanguageScope {
public:
    UiLanguageScope() = default;
    ~UiLanguageScope() { Core::Text::Tx::Use(L"tr", std::nullopt); }
    UiLanguageScope(const UiLanguageScope&) = delete;
    UiLanguageScope& operator=(const UiLanguageScope&) = delete;
};

}  // namespace Veltrane::Tests
