/*
 * Undoes a recorded power mode change. Both modes of the record must pass IsKnown before the
 * access is used, so a refused record changes nothing.
 */
#include "core/Health/PowerModeFix.h"

#include "core/Health/PowerModes.h"
#include "core/Tweaks/TweakErrors.h"

namespace Veltrane::Core::Health {

bool PowerModeFix::IsKnown(const Guid& mode) noexcept {
    return mode == PowerModes::BestEfficiency || mode == PowerModes::Balanced ||
           mode == PowerModes::BetterPerformance || mode == PowerModes::BestPerformance;
}

void PowerModeFix::Undo(const Journal::PowerModeSet& entry, IPowerModeAccess& access) {
    if (!IsKnown(entry.PreviousAcMode) || !IsKnown(entry.AppliedAcMode))
        throw Tweaks::TweakRecordRefusedException(L"power mode: not a Windows power mode");
    const auto now = access.GetAc();
    // A mode that cannot be read counts as changed, so nothing is set.
    if (!now || *now != entry.AppliedAcMode) return;  // changed since: the newer choice stays
    access.SetAc(entry.PreviousAcMode);
}

}  // namespace Veltrane::Core::Health
