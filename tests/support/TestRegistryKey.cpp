/*
 * Owns the deletion of a registry path and reads and writes raw values below HKEY_CURRENT_USER.
 * Building a TestRegistryKey only forms the path; the key itself appears when WriteUserValue or
 * the program under test creates it, and the destructor removes what is there by then. Reads
 * report a missing key or value as none, whereas a failed write throws through ThrowWin32.
 * StringBytes and DwordBytes prepare the bytes that WriteUserValue stores as they are.
 */
#include "support/TestRegistryKey.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/Common/Guid.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Tests {
using namespace Veltrane::Core;

TestRegistryKey TestRegistryKey::Unique(std::wstring_view tag) {
    return TestRegistryKey(L"Software\\Kestrin-tests\\" + std::wstring(tag) + L"-" + RandomHex32().substr(0, 12));
}

TestRegistryKey TestRegistryKey::UniqueUnder(std::wstring_view root, std::wstring_view tag) {
    return TestRegistryKey(std::wstring(root) + L"\\" + std::wstring(tag) + L"-" + RandomHex32().substr(0, 12));
}

TestRegistryKey TestRegistryKey::Adopt(std::wstring path) { return TestRegistryKey(std::move(path)); }

// Leaves the source with an empty path, so that only the new owner deletes the key.
TestRegistryKey::TestRegistryKey(TestRegistryKey&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TestRegistryKey::~TestRegistryKey() {
    // An empty subkey path would mean HKEY_CURRENT_USER itself, so a moved-from object must not
    // reach the call.
    if (!path_.empty()) ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

std::wstring TestRegistryKey::operator/(std::wstring_view child) const { return path_ + L"\\" + std::wstring(child); }

bool UserKeyExists(const std::wstring& key) {
    UniqueRegKey handle;
    return ::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.put()) == ERROR_SUCCESS;
}

std::optional<StoredValue> ReadUserValue(const std::wstring& key, const std::wstring& name) {
    UniqueRegKey handle;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.put()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(handle.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    StoredValue value{type, std::string(size, '\0')};
    const LSTATUS status = ::RegQueryValueExW(handle.get(), name.c_str(), nullptr, &type,
                                              reinterpret_cast<BYTE*>(value.Bytes.data()), &size);
    // The value was there a moment ago, so a failure here is an error rather than an absence; a
    // value that grew between the two calls ends up here too.
    if (status != ERROR_SUCCESS) ThrowWin32(status, L"read HKCU\\" + key + L" : " + name);
    value.Bytes.resize(size);
    return value;
}

std::optional<std::wstring> ReadUserString(const std::wstring& key, const std::wstring& name) {
    const auto value = ReadUserValue(key, name);
    if (!value || value->Type != REG_SZ) return std::nullopt;
    std::wstring text(value->Bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), value->Bytes.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::vector<std::wstring> UserValueNames(const std::wstring& key) {
    std::vector<std::wstring> names;
    UniqueRegKey handle;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.put()) != ERROR_SUCCESS) return names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        // Reset for each name, because RegEnumValueW replaces the buffer size with the length
        // found, without the NUL.
        DWORD length = 16384;
        if (::RegEnumValueW(handle.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    // The registry promises no order of names; sorting lets a test compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteUserValue(const std::wstring& key, const std::wstring& name, std::uint32_t type, std::string_view bytes) {
    UniqueRegKey handle;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                       handle.put(), nullptr);
    if (status != ERROR_SUCCESS) ThrowWin32(status, L"create HKCU\\" + key);
    status = ::RegSetValueExW(handle.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
    if (status != ERROR_SUCCESS) ThrowWin32(status, L"write HKCU\\" + key + L" : " + name);
}

std::string StringBytes(std::wstring_view text) {
    // The zero-filled buffer supplies the NUL: "ab" gives 6 bytes, and an empty text gives 2.
    std::string bytes((text.size() + 1) * sizeof(wchar_t), '\0');
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

std::string DwordBytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    // Copied in memory order, which on Windows is little-endian: 1 becomes 01 00 00 00.
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

}  // namespace Veltrane::Tests
