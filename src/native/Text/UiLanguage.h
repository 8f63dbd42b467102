// The setup's first choice of UI language, right after the command line is
// parsed: applies a choice (none for the automatic one) and tells whether
// the pages are to be shown in English. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace Veltrane::Native::Text {

class UiLanguage {
public:
    static bool Apply(const std::optional<std::wstring>& choice = std::nullopt);
};

}  // namespace Veltrane::Native::Text
