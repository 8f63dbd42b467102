/*
 * Reads, writes and deletes single registry values, and removes keys that have become empty. Read
 * opens the key, fetches raw bytes through RawValue and turns them into text by their stored type;
 * Write goes the other way, with Stored producing type and bytes before a key is touched. The
 * calls that change something refuse a blank key first. Missing keys and values are ordinary
 * results, and other registry failures throw with a description of the place. The helpers share no
 * state, and each key handle is closed by its owner object.
 */
#include "native/Tweaks/NativeRegistry.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Native::Tweaks {
namespace {

using Core::Tweaks::RegHive;
using Core::Tweaks::RegType;
using Core::Tweaks::RegValue;

// Used for error texts only. Its cases mirror HiveKey, including the default, so a message names
// the hive that was really opened; change the two together.
std::wstring HiveName(RegHive hive) {
    switch (hive) {
        case RegHive::CurrentUser:
            return L"HKCU";
        case RegHive::LocalMachine:
            return L"HKLM";
        case RegHive::ClassesRoot:
            return L"HKCR";
        default:
            return L"HKU";
    }
}

// Names a value in error texts, for example "HKCU\Software\Demo : Size". The default value has an
// empty name, so its text ends after the colon and space.
std::wstring Describe(RegHive hive, std::wstring_view key, std::wstring_view name) {
    return HiveName(hive) + L"\\" + std::wstring(key) + L" : " + std::wstring(name);
}

// Write, DeleteValue and DeleteKeyIfEmpty call this before they open anything.
void RequireKey(std::wstring_view key) {
    if (Core::Strings::IsBlank(key)) throw Core::ArgumentError(L"key");
}

// Names the kinds that Read rejects. A kind without a case keeps its number, so 42 becomes "type
// 42" and the error still tells what was found.
std::wstring KindName(DWORD type) {
    switch (type) {
        case REG_NONE:
            return L"REG_NONE";
        case REG_MULTI_SZ:
            return L"REG_MULTI_SZ";
        case REG_LINK:
            return L"REG_LINK";
        case REG_DWORD_BIG_ENDIAN:
            return L"REG_DWORD_BIG_ENDIAN";
        case REG_RESOURCE_LIST:
            return L"REG_RESOURCE_LIST";
        case REG_FULL_RESOURCE_DESCRIPTOR:
            return L"REG_FULL_RESOURCE_DESCRIPTOR";
        case REG_RESOURCE_REQUIREMENTS_LIST:
            return L"REG_RESOURCE_REQUIREMENTS_LIST";
        default:
            return L"type " + std::to_wstring(type);
    }
}

// The raw type and bytes of a value; none for a missing value.
std::optional<std::pair<DWORD, std::string>> RawValue(HKEY key, const std::wstring& name, const std::wstring& what) {
    DWORD type = REG_NONE, size = 0;
    // With no buffer this call only asks for the size, which the first pass of the loop uses.
    LSTATUS status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::string bytes;
    // Another writer may grow the value between the two calls.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Tested inside the loop, so it covers a value that was missing from the start and one
        // deleted between two calls.
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) Core::ThrowWin32(status, L"read " + what);
        // The size comes from the call before, which reports the needed length even when it fails
        // with ERROR_MORE_DATA. If 10 bytes were announced and the value grew to 14, the read
        // fails, size becomes 14 and the next pass has room.
        bytes.resize(size);
        status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
        if (status == ERROR_SUCCESS) {
            // The value may also have shrunk since its size was asked, so the buffer is cut to the
            // bytes really read.
            bytes.resize(size);
            return std::pair{type, std::move(bytes)};
        }
    }
    // Eight reads did not deliver the value, so the last status is raised rather than looping on
    // against a busy writer.
    Core::ThrowWin32(status, L"read " + what);
}

// Registry strings may be stored with or without a terminator, so the text is cut at the first
// null if there is one. The six bytes 61 00 62 00 00 00 give three characters and then "ab". A
// trailing odd byte is dropped by the division, and empty data gives empty text.
std::wstring TextOf(const std::string& bytes) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    const std::size_t end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    return text;
}

// The caller must have checked that there are at least sizeof(T) bytes. For 01 02 00 00 the result
// is 1 + (2 << 8) = 513. The cast to unsigned char keeps a byte such as 80 from being
// sign-extended into the higher bits.
template <class T>
T LittleEndian(const std::string& bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

// The reverse of LittleEndian, lowest byte first: a 32-bit 513 becomes 01 02 00 00.
template <class T>
std::string BytesOf(T value) {
    std::string bytes(sizeof(T), '\0');
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// One extra character is reserved and left zero, because the stored size of a registry string
// includes its terminator: "ab" takes 6 bytes and empty text takes 2.
std::string StringBytes(const std::wstring& text) {
    std::string bytes((text.size() + 1) * sizeof(wchar_t), '\0');
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

// The stored type and bytes of a value, checked before anything is written.
std::pair<DWORD, std::string> Stored(const RegValue& value) {
    switch (value.Type) {
        // The limit passed to the parser is the width of the kind: 4294967295 is the largest
        // Dword, and 4294967296 fits only a Qword.
        case RegType::Dword:
            return {REG_DWORD, BytesOf(static_cast<std::uint32_t>(Core::Tweaks::ParseUnsignedDecimal(
                                   value.Data, std::numeric_limits<std::uint32_t>::max())))};
        case RegType::Qword:
            return {REG_QWORD,
                    BytesOf(Core::Tweaks::ParseUnsignedDecimal(value.Data, std::numeric_limits<std::uint64_t>::max()))};
        case RegType::ExpandString:
            return {REG_EXPAND_SZ, StringBytes(value.Data)};
        case RegType::Binary:
            return {REG_BINARY, Core::Tweaks::ParseHexBytes(value.Data)};
        default:  // String, KeyValue, StartupState, MultiString
            return {REG_SZ, StringBytes(value.Data)};
    }
}

}  // namespace

// The local static is built on the first call, and the language makes that initialization
// thread-safe.
NativeRegistry& NativeRegistry::Instance() noexcept {
    static NativeRegistry instance;
    return instance;
}

// These are predefined handles, so callers use them directly and do not close them.
HKEY NativeRegistry::HiveKey(RegHive hive) noexcept {
    switch (hive) {
        case RegHive::CurrentUser:
            return HKEY_CURRENT_USER;
        case RegHive::LocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RegHive::ClassesRoot:
            return HKEY_CLASSES_ROOT;
        default:
            return HKEY_USERS;
    }
}

// An absent key and an absent value both give no result; a caller cannot tell them apart.
std::optional<RegValue> NativeRegistry::Read(RegHive hive, std::wstring_view key, std::wstring_view name) {
    const std::wstring path(key), value(name), what = Describe(hive, key, name);
    Core::UniqueRegKey handle;
    const LSTATUS status = ::RegOpenKeyExW(HiveKey(hive), path.c_str(), 0, KEY_QUERY_VALUE, handle.put());
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) Core::ThrowWin32(status, L"open " + what);
    const auto raw = RawValue(handle.get(), value, what);
    if (!raw) return std::nullopt;
    const auto& [type, bytes] = *raw;
    const auto unexpected = [&] { return Core::FormatError(value + L": unexpected data for its kind"); };
    switch (type) {
        case REG_SZ:
            return RegValue{RegType::String, TextOf(bytes)};
        case REG_EXPAND_SZ:
            return RegValue{RegType::ExpandString, TextOf(bytes)};
        case REG_BINARY:
            return RegValue{RegType::Binary, Core::Hex::Encode(bytes, Core::Hex::Case::Lower)};
        case REG_DWORD:
            // The length is checked before decoding because LittleEndian reads a fixed number of
            // bytes, and a value's stored type does not guarantee its length.
            if (bytes.size() != 4) throw unexpected();
            return RegValue{RegType::Dword, std::to_wstring(LittleEndian<std::uint32_t>(bytes))};
        case REG_QWORD:
            if (bytes.size() != 8) throw unexpected();
            return RegValue{RegType::Qword, std::to_wstring(LittleEndian<std::uint64_t>(bytes))};
        default:
            throw Core::FormatError(value + L": " + KindName(type) + L" values are not handled");
    }
}

void NativeRegistry::Write(RegHive hive, std::wstring_view key, std::wstring_view name, const RegValue& value) {
    RequireKey(key);
    // Conversion can throw, so it must stay ahead of RegCreateKeyExW; otherwise bad data could
    // leave a new, empty key.
    const auto [type, bytes] = Stored(value);
    // The registry call takes a DWORD length; this check keeps the cast below from cutting the
    // size short.
    if (bytes.size() > std::numeric_limits<DWORD>::max())
        throw Core::ArgumentError(L"value too large: " + std::wstring(name));
    const std::wstring path(key), valueName(name);
    Core::UniqueRegKey handle;
    // Opens the key when it exists, else creates it along with any missing parents.
    LSTATUS status = ::RegCreateKeyExW(HiveKey(hive), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                       nullptr, handle.put(), nullptr);
    if (status != ERROR_SUCCESS) Core::ThrowWin32(status, L"create or open " + Describe(hive, key, name));
    status = ::RegSetValueExW(handle.get(), valueName.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
    if (status != ERROR_SUCCESS) Core::ThrowWin32(status, L"write " + Describe(hive, key, name));
}

// A missing key or value counts as already deleted, so repeating the call succeeds.
void NativeRegistry::DeleteValue(RegHive hive, std::wstring_view key, std::wstring_view name) {
    RequireKey(key);
    const std::wstring path(key), valueName(name);
    Core::UniqueRegKey handle;
    LSTATUS status = ::RegOpenKeyExW(HiveKey(hive), path.c_str(), 0, KEY_SET_VALUE, handle.put());
    if (status == ERROR_FILE_NOT_FOUND) return;
    if (status != ERROR_SUCCESS) Core::ThrowWin32(status, L"open " + Describe(hive, key, name));
    status = ::RegDeleteValueW(handle.get(), valueName.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        Core::ThrowWin32(status, L"delete " + Describe(hive, key, name));
}

// True means the key is no longer there, even if it was absent before the call; false means it
// still holds something and was kept.
bool NativeRegistry::DeleteKeyIfEmpty(RegHive hive, std::wstring_view key) {
    RequireKey(key);
    const std::wstring path(key), what = HiveName(hive) + L"\\" + path;
    {
        // The inner scope closes this handle before the delete, since a key that is still open is
        // only marked for deletion until its last handle closes.
        Core::UniqueRegKey handle;
        const LSTATUS status = ::RegOpenKeyExW(HiveKey(hive), path.c_str(), 0, KEY_QUERY_VALUE, handle.put());
        if (status == ERROR_FILE_NOT_FOUND) return true;
        if (status != ERROR_SUCCESS) Core::ThrowWin32(status, L"open " + what);
        DWORD subkeys = 0, values = 0;
        const LSTATUS info = ::RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                                &values, nullptr, nullptr, nullptr, nullptr);
        if (info != ERROR_SUCCESS) Core::ThrowWin32(info, L"query " + what);
        // The count includes the default value once it is set: such a key is not empty.
        if (subkeys != 0 || values != 0) return false;
    }
    // Windows refuses to delete a key that has subkeys, so one added since the count makes this
    // call fail and throw.
    const LSTATUS status = ::RegDeleteKeyExW(HiveKey(hive), path.c_str(), 0, 0);
    // Not found here means someone else removed the key after the count, which is the wanted
    // outcome.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) Core::ThrowWin32(status, L"delete " + what);
    return true;
}

}  // namespace Veltrane::Native::Tweaks
