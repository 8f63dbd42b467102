// What an earlier install of one product generation left behind: its
// autostart value and approval, Start menu shortcut, Apps entry, install
// folder and the change journal's pending entries. Made by the install
// probe from one InstallTargets and the journal; read by the plan. Plain
// value; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Journal/JournalEntry.h"

namespace Veltrane::Core::Install {

struct ExistingInstall {
    // The autostart value named by the brand's RunValueName under RunKey, unexpanded, when a string.
    std::optional<std::wstring> RunCommand;
    // The value of the same name under ApprovedKey, when it holds raw bytes.
    std::optional<std::string> Approved;
    // The whole Start menu shortcut file, when it exists and can be read.
    std::optional<std::string> ShortcutBytes;
    std::optional<std::wstring> ShortcutTarget;
    // "InstallLocation" of the Apps entry.
    std::optional<std::wstring> UninstallLocation;
    bool InstallDirExists = false;
    // "DisplayVersion" of the Apps entry.
    std::optional<std::wstring> InstalledVersion;
    // Every entry of the change journal, in file order.
    std::vector<Journal::JournalEntry> Pending;

    // Byte values and the entry list show by their sizes ("byte[66]", "JournalEntry[2]").
    std::wstring ToString() const;
    bool operator==(const ExistingInstall&) const = default;
};

}  // namespace Veltrane::Core::Install
