/*
 * Carries out an unattended update in a fixed order: check the callbacks, install, log the
 * service's state, log the install's own lines, then the outcome. The InstallEnd returned by the
 * install decides the closing log line, whether a failure page is built, and the exit code. An
 * exception from the install is not caught here.
 */
#include "Veltrane.Setup/UpdateFrontEnd.h"

#include "Veltrane.Setup/WindowedSetup.h"
#include "core/Common/Errors.h"
#include "core/Text/Tx.h"
#include "native/Windowing/TaskDialogs.h"

namespace Veltrane::Setup {

using Core::Text::Tx;

int UpdateFrontEnd::Run(const Facts& facts, const Actions& actions) {
    if (!actions.Install) throw Core::ArgumentNullError(L"Install");
    const auto log = [&](std::wstring_view line) {
        if (actions.Log) actions.Log(line);
    };
    // No identity and no fast file search step: an update never asks for administrator permission.
    const InstallEnd ended = actions.Install(false, false);
    // With both facts set, the legacy line wins and the other is not logged.
    if (facts.LegacyKeepsService)
        log(Tx::Get(L"setup.migrate.serviceKept"));
    else if (facts.OwnServiceOtherBuild)
        log(L"the fast file search service stays at its previous build: a windowless update asks no administrator "
            L"permission; the windowed setup updates it");
    for (const auto& line : ended.Lines) log(line);
    log(ended.Ok ? L"update finished" : L"update could not finish");
    if (!ended.Ok && !facts.Quiet) {
        const auto page = WindowedSetup::ResultPage(false, ended.Text);
        if (actions.ShowResult)
            actions.ShowResult(page);
        else
            Native::Windowing::TaskDialogs::Show(page);
    }
    return ended.Ok ? 0 : 1;
}

}  // namespace Veltrane::Setup
