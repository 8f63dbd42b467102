// The setup's composed user texts: the first page's lines, the result page's
// content after a success or a failure, and the stops that name a version or
// the programs still running. Built from the string tables in the current UI
// language; pure over Tx, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Install/SetupModes.h"
#include "core/Notifications/IdentityRoute.h"

namespace Veltrane::Setup {

class SetupTexts {
public:
    // The first page's main line for the mode; a blank installed version
    // shows as "?". ArgumentError naming "mode" for a mode it does not know.
    static std::wstring MainLine(Core::Install::SetupMode mode, std::wstring_view installed, std::wstring_view current);
    // The first page's expanded text naming the install folder.
    static std::wstring Expanded(std::wstring_view folder);
    // "Install anyway" in a downgrade, else "Install".
    static std::wstring InstallButton(Core::Install::SetupMode mode);
    // The identity check box and footer (only built when identity is offered).
    static std::wstring Checkbox(Core::Notifications::IdentityRoute route);
    static std::wstring Footer(Core::Notifications::IdentityRoute route);
    // The voice rooms radio with the pack's size, and the download's progress.
    static std::wstring RoomsWith(std::wstring_view size);
    static std::wstring RoomsDownloading(std::wstring_view progress);
    // The success guide and the hint on how to remove the product later.
    static std::wstring SuccessGuide();
    // The success guide, each note, and, when identity is missing, the text
    // saying so, joined with line feeds.
    static std::wstring SuccessContent(const std::vector<std::wstring>& notes, bool identityMissing);
    // "<step>: <error>", a line feed, then whether everything was undone.
    static std::wstring FailureContent(std::wstring_view step, std::wstring_view error, bool undoComplete);
    // The stop of a quiet or update run that would downgrade.
    static std::wstring QuietDowngrade(std::wstring_view installed);
    // The programs that did not close, joined with ", ".
    static std::wstring ProcessesStillRunning(const std::vector<std::wstring>& names);
    // "<type name>: <message>" of an error nobody expected.
    static std::wstring Unexpected(std::wstring_view typeName, std::wstring_view message);
};

}  // namespace Veltrane::Setup
