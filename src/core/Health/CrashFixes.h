// The undo of a compatibility or shell-extension value that stopped a crash
// ("hkcuValueSet" journal entry): under the two crash-fix keys of
// HKEY_CURRENT_USER (or their copies below the test roots) only, and only
// while the value still holds the applied data. Stateless; any thread.
#pragma once

#include <array>
#include <string_view>

#include "core/Journal/JournalEntryKinds.h"
#include "core/Tweaks/IRegistryAccess.h"

namespace Veltrane::Core::Health {

struct CrashFixes {
    static constexpr std::array<std::wstring_view, 2> Keys{
        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked"};

    // One of the two keys (without leading and trailing backslashes, ignoring
    // case), or a path below a test root that ends with one of them.
    static bool IsOurKey(std::wstring_view keyPath);
    // Refuses (TweakRecordRefusedException) a key that is not ours.
    static void Undo(const Journal::HkcuValueSet& entry, Tweaks::IRegistryAccess& registry);
};

}  // namespace Veltrane::Core::Health
