/*
 * Converts between C++ values and raw registry bytes, and moves those bytes to and from keys under
 * HKEY_CURRENT_USER. RegistryData is the common form: its factories encode, TextOf decodes, Read
 * fills one and UserKeyWriter::Set stores one unchanged. Read and KeyExists are noexcept and fold
 * every failure into none or false, so callers cannot tell a missing value from a denied one.
 * DeleteValue and UserKeyWriter throw instead.
 */
#include "native/Install/UserRegistry.h"

#include <cstring>
#include <limits>

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Native::Install {
namespace {

void RequireKey(std::wstring_view key) {
    if (Core::Strings::IsBlank(key)) throw Core::ArgumentError(L"key");
}

}  // namespace

RegistryData RegistryData::String(std::wstring_view text) {
    // The buffer starts zeroed with room for one character more than the text, which supplies the
    // terminating null: "ab" takes (2 + 1) * 2 = 6 bytes.
    RegistryData data{REG_SZ, std::string((text.size() + 1) * sizeof(wchar_t), '\0')};
    if (!text.empty()) std::memcpy(data.Bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return data;
}

RegistryData RegistryData::Dword(std::uint32_t value) {
    RegistryData data{REG_DWORD, std::string(4, '\0')};
    // The lowest byte goes first whatever the machine's own order: 0x12345678 is stored as 78 56
    // 34 12.
    for (int i = 0; i < 4; ++i) data.Bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
}

RegistryData RegistryData::Binary(std::string_view bytes) { return RegistryData{REG_BINARY, std::string(bytes)}; }

std::optional<RegistryData> UserRegistry::Read(std::wstring_view key, std::wstring_view name) noexcept {
    try {
        const std::wstring path(key), value(name);
        Core::UniqueRegKey handle;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, handle.put()) != ERROR_SUCCESS)
            return std::nullopt;
        RegistryData data;
        DWORD type = REG_NONE, size = 0;
        // With no buffer the call only reports the size in bytes, which the loop then allocates.
        LSTATUS status = ::RegQueryValueExW(handle.get(), value.c_str(), nullptr, &type, nullptr, &size);
        // Another writer may grow the value between the two calls.
        for (int attempt = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++attempt) {
            // Gives up after eight reads that each found the value larger than the buffer. Any
            // other error, such as the value being deleted meanwhile, ends the loop through its
            // condition.
            if (attempt == 8) return std::nullopt;
            data.Bytes.resize(size);
            status = ::RegQueryValueExW(handle.get(), value.c_str(), nullptr, &type,
                                        reinterpret_cast<BYTE*>(data.Bytes.data()), &size);
            if (status == ERROR_SUCCESS) {
                // The value may also have shrunk since the size was asked, so the bytes are cut to
                // what was really read.
                data.Bytes.resize(size);
                data.Type = type;
                return data;
            }
        }
        return std::nullopt;
    } catch (...) {
        // Allocation can throw, and an exception leaving a noexcept function would end the
        // process.
        return std::nullopt;
    }
}

bool UserRegistry::KeyExists(std::wstring_view key) noexcept {
    try {
        if (Core::Strings::IsBlank(key)) return false;
        const std::wstring path(key);
        Core::UniqueRegKey handle;
        return ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, handle.put()) == ERROR_SUCCESS;
    } catch (...) {
        return false;
    }
}

std::optional<std::wstring> UserRegistry::TextOf(const std::optional<RegistryData>& data) {
    if (!data || (data->Type != REG_SZ && data->Type != REG_EXPAND_SZ)) return std::nullopt;
    // The division drops an odd last byte: 7 bytes give 3 characters.
    std::wstring text(data->Bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data->Bytes.data(), text.size() * sizeof(wchar_t));
    const std::size_t end = text.find(L'\0');
    // Stored strings need not end in a null; without one the whole text is kept.
    if (end != std::wstring::npos) text.resize(end);
    return text;
}

void UserRegistry::DeleteValue(std::wstring_view key, std::wstring_view name) {
    RequireKey(key);
    const std::wstring path(key), value(name);
    Core::UniqueRegKey handle;
    // Opened rather than created, so deleting from a missing key does not bring that key into
    // being.
    LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, handle.put());
    if (status == ERROR_FILE_NOT_FOUND) return;
    if (status != ERROR_SUCCESS) Core::ThrowWin32(status, L"open " + Describe(key, name));
    status = ::RegDeleteValueW(handle.get(), value.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        Core::ThrowWin32(status, L"delete " + Describe(key, name));
}

std::wstring UserRegistry::Describe(std::wstring_view key, std::wstring_view name) {
    return L"HKCU\\" + std::wstring(key) + L" : " + std::wstring(name);
}

UserKeyWriter::UserKeyWriter(std::wstring_view key) : path_(key) {
    // Must come before the create call, which would otherwise open the hive's root for writing.
    RequireKey(key);
    const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_SET_VALUE, nullptr, key_.put(), nullptr);
    if (status != ERROR_SUCCESS) Core::ThrowWin32(status, L"create or open HKCU\\" + path_);
}

void UserKeyWriter::Set(std::wstring_view name, const RegistryData& data) {
    // The API takes the size as a DWORD; a larger size would be cut by the cast below and store
    // only part of the data.
    if (data.Bytes.size() > std::numeric_limits<DWORD>::max())
        throw Core::ArgumentError(L"value too large: " + std::wstring(name));
    const std::wstring value(name);
    const LSTATUS status =
        ::RegSetValueExW(key_.get(), value.c_str(), 0, data.Type, reinterpret_cast<const BYTE*>(data.Bytes.data()),
                         static_cast<DWORD>(data.Bytes.size()));
    if (status != ERROR_SUCCESS) Core::ThrowWin32(status, L"write " + UserRegistry::Describe(path_, name));
}

}  // namespace Veltrane::Native::Install
