#include "Veltrane.Setup/SetupTexts.h"

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Text/Tx.h"

namespace Veltrane::Setup {

using Core::Install::SetupMode;
using Core::Text::Tx;

std::wstring SetupTexts::MainLine(SetupMode mode, std::wstring_view installed, std::wstring_view current) {
    const std::wstring shown = Core::Strings::IsBlank(installed) ? L"?" : std::wstring(installed);
    switch (mode) {
        case SetupMode::Fresh: return Tx::Get(L"setup.text.mainFresh");
        case SetupMode::Upgrade: return Tx::Format(L"setup.text.mainUpgrade", shown, current);
        case SetupMode::Reinstall: return Tx::Format(L"setup.text.mainReinstall", current);
        case SetupMode::Downgrade: return Tx::Format(L"setup.text.mainDowngrade", shown);
    }
    throw Core::ArgumentError(L"mode");
}

std::wstring SetupTexts::QuietDowngrade(std::wstring_view installed) {
    return Tx::Format(L"setup.text.quietDowngrade", MainLine(SetupMode::Downgrade, installed, L""));
}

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
