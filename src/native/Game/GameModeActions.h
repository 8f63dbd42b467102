// The undo of game mode's power-plan switch ("powerSchemeSwitched" journal
// entry): the plan from before comes back only while the plan game mode set
// is still the active one. When the active plan cannot be read at all the
// undo fails and the entry stays: a platform that cannot tell is no proof
// that someone switched since. Stateless; synchronous.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Journal/JournalEntryKinds.h"
#include "core/Tweaks/IPowerAccess.h"
#include "native/Game/IGameModeSystem.h"

namespace Veltrane::Native::Game {

struct GameModeActions {
    using LogFunction = std::function<void(std::wstring_view line)>;

    // power: where the active plan is read; the Windows power functions by default.
    // InvalidOperationError "The power plan could not be put back" when the
    // plan is missing or the switch fails.
    static void UndoScheme(const Core::Journal::PowerSchemeSwitched& entry, IGameModeSystem& system,
                           Core::Tweaks::IPowerAccess* power = nullptr);
    // The Windows system, dry when PowerActions::MustBeDry holds for this
    // process's arguments and environment; plans are read through power
    // (the Windows power functions by default).
    static std::unique_ptr<IGameModeSystem> RealSystem(LogFunction log, Core::Tweaks::IPowerAccess* power = nullptr);
    // This process's command-line arguments, its program path first.
    static std::vector<std::wstring> ProcessArguments();
};

}  // namespace Veltrane::Native::Game
