/*
 * Composes the setup's user texts from string table entries, values from the caller and fixed
 * separators. Nothing is kept between calls, so each text follows the UI language current when it
 * is built. The longer texts build on the shorter ones: the success content starts from the guide,
 * and the quiet downgrade stop wraps the first page's main line.
 */
#include "Veltrane.Setup/SetupTexts.h"

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Text/Tx.h"

namespace Veltrane::Setup {

using Core::Install::SetupMode;
using Core::Notifications::IdentityRoute;
using Core::Text::Tx;

std::wstring SetupTexts::MainLine(SetupMode mode, std::wstring_view installed, std::wstring_view current) {
    // Only the upgrade and downgrade lines use this. An upgrade from a blank version to 2.0 is
    // formatted with "?" and "2.0".
    const std::wstring shown = Core::Strings::IsBlank(installed) ? L"?" : std::wstring(installed);
    switch (mode) {
        case SetupMode::Fresh: return Tx::Get(L"setup.text.mainFresh");
        case SetupMode::Upgrade: return Tx::Format(L"setup.text.mainUpgrade", shown, current);
        case SetupMode::Reinstall: return Tx::Format(L"setup.text.mainReinstall", current);
        case SetupMode::Downgrade: return Tx::Format(L"setup.text.mainDowngrade", shown);
    }
    // Reached only by a value outside the four modes, as each case returns. A new mode needs its
    // own case above.
    throw Core::ArgumentError(L"mode");
}

std::wstring SetupTexts::Expanded(std::wstring_view folder) { return Tx::Format(L"setup.text.expanded", folder); }

std::wstring SetupTexts::InstallButton(SetupMode mode) {
    return Tx::Get(mode == SetupMode::Downgrade ? L"setup.text.installAnyway" : L"setup.text.install");
}

std::wstring SetupTexts::Checkbox(IdentityRoute route) {
    return Tx::Get(route == IdentityRoute::TrustThenRegister ? L"setup.text.checkboxMachine"
                                                             : L"setup.text.checkboxUser");
}

// The administrator sentence appears for the same route that gives Checkbox its machine text, so
// the two tests must stay alike.
std::wstring SetupTexts::Footer(IdentityRoute route) {
    std::wstring text = Tx::Get(L"setup.text.footerIdentity") + L" ";
    if (route == IdentityRoute::TrustThenRegister) text += Tx::Get(L"setup.text.footerAdmin") + L" ";
    return text + Tx::Get(L"setup.text.footerLater");
}

std::wstring SetupTexts::RoomsWith(std::wstring_view size) { return Tx::Format(L"setup.rooms.with", size); }

std::wstring SetupTexts::RoomsDownloading(std::wstring_view progress) {
    return Tx::Format(L"setup.rooms.downloading", progress);
}

std::wstring SetupTexts::SuccessGuide() {
    return Tx::Get(L"setup.text.successGuide") + L"\n\u2022 " + Tx::Get(L"uninstvis.setup.doneHint");
}

// With two notes and no identity, the guide's two parts are followed by three more lines, the
// identity text last.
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

std::wstring SetupTexts::QuietDowngrade(std::wstring_view installed) {
    // The current version can stay empty because the downgrade line names only the installed one.
    return Tx::Format(L"setup.text.quietDowngrade", MainLine(SetupMode::Downgrade, installed, L""));
}

std::wstring SetupTexts::ProcessesStillRunning(const std::vector<std::wstring>& names) {
    std::wstring joined;
    // The parentheses matter: without them the + would bind to the empty string alone, and each
    // name after the first would be lost. "a" and "b" give "a, b"; an empty list gives an empty
    // text.
    for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? L", " : L"") + names[i];
    return Tx::Format(L"setup.text.processesStillRunning", joined);
}

std::wstring SetupTexts::Unexpected(std::wstring_view typeName, std::wstring_view message) {
    return std::wstring(typeName) + L": " + std::wstring(message);
}

}  // namespace Veltrane::Setup
