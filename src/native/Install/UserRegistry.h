// Values under HKEY_CURRENT_USER for the shell registrations (the Apps entry,
// the Run value and its Startup Apps approval): read a value raw, set values
// through a key opened for writing, delete a value.
//
// Reading answers none for anything missing or unreadable; writing and
// deleting raise IoError or AccessDeniedError naming "HKCU\<key> : <value>".
// A blank key path is refused (ArgumentError "key"): it would name the hive's
// root. Each call opens and closes its own key; no state; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Common/UniqueResource.h"

namespace Veltrane::Native::Install {

// One registry value's data as stored: its type (REG_SZ, REG_BINARY, ...)
// and bytes.
struct RegistryData {
    std::uint32_t Type = REG_NONE;
    std::string Bytes;

    // REG_SZ: the UTF-16 text with its terminating null.
    static RegistryData String(std::wstring_view text);
    // REG_DWORD, little-endian.
    static RegistryData Dword(std::uint32_t value);
    static RegistryData Binary(std::string_view bytes);

    bool operator==(const RegistryData&) const = default;
};

class UserRegistry {
public:
    // The value's type and bytes; none when the key or the value is missing
    // or cannot be read.
    static std::optional<RegistryData> Read(std::wstring_view key, std::wstring_view name) noexcept;
    // The text of a REG_SZ or REG_EXPAND_SZ value up to its first null,
    // references left as they stand; none for any other type.
    static std::optional<std::wstring> TextOf(const std::optional<RegistryData>& data);
    // Deletes the value when the key exists; a missing key or value is no error.
    static void DeleteValue(std::wstring_view key, std::wstring_view name);
    // "HKCU\<key> : <name>"
    static std::wstring Describe(std::wstring_view key, std::wstring_view name);
    // Whether the key exists (and can be opened).
    static bool KeyExists(std::wstring_view key) noexcept;
};

// A key under HKEY_CURRENT_USER created with its missing parents (or opened)
// for setting values; closed when the object goes.
class UserKeyWriter {
public:
    explicit UserKeyWriter(std::wstring_view key);

    void Set(std::wstring_view name, const RegistryData& data);

private:
    std::wstring path_;
    Core::UniqueRegKey key_;
};

}  // namespace Veltrane::Native::Install
