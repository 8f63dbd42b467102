/*
 * Tests for a power plan by reading one of its settings and switches plans through a function
 * looked up by name, unless the object is dry.
 */
#include "native/Game/WindowsGameModeSystem.h"

#include "native/Power/NativePower.h"
#include "native/Power/PowrProf.h"

namespace Veltrane::Native::Game {

const Core::Guid WindowsGameModeSystem::ProcessorSubgroup =
    *Core::Guid::ParseHyphenated(L"54533251-82be-4824-96c1-47b60b740d00");
const Core::Guid WindowsGameModeSystem::MaxProcessorState =
    *Core::Guid::ParseHyphenated(L"bc5038f7-23e0-4960-96da-33abaf5935ec");

WindowsGameModeSystem::WindowsGameModeSystem(LogFunction log, bool dry, Core::Tweaks::IPowerAccess* power)
    : log_(std::move(log)), dry_(dry), power_(power ? power : &Power::NativePower::Instance()) {}

bool WindowsGameModeSystem::SchemeExists(const Core::Guid& scheme) {
    // Only the presence of a value counts; what the plan sets there does not matter.
    return power_->ReadScheme(scheme, ProcessorSubgroup, MaxProcessorState).has_value();
}

bool WindowsGameModeSystem::SetActiveScheme(const Core::Guid& scheme) {
    // Tested before the lookup, so a dry run answers true even where the function is absent; an
    // empty log function is allowed.
    if (dry_) {
        if (log_) log_(L"game mode: power plan switch (dry run)");
        return true;
    }
    using SetActive = DWORD(WINAPI*)(HKEY, const GUID*);
    const Power::PowrProfFunction<SetActive> set("PowerSetActiveScheme");
    if (!set) return false;
    const GUID g = Power::ToWindows(scheme);
    // The first argument is reserved and must be null.
    return set.get()(nullptr, &g) == ERROR_SUCCESS;
}

}  // namespace Veltrane::Native::Game
