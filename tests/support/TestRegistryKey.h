// A registry key of one test under HKEY_CURRENT_USER, deleted with
// everything below it when the object goes, and raw access to the values
// under HKEY_CURRENT_USER so that tests check what is really stored.
//
// Tests run in parallel in one Wine prefix: each takes a key of its own
// below "Software\Kestrin-tests" (Unique), or adopts the sandbox key that its
// own TestFolder names (Adopt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Tests {

class TestRegistryKey {
public:
    // "Software\Kestrin-tests\<tag>-<12 hex digits>"; not created yet.
    static TestRegistryKey Unique(std::wstring_view tag = L"t");
    // "<root>\<tag>-<12 hex digits>" below another of the product's test roots
    // ("Software\QVRN.Tests", "Software\Kestrin.Sandbox"); not created yet.
    static TestRegistryKey UniqueUnder(std::wstring_view root, std::wstring_view tag = L"t");
    // Takes over the deletion of a key the test owns (a sandbox run's key).
    static TestRegistryKey Adopt(std::wstring path);

    ~TestRegistryKey();
    TestRegistryKey(TestRegistryKey&& other) noexcept;
    TestRegistryKey& operator=(TestRegistryKey&&) = delete;
    TestRegistryKey(const TestRegistryKey&) = delete;
    TestRegistryKey& operator=(const TestRegistryKey&) = delete;

    const std::wstring& Path() const noexcept { return path_; }
    // Path, "\" and the child.
    std::wstring operator/(std::wstring_view child) const;

private:
    explicit TestRegistryKey(std::wstring path) : path_(std::move(path)) {}
    std::wstring path_;
};

// A value as stored: its registry type and raw bytes.
struct StoredValue {
    std::uint32_t Type = 0;
    std::string Bytes;
    bool operator==(const StoredValue&) const = default;
};

bool UserKeyExists(const std::wstring& key);
// None when the key or the value is missing.
std::optional<StoredValue> ReadUserValue(const std::wstring& key, const std::wstring& name);
// The text of a REG_SZ value (its terminating NULs dropped); none when the
// key or the value is missing or the value is of another type.
std::optional<std::wstring> ReadUserString(const std::wstring& key, const std::wstring& name);
// The key's value names, sorted; empty for a missing key.
std::vector<std::wstring> UserValueNames(const std::wstring& key);
// Creates the key when missing.
void WriteUserValue(const std::wstring& key, const std::wstring& name, std::uint32_t type, std::string_view bytes);
// REG_SZ / REG_DWORD data as the registry stores them.
std::string StringBytes(std::wstring_view text);
std::string DwordBytes(std::uint32_t value);

}  // namespace Veltrane::Tests
