// Power-plan switching for the undo of game mode's plan switch: whether a
// plan exists and making one the active plan. WindowsGameModeSystem is the
// Windows implementation; the change applier may be given another.
#pragma once

#include "core/Common/Guid.h"

namespace Veltrane::Native::Game {

class IGameModeSystem {
public:
    virtual ~IGameModeSystem() = default;

    virtual bool SchemeExists(const Core::Guid& scheme) = 0;
    // True when switched (or, running dry, logged).
    virtual bool SetActiveScheme(const Core::Guid& scheme) = 0;
};

}  // namespace Veltrane::Native::Game
