// The undo of one applied tweak ("tweakApplied" journal entry): every
// registry value and power setting it wrote is put back as it was before,
// last written first, and the keys it created are removed once empty.
//
// Nothing changes before the write guard has accepted every registry value
// the record names (records under the test roots need no guard). A record
// marked elevated is never undone in this process: it becomes a generated
// PowerShell script for the elevated runner, and without a runner it stays
// (ElevatedUndoNeededException). A failure part-way leaves what was put back
// so far; a later undo of the same entry starts again with the guard.
// Stateless; synchronous; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Journal/JournalEntryKinds.h"
#include "core/Tweaks/IPowerAccess.h"
#include "core/Tweaks/IRegistryAccess.h"

namespace Veltrane::Core::Tweaks {

struct TweakUndoApplier {
    using LogFunction = std::function<void(std::wstring_view line)>;
    // Runs an elevated script: none when it succeeded, else the error's text.
    using ElevatedRunner = std::function<std::optional<std::wstring>(const std::wstring& script)>;

    // power, log and elevated may be empty.
    static void Undo(const Journal::TweakApplied& entry, IRegistryAccess& registry, IPowerAccess* power,
                     const LogFunction& log, const ElevatedRunner& elevated);

    // The keys the emptied-key walk of one prior visits, from its own key up
    // to its created key: none unless the key lies at or below the created
    // key (both without leading and trailing backslashes, ignoring case).
    static std::vector<std::wstring> CreatedKeyWalk(std::wstring_view path, std::wstring_view createdKey);
};

}  // namespace Veltrane::Core::Tweaks
