#include "Veltrane.Setup/SetupTexts.h"

#include "core/Text/Tx.h"

namespace Veltrane::Setup {

using Core::Text::Tx;

std::wstring SetupTexts::SuccessGuide() {
    return Tx::Get(L"setup.text.successGuide") + L"\n\u2022 " + Tx::Get(L"uninstvis.setup.doneHint");
}

std::wstring SetupTexts::SuccessContent(const std::vector<std::wstring>& notes, bool identityMissing) {
    std::wstring text = SuccessGuide();
    for (const auto& note : notes) text += L"\n" + note;
    if (identityMissing) text += L"\n" + Tx::Get(L"setup.text.identityMissing");
    return text;
}

std::wstring SetupTexts::FailureContent(std::wstring_view step, std::wstring_view error, bool undoComplete) {
    return std::wstring(step) + L": " + std::wstring(error) + L"\n" +
           Tx::Get(undoComplete ? L"setup.text.rolledBack" : L"setup.text.partlyRolledBack");
}

}  // namespace Veltrane::Setup
