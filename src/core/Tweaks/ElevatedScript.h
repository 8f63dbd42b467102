// The Windows PowerShell script that undoes an elevated tweak under
// HKEY_LOCAL_MACHINE: one step per registry value the tweak wrote, each
// checked again by the write guard while the script is made, every outside
// value inside a single-quoted literal with its quotes doubled. The script
// is one line that exits 0 when every step ran and 1 at the first failure.
// Pure rules; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Journal/JournalEntryKinds.h"
#include "core/Tweaks/RegValue.h"

namespace Veltrane::Core::Tweaks {

// One step of the script: put a value back under HKEY_LOCAL_MACHINE, or
// delete it (no value) and then remove the emptied keys up to a created key.
struct ElevatedOp {
    std::wstring Path;
    std::wstring Name;
    std::optional<RegValue> Value;
    std::optional<std::wstring> RemoveEmptyKeysUpTo;

    bool operator==(const ElevatedOp&) const = default;
    std::size_t Hash() const noexcept;
    std::wstring ToString() const;
};

struct ElevatedScript {
    // One step per registry prior, last written first. The prior's own hive
    // is not consulted: every step acts under HKEY_LOCAL_MACHINE.
    static std::vector<ElevatedOp> UndoOps(const Journal::TweakApplied& entry);
    // The script; ArgumentError ("ops") for a step the guard refuses, or a
    // datum holding a control character, and no script at all.
    static std::wstring Of(const std::vector<ElevatedOp>& ops);
    // The -PropertyType of a stored kind; ArgumentError for KeyValue and StartupState.
    static std::wstring Kind(RegType type);
    // The value as a PowerShell literal ("([int]-1)", "([byte[]](0x0a,0xff))").
    static std::wstring Literal(const RegValue& value);
    // The text between apostrophes, every kind of single quote doubled;
    // ArgumentError ("s") for a control character.
    static std::wstring Quote(std::wstring_view s);
};

}  // namespace Veltrane::Core::Tweaks
