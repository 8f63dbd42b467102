// Reads what an earlier install of one product generation left: its
// autostart value and approval, its Start menu shortcut (bytes and target),
// its Apps entry's folder and version, whether its install folder exists,
// and the journal's pending entries.
//
// The start-up and the install run call it for the current and the previous
// generation's targets. It changes nothing; what cannot be read is left out
// of the record (a shortcut that cannot be read or whose target cannot be
// asked in time, registry values that are missing or of another type). A
// failure of the journal is raised. Blocks for at most the shortcut's 2 s
// time-out; any thread.
#pragma once

#include "core/Install/ExistingInstall.h"
#include "core/Install/InstallTargets.h"
#include "core/Journal/ChangeJournal.h"

namespace Veltrane::Native::Install {

class InstallProbe {
public:
    static Core::Install::ExistingInstall Read(const Core::Install::InstallTargets& t,
                                               Core::Journal::ChangeJournal& journal);
};

}  // namespace Veltrane::Native::Install
