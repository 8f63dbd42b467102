// Registry values of the undo against Wine's real registry, each test under
// its own key "Software\Kestrin-tests\<unique>": values read and written by
// kind, the data checks, and keys deleted only while they hold nothing.
#include <gtest/gtest.h>

#include <functional>

#include <windows.h>

#include "core/Common/Errors.h"
#include "native/Tweaks/NativeRegistry.h"
#include "support/TestRegistryKey.h"
#include "support/ThrownMessage.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tweaks;
using namespace Veltrane::Tests;
using Veltrane::Native::Tweaks::NativeRegistry;

namespace {

NativeRegistry& Registry() { return NativeRegistry::Instance(); }

// The two iterators give the length, so zero bytes are kept: Bytes({1, 0, 0, 0, 0, 0, 0, 0x80}) is
// eight characters long, where a string built from a plain literal would end at its first zero.
std::string Bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

}  // namespace

// Each direction is checked against the support helpers instead of against the other one: raw
// bytes stored by the helper are read through the access, and what the access writes is read back
// raw. A mistake made the same way in Read and Write would otherwise cancel out.
TEST(NativeRegistryTests, ValuesReadByTheirStoredKindAndWrittenBack) {
    const TestRegistryKey key = TestRegistryKey::Unique(L"natreg");
    const struct {
        const wchar_t* name;
        DWORD type;
        std::string stored;
        // Data in its text form: numbers as unsigned decimal, bytes as lower-case hex pairs
        // without a prefix. The qword row is little-endian, so 01 00 00 00 00 00 00 80 is
        // 0x8000000000000001, or 9223372036854775809, which a signed 64-bit number could not hold.
        RegValue value;
    } cases[] = {
        {L"dword", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), {RegType::Dword, L"4294967295"}},
        {L"qword", REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), {RegType::Qword, L"9223372036854775809"}},
        {L"binary", REG_BINARY, Bytes({0x0A, 0xFF}), {RegType::Binary, L"0aff"}},
        {L"empty binary", REG_BINARY, "", {RegType::Binary, L""}},
        {L"text", REG_SZ, StringBytes(L"C:\\x \u0131"), {RegType::String, L"C:\\x \u0131"}},
        {L"expand", REG_EXPAND_SZ, StringBytes(L"%TEMP%\\x"), {RegType::ExpandString, L"%TEMP%\\x"}},
        {L"", REG_SZ, StringBytes(L"the default"), {RegType::String, L"the default"}},
    };
    for (const auto& c : cases) {
        WriteUserValue(key.Path(), c.name, c.type, c.stored);
        EXPECT_EQ(Registry().Read(RegHive::CurrentUser, key.Path(), c.name), c.value) << c.value.ToString();
        // Written back through the access, the same bytes are stored.
        WriteUserValue(key.Path(), c.name, REG_SZ, StringBytes(L"other"));
        // The value holds a REG_SZ "other" at this point, so the match below can only come from
        // this write, which has to replace the kind together with the data.
        Registry().Write(RegHive::CurrentUser, key.Path(), c.name, c.value);
        EXPECT_EQ(ReadUserValue(key.Path(), c.name), (StoredValue{c.type, c.stored})) << c.value.ToString();
    }
    // Upper-case digits are the same bytes; the other text kinds are stored as REG_SZ.
    Registry().Write(RegHive::CurrentUser, key.Path(), L"upper", {RegType::Binary, L"0AFF"});
    EXPECT_EQ(ReadUserValue(key.Path(), L"upper"), (StoredValue{REG_BINARY, Bytes({0x0A, 0xFF})}));
    // MultiString is one of these, so its text goes out as REG_SZ and would be read back as
    // RegType::String. Stored REG_MULTI_SZ data is a different matter: Read refuses it.
    for (const RegType kind : {RegType::KeyValue, RegType::StartupState, RegType::MultiString}) {
        Registry().Write(RegHive::CurrentUser, key.Path(), L"as text", {kind, L"a=1;"});
        EXPECT_EQ(ReadUserValue(key.Path(), L"as text"), (StoredValue{REG_SZ, StringBytes(L"a=1;")}));
    }
    // Absence is an empty optional and no exception, whether the value or the whole key is
    // missing. It stays distinct from the "empty binary" row above, which is a present value with
    // empty text.
    EXPECT_EQ(Registry().Read(RegHive::CurrentUser, key.Path(), L"missing"), std::nullopt);
    EXPECT_EQ(Registry().Read(RegHive::CurrentUser, key / L"missing key", L"x"), std::nullopt);
}

TEST(NativeRegistryTests, DataThatDoesNotFitItsKindIsRefusedBeforeTheKeyIsMade) {
    const TestRegistryKey key = TestRegistryKey::Unique(L"natreg");
    // Nothing in this test creates this key directly, so if it exists at the end, one of the
    // refused writes made it.
    const std::wstring sub = key / L"never made";
    const struct {
        RegValue value;
        // True where the text is a proper number but too large for its kind: 4294967296 is 2^32
        // and 18446744073709551616 is 2^64, each one past the maximum. The other rows are
        // malformed: a sign, a blank, a separator, an exponent, no digits, an odd count of hex
        // digits ("abc"), or a character that is no hex digit ("0x12").
        bool overflow;
    } cases[] = {
        {{RegType::Dword, L"-1"}, false},        {{RegType::Dword, L" 1"}, false},
        {{RegType::Dword, L"1,000"}, false},     {{RegType::Dword, L""}, false},
        {{RegType::Dword, L"4294967296"}, true}, {{RegType::Qword, L"18446744073709551616"}, true},
        {{RegType::Qword, L"1e3"}, false},       {{RegType::Binary, L"abc"}, false},
        {{RegType::Binary, L"0x12"}, false},
    };
    for (const auto& c : cases) {
        // EXPECT_THROW needs its exception type at compile time, so the flag picks between two
        // statements.
        if (c.overflow)
            EXPECT_THROW(Registry().Write(RegHive::CurrentUser, sub, L"v", c.value), OverflowError)
                << c.value.ToString();
        else
            EXPECT_THROW(Registry().Write(RegHive::CurrentUser, sub, L"v", c.value), FormatError) << c.value.ToString();
    }
    // Checking the data only after opening the key would leave an empty key behind for each
    // refused value.
    EXPECT_FALSE(UserKeyExists(sub));
    // To the Windows registry functions an empty subkey means the hive's root itself, so a path
    // without a name is refused for writing and, below, a blank one for deleting.
    EXPECT_THROW(Registry().Write(RegHive::CurrentUser, L"", L"v", {RegType::String, L"x"}), ArgumentError);
    EXPECT_THROW(Registry().DeleteKeyIfEmpty(RegHive::CurrentUser, L" "), ArgumentError);
}

TEST(NativeRegistryTests, KindsTheUndoNeverWritesAreRefusedWhenRead) {
    const TestRegistryKey key = TestRegistryKey::Unique(L"natreg");
    // A multi-string is a run of strings closed by an empty one: here the single entry "a" and
    // then the end of the list.
    WriteUserValue(key.Path(), L"multi", REG_MULTI_SZ, StringBytes(L"a") + StringBytes(L""));
    WriteUserValue(key.Path(), L"none", REG_NONE, "x");
    // The kind alone is not enough: a REG_DWORD takes four bytes and this one has two, so Read
    // must look at the size before it makes a number of it.
    WriteUserValue(key.Path(), L"short", REG_DWORD, Bytes({1, 2}));
    EXPECT_EQ(ThrownMessage<FormatError>([&] { Registry().Read(RegHive::CurrentUser, key.Path(), L"multi"); }),
              L"multi: REG_MULTI_SZ values are not handled");
    EXPECT_EQ(ThrownMessage<FormatError>([&] { Registry().Read(RegHive::CurrentUser, key.Path(), L"none"); }),
              L"none: REG_NONE values are not handled");
    EXPECT_EQ(ThrownMessage<FormatError>([&] { Registry().Read(RegHive::CurrentUser, key.Path(), L"short"); }),
              L"short: unexpected data for its kind");
}

TEST(NativeRegistryTests, AKeyIsDeletedOnlyWhileItHoldsNoValueNotEvenTheDefaultOneAndNoSubkey) {
    const TestRegistryKey key = TestRegistryKey::Unique(L"natreg");
    // The default value is the one with the empty name, and it counts as content like any other.
    WriteUserValue(key / L"default only", L"", REG_SZ, StringBytes(L"x"));
    // The parent gets no value of its own here, so only its subkey can keep it from being deleted.
    WriteUserValue(key / L"parent\\child", L"v", REG_SZ, StringBytes(L"x"));
    WriteUserValue(key / L"emptied", L"v", REG_SZ, StringBytes(L"x"));
    // Removing the last value leaves the key in place, which gives DeleteKeyIfEmpty an existing
    // but empty key to work on.
    Registry().DeleteValue(RegHive::CurrentUser, key / L"emptied", L"v");

    EXPECT_FALSE(Registry().DeleteKeyIfEmpty(RegHive::CurrentUser, key / L"default only"));
    EXPECT_TRUE(UserKeyExists(key / L"default only"));
    EXPECT_FALSE(Registry().DeleteKeyIfEmpty(RegHive::CurrentUser, key / L"parent"));
    EXPECT_TRUE(UserKeyExists(key / L"parent\\child"));
    EXPECT_TRUE(Registry().DeleteKeyIfEmpty(RegHive::CurrentUser, key / L"emptied"));
    EXPECT_FALSE(UserKeyExists(key / L"emptied"));
    // True means that the key is gone afterwards, not that this call removed it, so a key that
    // never existed gives true as well.
    EXPECT_TRUE(Registry().DeleteKeyIfEmpty(RegHive::CurrentUser, key / L"never there"));
    // Deleting what is missing is no error.
    Registry().DeleteValue(RegHive::CurrentUser, key / L"never there", L"v");
    Registry().DeleteValue(RegHive::CurrentUser, key / L"default only", L"missing");
}

TEST(NativeRegistryTests, EachHiveIsItsOwn) {
    EXPECT_EQ(NativeRegistry::HiveKey(RegHive::CurrentUser), HKEY_CURRENT_USER);
    EXPECT_EQ(NativeRegistry::HiveKey(RegHive::LocalMachine), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(NativeRegistry::HiveKey(RegHive::ClassesRoot), HKEY_CLASSES_ROOT);
    EXPECT_EQ(NativeRegistry::HiveKey(RegHive::Users), HKEY_USERS);
    // A number cast to the enum is answered too, with HKEY_USERS and without an exception.
    EXPECT_EQ(NativeRegistry::HiveKey(static_cast<RegHive>(7)), HKEY_USERS);
    // The machine's own value is read through the machine hive.
    const auto build = Registry().Read(RegHive::LocalMachine, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                                       L"CurrentBuildNumber");
    // ASSERT leaves the test here when nothing was read, since the next line dereferences the
    // optional. Only the kind is compared, because the build number depends on the system that
    // runs the test.
    ASSERT_TRUE(build.has_value());
    EXPECT_EQ(build->Type, RegType::String);
}
