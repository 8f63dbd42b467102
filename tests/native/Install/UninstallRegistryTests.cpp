// The Apps entry in the real registry under Wine, below a sandbox run's key
// that each test derives from its own TestFolder.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallTargets.h"
#include "core/Install/UninstallInfo.h"
#include "native/Install/UninstallRegistry.h"
#include "support/SandboxInstall.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Native::Install;
using namespace Veltrane::Tests;

namespace {

// Version and date are fixed, so only folder, size and token vary between tests. Month 3 and day 7
// have one digit each, which makes the expected date 20250307 prove the padding with zeros.
UninstallInfo InfoFor(const InstallTargets& targets, std::int64_t payloadBytes, const Guid& token) {
    return UninstallInfo::For(targets.InstallDir, L"1.4.2", payloadBytes, CalendarDate{2025, 3, 7}, token);
}

}  // namespace

TEST(UninstallRegistryTests, ValuesAreWrittenInTheirFixedOrderWithTheirTypes) {
    // The strings can stay at their defaults, because only names and types are compared here and
    // not the data.
    UninstallInfo info;
    info.EstimatedSizeKb = 5;
    std::vector<std::pair<std::wstring, std::uint32_t>> seen;
    // Collected into a vector, not a map, so the comparison covers the order as well as the pairs.
    for (const auto& [name, data] : UninstallRegistry::Values(info)) seen.emplace_back(name, data.Type);
    const std::vector<std::pair<std::wstring, std::uint32_t>> expected{
        {L"DisplayName", REG_SZ},     {L"DisplayVersion", REG_SZ},       {L"Publisher", REG_SZ},
        {L"InstallLocation", REG_SZ}, {L"DisplayIcon", REG_SZ},          {L"UninstallString", REG_SZ},
        {L"QuietUninstallString", REG_SZ}, {L"InstallDate", REG_SZ},     {L"EstimatedSize", REG_DWORD},
        {L"NoModify", REG_DWORD},     {L"NoRepair", REG_DWORD}};
    EXPECT_EQ(seen, expected);
}

TEST(UninstallRegistryTests, WriteSetsTheElevenValuesUnderTheSandboxKey) {
    SandboxInstall sandbox(L"apps");
    const Guid token = Guid::New();
    const std::wstring& dir = sandbox.Current.InstallDir;
    // The key must be absent at the start, so that Write is seen to create it and no older values
    // take part in the checks below.
    ASSERT_FALSE(UserKeyExists(sandbox.Current.UninstallKey));

    UninstallRegistry::Write(sandbox.Current.UninstallKey, InfoFor(sandbox.Current, 27'000'001, token));

    const std::wstring& key = sandbox.Current.UninstallKey;
    // The program path is quoted because a folder name may hold spaces, and the command line would
    // otherwise split at the first one. The quiet command is this same text with one more switch.
    const std::wstring uninstall = L"\"" + dir + L"\\KestrinRestore.exe\" --uninstall --token " + token.ToCompact();
    const std::vector<std::pair<std::wstring, StoredValue>> expected{
        {L"DisplayName", {REG_SZ, StringBytes(L"Kestrin")}},
        {L"DisplayVersion", {REG_SZ, StringBytes(L"1.4.2")}},
        {L"Publisher", {REG_SZ, StringBytes(L"Morvik")}},
        {L"InstallLocation", {REG_SZ, StringBytes(dir)}},
        {L"DisplayIcon", {REG_SZ, StringBytes(L"\"" + dir + L"\\Kestrin.exe\",0")}},
        {L"UninstallString", {REG_SZ, StringBytes(uninstall)}},
        {L"QuietUninstallString", {REG_SZ, StringBytes(uninstall + L" --quiet")}},
        {L"InstallDate", {REG_SZ, StringBytes(L"20250307")}},
        {L"EstimatedSize", {REG_DWORD, DwordBytes(26368)}},  // 27,000,001 bytes, rounded up
        {L"NoModify", {REG_DWORD, DwordBytes(1)}},
        {L"NoRepair", {REG_DWORD, DwordBytes(1)}}};
    std::vector<std::wstring> names;
    for (const auto& [name, value] : expected) {
        names.push_back(name);
        EXPECT_EQ(ReadUserValue(key, name), value) << WideToUtf8(name);
    }
    // The expected values stand in the order they are written, while UserValueNames is compared as
    // a sorted list, so the names are sorted first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(UserValueNames(key), names) << "nothing else under the key";
}

TEST(UninstallRegistryTests, EstimatedSizeIsThePayloadInKibibytesRoundedUp) {
    SandboxInstall sandbox(L"apps");
    const struct {
        std::int64_t bytes;
        // The pairs sit on both sides of the 1024 steps: 1024 bytes give 1 and 1025 give 2. The
        // last one, 4,294,967,296 bytes, no longer fits in 32 bits though its 4,194,304 KiB do, so
        // the division has to come before the narrowing to a DWORD; the other way round the result
        // would be 0.
        std::uint32_t kib;
    } cases[] = {{0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {2049, 3}, {4'294'967'296, 4'194'304}};
    for (const auto& c : cases) {
        // Written over the entry of the case before: the key is opened, not made anew.
        UninstallRegistry::Write(sandbox.Current.UninstallKey, InfoFor(sandbox.Current, c.bytes, Guid::New()));
        EXPECT_EQ(ReadUserValue(sandbox.Current.UninstallKey, L"EstimatedSize"),
                  (StoredValue{REG_DWORD, DwordBytes(c.kib)}))
            << c.bytes << " bytes";
    }
}

TEST(UninstallRegistryTests, StringOfReadsStringValuesOnly) {
    const TestRegistryKey key = TestRegistryKey::Unique(L"apps");
    // Set before any value is read, since expanding needs the variable in this process. The
    // Turkish letters show that the expanded text is kept in full.
    ScopedEnvironment variable(L"KESTRIN_TEST_FOLDER", std::wstring(L"C:\\Kestrin ğüş"));
    // Plain and Expandable hold the same text and differ only in type, so the type alone decides
    // whether the variable is expanded.
    WriteUserValue(key.Path(), L"Plain", REG_SZ, StringBytes(L"%KESTRIN_TEST_FOLDER%\\a"));
    WriteUserValue(key.Path(), L"Expandable", REG_EXPAND_SZ, StringBytes(L"%KESTRIN_TEST_FOLDER%\\a"));
    // Six bytes are three UTF-16 characters, "1.4", with no null after them. The literal is split
    // before the 4 because \04 would be read as a single octal escape. A reader that relies on a
    // terminator would run past the data or drop the last character.
    WriteUserValue(key.Path(), L"Unterminated", REG_SZ, std::string("1\0.\0" "4\0", 6));
    WriteUserValue(key.Path(), L"Empty", REG_SZ, StringBytes(L""));
    WriteUserValue(key.Path(), L"Number", REG_DWORD, DwordBytes(7));
    WriteUserValue(key.Path(), L"Bytes", REG_BINARY, "\x01\x02");

    const struct {
        const char* name;
        std::wstring keyPath;
        const wchar_t* value;
        // No value and an empty string are different answers: Empty gives an empty string, while
        // numbers, bytes and missing names give none.
        std::optional<std::wstring> expected;
    } cases[] = {
        {"a string as it stands", key.Path(), L"Plain", L"%KESTRIN_TEST_FOLDER%\\a"},
        {"an expandable string expanded", key.Path(), L"Expandable", L"C:\\Kestrin ğüş\\a"},
        {"a string without its null", key.Path(), L"Unterminated", L"1.4"},
        {"an empty string", key.Path(), L"Empty", L""},
        {"a number", key.Path(), L"Number", std::nullopt},
        {"bytes", key.Path(), L"Bytes", std::nullopt},
        {"a missing value", key.Path(), L"DisplayVersion", std::nullopt},
        {"a missing key", key / L"Missing", L"Plain", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(UninstallRegistry::StringOf(c.keyPath, c.value), c.expected) << c.name;
}

TEST(UninstallRegistryTests, WriteToABlankKeyIsRefusedAndWritesNothing) {
    EXPECT_THROW(UninstallRegistry::Write(L" ", UninstallInfo{}), ArgumentError);
    // The registry takes an empty subkey name to mean the parent key itself, so a blank key let
    // through could put the values at the top of the user's hive. NoModify serves as the marker,
    // being one of the eleven values a write sets.
    EXPECT_EQ(ReadUserValue(L"", L"NoModify"), std::nullopt);
    EXPECT_EQ(ReadUserValue(L" ", L"NoModify"), std::nullopt);
}
