/*
 * Copies a registry key's values into memory and later makes the key match that copy. ReadValues
 * serves both directions, and its empty optional (key missing) stays distinct from an empty vector
 * (key present without values). existed_ keeps that difference and decides whether PutBack deletes
 * the key or restores its values. The steps are not one transaction, so a failure part way leaves
 * those already done in place.
 */
#include "native/Install/RegistryKeySnapshot.h"

#include <windows.h>

#include <algorithm>

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Native::Install {
namespace {

using Core::ThrowWin32;

void RequireKey(const std::wstring& key) {
    // A blank path would name the hive itself.
    if (Core::Strings::IsBlank(key)) throw Core::ArgumentError(L"key");
}

// The key's values as they are now, in enumeration order; none when the key is missing.
std::optional<std::vector<RegistryKeySnapshot::Value>> ReadValues(const std::wstring& path) {
    Core::UniqueRegKey key;
    LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, key.put());
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) ThrowWin32(status, L"open HKCU\\" + path);
    // Another writer may grow a value between the size query and the read: start over.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD longestName = 0, longestData = 0;
        status = ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &longestName, &longestData, nullptr, nullptr);
        if (status != ERROR_SUCCESS) ThrowWin32(status, L"read HKCU\\" + path);
        // Each round starts with an empty list, so a restart after ERROR_MORE_DATA cannot return a
        // value twice.
        std::vector<RegistryKeySnapshot::Value> values;
        for (DWORD index = 0;; ++index) {
            // The reported longest name leaves out the terminating null, but RegEnumValueW needs
            // room for it: a longest name of 11 characters gets a buffer of 12, and the call sets
            // nameLength back to 11 for that name.
            std::wstring name(longestName + 1, L'\0');
            RegistryData data{REG_NONE, std::string(std::max<DWORD>(longestData, 1), '\0')};
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.Bytes.size());
            DWORD type = REG_NONE;
            status = ::RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data.Bytes.data()), &dataLength);
            if (status == ERROR_NO_MORE_ITEMS) return values;
            if (status == ERROR_MORE_DATA) break;
            if (status != ERROR_SUCCESS) ThrowWin32(status, L"read HKCU\\" + path);
            name.resize(nameLength);
            data.Bytes.resize(dataLength);
            data.Type = type;
            values.push_back({std::move(name), std::move(data)});
        }
    }
    ThrowWin32(ERROR_MORE_DATA, L"read HKCU\\" + path);
}

}  // namespace

RegistryKeySnapshot RegistryKeySnapshot::Take(const std::wstring& keyPath) {
    RequireKey(keyPath);
    RegistryKeySnapshot snapshot;
    snapshot.keyPath_ = keyPath;
    if (auto values = ReadValues(keyPath)) {
        snapshot.existed_ = true;
        snapshot.values_ = std::move(*values);
    }
    return snapshot;
}

void RegistryKeySnapshot::PutBack() const {
    // A default-constructed snapshot has a blank path and existed_ false, so without this check it
    // would reach the tree deletion below with the hive as its target.
    RequireKey(keyPath_);
    if (!existed_) {
        LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, keyPath_.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) ThrowWin32(status, L"delete HKCU\\" + keyPath_);
        // Not found counts as done, so it does not matter whether the tree deletion already
        // removed the key itself.
        status = ::RegDeleteKeyW(HKEY_CURRENT_USER, keyPath_.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) ThrowWin32(status, L"delete HKCU\\" + keyPath_);
        return;
    }
    // The list is complete before the first deletion, so deleting cannot shift the indexes of a
    // running enumeration.
    for (const Value& now : ReadValues(keyPath_).value_or(std::vector<Value>{})) {
        // Registry value names ignore case, so a value that now differs only in case is the saved
        // one and must stay.
        const bool saved = std::any_of(values_.begin(), values_.end(), [&](const Value& value) {
            return Core::Strings::EqualsIgnoreCase(value.Name, now.Name);
        });
        if (!saved) UserRegistry::DeleteValue(keyPath_, now.Name);
    }
    // Opening the writer creates the key again if it has gone since, even when there are no values
    // to write.
    UserKeyWriter writer(keyPath_);
    for (const Value& value : values_) writer.Set(value.Name, value.Data);
}

}  // namespace Veltrane::Native::Install
