// The undo of a per-program GPU preference ("gpuPreferenceSet" journal
// entry). Windows keeps one value per program under the user's
// UserGpuPreferences key, named by the program's path and holding a list of
// key=value items; only its "GpuPreference" item is put back, and only while
// it still holds the applied preference. The other items stay.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Journal/JournalEntryKinds.h"
#include "core/Tweaks/IRegistryAccess.h"

namespace Veltrane::Core::Tools {

struct GpuPreferences {
    static constexpr std::wstring_view Key = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";
    static constexpr std::wstring_view Token = L"GpuPreference";

    // The preference key (without leading and trailing backslashes, ignoring
    // case), or its copy at the end of a path below a test root.
    static bool IsOurKey(std::wstring_view keyPath);
    // A fully qualified path of a program (".exe") without wildcard or quote characters.
    static bool IsExe(std::wstring_view path);
    // The trimmed text after "=" of the first item whose key is the given one
    // (ignoring case), or none.
    static std::optional<std::wstring> TokenValue(const std::optional<std::wstring>& list, std::wstring_view key);
    // The trimmed items without those of the key, joined by ";" and ended by
    // ";"; empty when none is left.
    static std::wstring Without(const std::optional<std::wstring>& list, std::wstring_view key);
    // Refuses (TweakRecordRefusedException) a record that names no program's preference.
    static void Undo(const Journal::GpuPreferenceSet& entry, Tweaks::IRegistryAccess& registry);
};

}  // namespace Veltrane::Core::Tools
