// The setup's composed user texts, built from the string tables in the
// current UI language. Pure over Tx; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Install/SetupModes.h"

namespace Veltrane::Setup {

class SetupTexts {
public:
    // The first page's main line for the mode; a blank installed version
    // shows as "?". ArgumentError naming "mode" for a mode it does not know.
    static std::wstring MainLine(Core::Install::SetupMode mode, std::wstring_view installed, std::wstring_view current);
    // The stop of a quiet or update run that would downgrade.
    static std::wstring QuietDowngrade(std::wstring_view installed);
    // The success guide and the hint on how to remove the product later.
    static std::wstring SuccessGuide();
    // The success guide, each note, and, when identity is missing, the text
    // saying so, joined with line feeds.
    static std::wstring SuccessContent(const std::vector<std::wstring>& notes, bool identityMissing);
    // "<step>: <error>", a line feed, then whether everything was undone.
    static std::wstring FailureContent(std::wstring_view step, std::wstring_view error, bool undoComplete);
};

}  // namespace Veltrane::Setup
