// The undo of a power mode change ("powerModeSet" journal entry): the mode
// from before comes back only while the applied mode is still the one in
// force. Stateless; any thread.
#pragma once

#include "core/Common/Guid.h"
#include "core/Health/IPowerModeAccess.h"
#include "core/Journal/JournalEntryKinds.h"

namespace Veltrane::Core::Health {

struct PowerModeFix {
    // One of the four Windows power modes.
    static bool IsKnown(const Guid& mode) noexcept;
    // Refuses (TweakRecordRefusedException) a record naming another mode.
    static void Undo(const Journal::PowerModeSet& entry, IPowerModeAccess& access);
};

}  // namespace Veltrane::Core::Health
