// The sign-in autostart value (a string under the Run key) and its Startup
// Apps approval twin (bytes of the same name under the approval key, which
// Windows keeps): read both, write the Run value, delete a value, and undo an
// autostart registration from its journal entry.
//
// The setup never writes approval bytes of its own; it records the bytes it
// found and puts exactly those back on undo. The installer writes after
// journalling; the change applier undoes. Keys are paths under
// HKEY_CURRENT_USER. Each call opens and closes its keys; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Journal/JournalEntryKinds.h"

namespace Veltrane::Native::Install {

struct AutostartValues {
    // The Run value when it holds a string (REG_SZ or REG_EXPAND_SZ), unexpanded.
    std::optional<std::wstring> Command;
    // The approval value when it holds bytes (REG_BINARY).
    std::optional<std::string> Approved;

    bool operator==(const AutostartValues&) const = default;
};

class AutostartRegistry {
public:
    // Missing keys or values, and values of other types, give none.
    static AutostartValues Read(std::wstring_view runKey, std::wstring_view approvedKey, std::wstring_view valueName);
    // Creates or opens the key and sets the value as REG_SZ; failures are raised.
    static void Write(std::wstring_view key, std::wstring_view valueName, std::wstring_view command);
    // A missing key or value is no error; other failures are raised.
    static void DeleteValue(std::wstring_view key, std::wstring_view valueName);
    // Puts back what the entry recorded: the previous Run value (or none)
    // and the previous approval bytes (or none). False, with nothing changed,
    // when the Run value now holds a command other than the expected one
    // (compared exactly, letter case included): that is somebody else's.
    // An entry without its keys or value name, or whose approval bytes are
    // not hexadecimal, raises InvalidDataError before anything is written.
    static bool Undo(const Core::Journal::AutostartRegistered& entry, std::wstring_view expectedCommand);
};

}  // namespace Veltrane::Native::Install
