// Registry helpers for tests: a key of one test under
// HKCU\Software\Kestrin-tests, deleted with everything below it at the end,
// and small readers and writers of values under HKEY_CURRENT_USER.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Tests {

// "Software\Kestrin-tests\<tag>-<12 hex>" under HKEY_CURRENT_USER, created
// now and deleted with its subkeys when the object goes.
class TestRegistryKey {
public:
    static constexpr std::wstring_view Root = L"Software\\Kestrin-tests";

    explicit TestRegistryKey(std::wstring_view tag = L"t");
    ~TestRegistryKey();
    TestRegistryKey(const TestRegistryKey&) = delete;
    TestRegistryKey& operator=(const TestRegistryKey&) = delete;

    // The key's path under HKEY_CURRENT_USER.
    const std::wstring& Path() const noexcept { return path_; }
    // The last element of the path ("<tag>-<12 hex>").
    std::wstring Leaf() const;
    std::wstring operator/(std::wstring_view child) const;

private:
    std::wstring path_;
};

// Keys and values under HKEY_CURRENT_USER; writers create missing keys and
// fail the test when the call fails.
bool UserKeyExists(const std::wstring& key);
void CreateUserKey(const std::wstring& key);
void SetUserString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
void SetUserBinary(const std::wstring& key, const std::wstring& name, std::string_view bytes);
// The value when it exists with that type, else none.
std::optional<std::wstring> UserString(const std::wstring& key, const std::wstring& name);
std::optional<std::string> UserBinary(const std::wstring& key, const std::wstring& name);
void DeleteUserTree(const std::wstring& key) noexcept;

}  // namespace Veltrane::Tests
