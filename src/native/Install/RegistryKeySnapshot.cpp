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
using Core::UniqueRegKey;

// The key's values as they are now, in enumeration order.
std::vector<RegistryKeySnapshot::Value> ReadValues(HKEY key, const std::wstring& path) {
    DWORD count = 0, longestName = 0, longestData = 0;
    LSTATUS status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                        &longestName, &longestData, nullptr, nullptr);
    if (status != ERROR_SUCCESS) ThrowWin32(status, L"read HKCU\\" + path);
    std::vector<RegistryKeySnapshot::Value> values;
    for (DWORD index = 0;; ++index) {
        std::wstring name(longestName + 1, L'\0');
        std::string data(std::max<DWORD>(longestData, 1), '\0');
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &dataLength);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) {
            // A value grew since the size query: start over with the new sizes.
            return ReadValues(key, path);
        }
        if (status != ERROR_SUCCESS) ThrowWin32(status, L"read HKCU\\" + path);
        name.resize(nameLength);
        data.resize(dataLength);
        values.push_back({std::move(name), type, std::move(data)});
    }
    return values;
}

}  // namespace

RegistryKeySnapshot RegistryKeySnapshot::Take(const std::wstring& keyPath) {
    RegistryKeySnapshot snapshot;
    snapshot.keyPath_ = keyPath;
    UniqueRegKey key;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put());
    if (status == ERROR_FILE_NOT_FOUND) return snapshot;
    if (status != ERROR_SUCCESS) ThrowWin32(status, L"open HKCU\\" + keyPath);
    snapshot.existed_ = true;
    snapshot.values_ = ReadValues(key.get(), keyPath);
    return snapshot;
}

void RegistryKeySnapshot::PutBack() const {
    if (!existed_) {
        LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, keyPath_.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) ThrowWin32(status, L"delete HKCU\\" + keyPath_);
        status = ::RegDeleteKeyW(HKEY_CURRENT_USER, keyPath_.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) ThrowWin32(status, L"delete HKCU\\" + keyPath_);
        return;
    }
    UniqueRegKey key;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0,
                                       KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) ThrowWin32(status, L"open HKCU\\" + keyPath_);
    for (const Value& now : ReadValues(key.get(), keyPath_)) {
        const bool saved = std::any_of(values_.begin(), values_.end(), [&](const Value& v) { return Core::Strings::EqualsIgnoreCase(v.Name, now.Name); });
        if (saved) continue;
        status = ::RegDeleteValueW(key.get(), now.Name.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            ThrowWin32(status, L"delete HKCU\\" + keyPath_ + L"\\" + now.Name);
    }
    for (const Value& value : values_) {
        status = ::RegSetValueExW(key.get(), value.Name.c_str(), 0, value.Type,
                                  reinterpret_cast<const BYTE*>(value.Data.data()), static_cast<DWORD>(value.Data.size()));
        if (status != ERROR_SUCCESS) ThrowWin32(status, L"write HKCU\\" + keyPath_ + L"\\" + value.Name);
    }
}

}  // namespace Veltrane::Native::Install
