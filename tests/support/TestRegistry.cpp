/*
 * Gives a test a randomly named key under HKEY_CURRENT_USER and reads and writes string and binary
 * values there. The writers go through CreateKey, so a missing path comes into being on the first
 * write, while both readers share ReadValue and leave the registry as it is. A failed write is
 * reported to GoogleTest without an exception; a failed read just comes back as none.
 */
#include "support/TestRegistry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "core/Common/Guid.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"

namespace Veltrane::Tests {
using namespace Veltrane::Core;

namespace {

// ADD_FAILURE marks the test as failed but does not end it, so after a failure the caller goes on
// with an empty handle.
UniqueRegKey CreateKey(const std::wstring& key) {
    UniqueRegKey handle;
    const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             handle.put(), nullptr);
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "create HKCU\\" << WideToUtf8(key) << ": " << status;
    return handle;
}

std::optional<std::string> ReadValue(const std::wstring& key, const std::wstring& name, DWORD wantedType) {
    UniqueRegKey handle;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.put()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and so yields only type and size. A value of another type
    // counts as absent: a REG_EXPAND_SZ is none to UserString.
    if (::RegQueryValueExW(handle.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != wantedType)
        return std::nullopt;
    std::string bytes(size, '\0');
    if (::RegQueryValueExW(handle.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                           &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call sets the size again, so the string keeps only what was really read.
    bytes.resize(size);
    return bytes;
}

}  // namespace

TestRegistryKey::TestRegistryKey(std::wstring_view tag)
    : path_(std::wstring(Root) + L"\\" + std::wstring(tag) + L"-" + RandomHex32().substr(0, 12)) {
    CreateUserKey(path_);
}

TestRegistryKey::~TestRegistryKey() { DeleteUserTree(path_); }

std::wstring TestRegistryKey::Leaf() const { return path_.substr(path_.rfind(L'\\') + 1); }

std::wstring TestRegistryKey::operator/(std::wstring_view child) const { return path_ + L"\\" + std::wstring(child); }

bool UserKeyExists(const std::wstring& key) {
    UniqueRegKey handle;
    return ::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, handle.put()) == ERROR_SUCCESS;
}

void CreateUserKey(const std::wstring& key) { CreateKey(key); }

void SetUserString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    const UniqueRegKey handle = CreateKey(key);
    // The size is in bytes and includes the terminating NUL: "ab" is stored as (2 + 1) * 2 = 6
    // bytes.
    const LSTATUS status =
        ::RegSetValueExW(handle.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "set " << WideToUtf8(name) << ": " << status;
}

void SetUserBinary(const std::wstring& key, const std::wstring& name, std::string_view bytes) {
    const UniqueRegKey handle = CreateKey(key);
    const LSTATUS status = ::RegSetValueExW(handle.get(), name.c_str(), 0, REG_BINARY,
                                            reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "set " << WideToUtf8(name) << ": " << status;
}

std::optional<std::wstring> UserString(const std::wstring& key, const std::wstring& name) {
    const auto bytes = ReadValue(key, name, REG_SZ);
    if (!bytes) return std::nullopt;
    // Whole characters only: 5 stored bytes give 2 characters, and the copy below takes 4 bytes,
    // staying inside both buffers.
    std::wstring text(bytes->size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes->data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::optional<std::string> UserBinary(const std::wstring& key, const std::wstring& name) {
    return ReadValue(key, name, REG_BINARY);
}

void DeleteUserTree(const std::wstring& key) noexcept { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }

}  // namespace Veltrane::Tests
