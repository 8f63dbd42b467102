// The windowed and update front ends over the run's context: the facts each
// one needs, and the install, the settings writes and the log of SetupFlow
// as their actions.
#include "Veltrane.Setup/SetupFlow.h"
#include "Veltrane.Setup/UpdateFrontEnd.h"
#include "Veltrane.Setup/WindowedSetup.h"
#include "core/Install/AppVersion.h"

namespace Veltrane::Setup {
namespace {

// Captures the context by reference, so the context must outlive the returned function. Both front
// ends install through this and see only the three fields copied into InstallEnd.
std::function<InstallEnd(bool, bool)> InstallOf(SetupFlow::Context& context) {
    return [&context](bool identity, bool fastSearch) {
        const SetupFlow::Outcome outcome = SetupFlow::Install(context, identity, fastSearch);
        return InstallEnd{outcome.Ok, outcome.Text, outcome.Lines};
    };
}

// Holds the context by reference as well, under the same lifetime rule.
std::function<void(std::wstring_view)> LogOf(const SetupFlow::Context& context) {
    return [&context](std::wstring_view line) { SetupFlow::Log(context, line); };
}

}  // namespace

// The facts are values taken now, while the actions reach back into the live context.
// ProbeRoomsPack has to come first, or there are no pins and hence no rooms radios.
int SetupFlow::Windowed(Context& context) {
    WindowedSetup::Facts facts;
    facts.Mode = context.Mode;
    facts.InstalledVersion = context.InstalledVersion;
    facts.CurrentVersion = Core::Install::AppVersion::Current();
    facts.InstallDir = context.Targets.InstallDir;
    facts.RoomsRadios = RoomsRadios(context);
    facts.RoomsRadioDefault = RoomsRadioDefault(context);
    facts.IdentityOffer = context.IdentityOffer;
    facts.IdentityArg = context.Args.Identity;
    facts.FastSearchOffered = context.FastSearchOffered();
    facts.FastSearchWanted = context.FastSearchWanted();

    WindowedSetup::Actions actions;
    actions.Install = InstallOf(context);
    actions.RecordLanguage = [&context](const std::wstring& language) { RecordLanguage(context, language); };
    actions.RecordUpdateCheckOff = [&context] { RecordUpdateCheckOff(context); };
    actions.Log = LogOf(context);
    // The returned bool is dropped because the answer stays in the context, where RoomsDecision
    // reads it during the install.
    actions.TakeRoomsAnswer = [&context](const Native::Windowing::TaskDialogResult& r) { TakeRoomsAnswer(context, r); };
    // The same radios as in the facts, but built again on each call, so the labels follow the UI
    // language of that moment.
    actions.RoomsRadios = [&context] { return RoomsRadios(context); };
    actions.Live = [&context] { return RoomsLive(context); };
    return WindowedSetup(std::move(facts), std::move(actions)).Run();
}

// Passes on only the outcome and its text; the outcome's lines are not shown on this page.
Native::Windowing::TaskDialogPage SetupFlow::ResultPage(const Outcome& outcome) {
    return WindowedSetup::ResultPage(outcome.Ok, outcome.Text);
}

int SetupFlow::UpdateRun(Context& context) {
    UpdateFrontEnd::Facts facts;
    facts.LegacyKeepsService = context.LegacyKeepsService;
    facts.OwnServiceOtherBuild = context.OwnServiceOtherBuild;
    facts.Quiet = context.Args.Quiet;
    // No rooms action is handed over, so the decision here rests on the arguments and saved
    // settings. The last member stays empty.
    return UpdateFrontEnd::Run(facts, {InstallOf(context), LogOf(context), {}});
}

}  // namespace Veltrane::Setup
