// Power-plan switching through the Windows power functions. A plan exists
// when its maximum processor state can be read. Running dry (test and
// sandbox runs) a switch is only logged and answers true. Holds its log
// function and dry flag; callable from any thread.
#pragma once

#include <functional>
#include <string_view>

#include "core/Tweaks/IPowerAccess.h"
#include "native/Game/IGameModeSystem.h"

namespace Veltrane::Native::Game {

class WindowsGameModeSystem final : public IGameModeSystem {
public:
    using LogFunction = std::function<void(std::wstring_view line)>;

    static const Core::Guid ProcessorSubgroup;  // 54533251-82be-4824-96c1-47b60b740d00
    static const Core::Guid MaxProcessorState;  // bc5038f7-23e0-4960-96da-33abaf5935ec

    // power: where plans are read; the Windows power functions by default.
    WindowsGameModeSystem(LogFunction log, bool dry, Core::Tweaks::IPowerAccess* power = nullptr);

    bool Dry() const noexcept { return dry_; }

    bool SchemeExists(const Core::Guid& scheme) override;
    bool SetActiveScheme(const Core::Guid& scheme) override;

private:
    LogFunction log_;
    bool dry_;
    Core::Tweaks::IPowerAccess* power_;
};

}  // namespace Veltrane::Native::Game
