/*
 * Runs one install without a window to steer it, in two variants that share one guard, one logging
 * path and one exit code rule. Each variant checks the supplied callbacks first, calls the install
 * and waits for its InstallEnd, then logs the lines it carries. Success is read from that value
 * alone, and an exception out of the install passes to the caller instead of becoming an exit
 * code.
 */
#include "Veltrane.Setup/SilentRuns.h"

#include "Veltrane.Setup/WindowedSetup.h"
#include "core/Common/Errors.h"
#include "core/Text/Tx.h"
#include "native/Windowing/TaskDialogs.h"

namespace Veltrane::Setup {
namespace {

using Core::Text::Tx;

void Require(const SilentRuns::Actions& actions) {
    if (!actions.Install) throw Core::ArgumentNullError(L"Install");
}

void Log(const SilentRuns::Actions& actions, std::wstring_view line) {
    if (actions.Log) actions.Log(line);
}

void LogLines(const SilentRuns::Actions& actions, const InstallEnd& ended) {
    for (const auto& line : ended.Lines) Log(actions, line);
}

}  // namespace

int SilentRuns::Quiet(const Facts& facts, const Actions& actions) {
    Require(actions);
    // An absent argument counts as no, so the identity step needs both an offer and an explicit
    // yes.
    const bool identity = facts.IdentityOffered && facts.IdentityArg.value_or(false);
    // An empty optional does not equal true, so this logs just for an explicit request; the
    // install still goes ahead without identity.
    if (facts.IdentityArg == true && !facts.IdentityOffered)
        Log(actions, L"identity was requested but is not offered in this setup: " +
                         Tx::Get(L"setup.text.identityMissing"));
    const InstallEnd ended = actions.Install(identity, facts.FastSearchWanted);
    LogLines(actions, ended);
    return ended.Ok ? 0 : 1;
}

int SilentRuns::Update(const Facts& facts, const Actions& actions) {
    Require(actions);
    // No identity and no fast file search step: an update never asks for administrator permission.
    const InstallEnd ended = actions.Install(false, false);
    if (facts.LegacyKeepsService)
        Log(actions, Tx::Get(L"setup.migrate.serviceKept"));
    else if (facts.OwnServiceOtherBuild)
        Log(actions,
            L"the fast file search service stays at its previous build: a windowless update asks no administrator "
            L"permission; the windowed setup updates it");
    LogLines(actions, ended);
    Log(actions, ended.Ok ? L"update finished" : L"update could not finish");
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
