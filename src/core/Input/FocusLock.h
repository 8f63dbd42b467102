// The focus lock: the tweak "FG.lock" that keeps other programs from
// jumping to the front while the user types, by raising the foreground lock
// time-out in "Control Panel\Desktop". The registry value alone takes effect
// only at the next sign-in, so undoing the tweak also sets the live value
// back; these rules say when and to what. Pure rules; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "core/Journal/JournalEntryKinds.h"
#include "core/Tweaks/TweakDef.h"

namespace Veltrane::Core::Input {

struct FocusLock {
    static constexpr std::wstring_view TweakId = L"FG.lock";

    // The catalog record, texts in the UI language (keywords in both).
    static Tweaks::TweakDef Tweak();
    // The time-out to set live once the entry's registry values are back:
    // for the focus-lock tweak with a prior under HKCU "Control Panel\Desktop".
    static std::optional<std::uint32_t> LiveValueOnUndo(const Journal::TweakApplied& entry);
    // The "ForegroundLockTimeout" prior's earlier DWORD value, when it had one.
    static std::optional<std::uint32_t> PriorLive(const Journal::TweakApplied& entry);
};

}  // namespace Veltrane::Core::Input
