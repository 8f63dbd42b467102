/*
 * Puts the recorded power plan back, and builds the Windows system object whose dry flag comes
 * from this process's arguments and environment. UndoScheme reads the active plan first, because
 * that reading decides whether it throws, returns without a change or switches.
 */
#include "native/Game/GameModeActions.h"

#include <windows.h>
#include <shellapi.h>

#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/UniqueResource.h"
#include "native/Game/WindowsGameModeSystem.h"
#include "native/Power/NativePower.h"
#include "native/Shell/PowerActions.h"

namespace Veltrane::Native::Game {

void GameModeActions::UndoScheme(const Core::Journal::PowerSchemeSwitched& entry, IGameModeSystem& system,
                                 Core::Tweaks::IPowerAccess* power) {
    Core::Tweaks::IPowerAccess& access = power ? *power : Power::NativePower::Instance();
    const auto active = access.ActiveScheme();
    if (!active)
        throw Core::InvalidOperationError(
            L"The power plan could not be put back: the active power plan cannot be read");
    // With Before = A and Set = B, an active B goes on to the switch; an active C returns
    // normally, so the caller sees a finished undo.
    if (*active != entry.Set) return;  // switched since: the newer plan stays
    // The existence test comes first, so a deleted plan is not passed to the switch; false from
    // either call ends in the throw.
    if (system.SchemeExists(entry.Before) && system.SetActiveScheme(entry.Before)) return;
    throw Core::InvalidOperationError(L"The power plan could not be put back");
}

std::vector<std::wstring> GameModeActions::ProcessArguments() {
    int count = 0;
    LPWSTR* raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!raw) return {};
    // The array and its strings are one allocation, so they are copied out before the owner
    // releases it.
    const Core::UniqueLocalMem owner(raw);
    return std::vector<std::wstring>(raw, raw + count);
}

std::unique_ptr<IGameModeSystem> GameModeActions::RealSystem(LogFunction log, Core::Tweaks::IPowerAccess* power) {
    const bool dry = Shell::PowerActions::MustBeDry(
        ProcessArguments(), [](std::wstring_view name) { return Core::Environment::Get(name); });
    return std::make_unique<WindowsGameModeSystem>(std::move(log), dry, power);
}

}  // namespace Veltrane::Native::Game
