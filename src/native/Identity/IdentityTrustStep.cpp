#include "native/Identity/IdentityTrustStep.h"

#include <string>

#include "core/Text/Tx.h"

namespace Veltrane::Native::Identity {

using Core::Text::Tx;

Windowing::TaskDialogs::Page IdentityTrustStep::ElevationPage(std::wstring_view title, std::wstring_view text) {
    Windowing::TaskDialogs::Page page;
    page.Title = std::wstring(title);
    page.MainInstruction = Tx::Get(L"nat.trust.main");
    page.Content = std::wstring(text) + L"\n" + Tx::Get(L"nat.trust.elevationTail");
    page.Buttons = {{ContinueButton, Tx::Get(L"nat.trust.continue")}, {CancelButton, Tx::Get(L"nat.trust.cancel")}};
    page.DefaultButton = ContinueButton;
    return page;
}

bool IdentityTrustStep::ConfirmElevation(std::wstring_view title, std::wstring_view text, HWND owner) noexcept {
    try {
        return Windowing::TaskDialogs::ShowAsync(owner, ElevationPage(title, text)).Get() == ContinueButton;
    } catch (...) {
        return false;
    }
}

}  // namespace Veltrane::Native::Identity
