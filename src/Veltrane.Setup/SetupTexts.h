// The setup's composed user texts, built from the string tables in the
// current UI language. Pure over Tx; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/Install/SetupModes.h"

namespace Veltrane::Setup {

class SetupTexts {
public:
    // The first page's main line for the mode; a blank installed version
    // shows as "?". ArgumentError naming "mode" for a mode it does not know.
    static std::wstring MainLine(Core::Install::SetupMode mode, std::wstring_view installed, std::wstring_view current);
    // The stop of a quiet or update run that would downgrade.
    static std::wstring QuietDowngrade(std::wstring_view installed);
};

}  // namespace Veltrane::Setup
