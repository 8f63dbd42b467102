// Reads what an earlier install of one product generation left: its
// autostart value and approval, its Start menu shortcut (bytes and target),
// its Apps entry's folder and version, whether its install folder exists,
// and the journal's pending entries.
//
// The start-up and the install run call it for the current and the previous
// generation's targets. It changes nothing; what cannot be read is left out
// of the record (a shortcut that cannot be read or whose target cannot be
// asked in time, registry values that are missing or of another type). A
// failure of the journal is raised, and so is a file at the shortcut's path
// larger than any shortcut: its bytes would be kept in a journal line for
// the undo, and the install would replace what it cannot keep. Blocks for at most the shortcut's 2 s
// time-out; any thread.
#pragma once

#include <cstdint>

#include "core/Install/ExistingInstall.h"
#include "core/Install/InstallTargets.h"
#include "core/Journal/ChangeJournal.h"

namespace Veltrane::Native::Install {

class InstallProbe {
public:
    // A shell link holds an item list, a few paths and an icon location: a
    // few kilobytes. Its bytes, kept as Base64 in one journal line, stay far
    // below the journal's own limit.
    static constexpr std::uint64_t MaxShortcutBytes = 16ull << 20;

    static Core::Install::ExistingInstall Read(const Core::Install::InstallTargets& t,
                                               Core::Journal::ChangeJournal& journal);
};

}  // namespace Veltrane::Native::Install
