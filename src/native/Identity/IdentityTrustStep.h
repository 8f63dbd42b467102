// The steps that come before an administrator prompt of the identity and
// fast file search pieces. ConfirmElevation is the generic confirmation page
// shown before a stand-alone elevated script (the fast file search step uses
// it): "Windows will now ask for administrator permission", the caller's
// text and a line that Windows PowerShell will ask, with Continue (100, the
// default) and Cancel (2).
//
// ConfirmElevation blocks its caller until the page is answered; the page
// runs on its own dialog thread. It never raises: a page that cannot be
// shown counts as a refusal. Callable from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "native/Windowing/TaskDialogs.h"

namespace Veltrane::Native::Identity {

class IdentityTrustStep {
public:
    static constexpr std::int32_t ContinueButton = 100;
    static constexpr std::int32_t CancelButton = 2;

    // True only when the user chose Continue.
    static bool ConfirmElevation(std::wstring_view title, std::wstring_view text, HWND owner = nullptr) noexcept;
    // The page ConfirmElevation shows.
    static Windowing::TaskDialogs::Page ElevationPage(std::wstring_view title, std::wstring_view text);
};

}  // namespace Veltrane::Native::Identity
