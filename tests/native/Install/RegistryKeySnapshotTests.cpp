// Keeping a key's values and putting them back, in the real registry under a
// test key.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/Common/Errors.h"
#include "native/Install/RegistryKeySnapshot.h"
#include "native/Install/UserRegistry.h"
#include "support/TestRegistryKey.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Install;
using namespace Veltrane::Tests;

// Each writer sits in a block of its own, so it is destroyed before the snapshot reads the key and
// again before the values are put back.
TEST(RegistryKeySnapshotTests, PutBackRestoresEveryValueAndDropsTheNewOnes) {
    const TestRegistryKey root = TestRegistryKey::Unique(L"snapshot");
    const std::wstring key = root / L"Uninstall\\Kestrin";
    {
        UserKeyWriter writer(key);
        writer.Set(L"DisplayVersion", RegistryData::String(L"1.0.0"));
        writer.Set(L"EstimatedSize", RegistryData::Dword(12));
        // The length 3 is passed because the data starts with a zero byte; built from the bare
        // literal, the string would end there and be empty.
        writer.Set(L"Blob", RegistryData::Binary(std::string("\0\x01\x02", 3)));
        writer.Set(L"", RegistryData::String(L"the default value"));
    }
    WriteUserValue(key + L"\\Sub", L"Kept", REG_SZ, StringBytes(L"untouched"));
    const RegistryKeySnapshot snapshot = RegistryKeySnapshot::Take(key);
    EXPECT_TRUE(snapshot.KeyExisted());
    // Three named values and the unnamed default make 4; the value under Sub is not counted.
    EXPECT_EQ(snapshot.Values().size(), 4u);

    {
        UserKeyWriter writer(key);
        // Registry value names ignore case, so this overwrites DisplayVersion instead of adding a
        // second value. The name list after the put-back therefore shows a single entry in its
        // first spelling.
        writer.Set(L"DISPLAYVERSION", RegistryData::String(L"2.0.0"));
        writer.Set(L"EstimatedSize", RegistryData::Dword(99));
        writer.Set(L"NoRepair", RegistryData::Dword(1));
    }
    UserRegistry::DeleteValue(key, L"Blob");
    WriteUserValue(key + L"\\Sub", L"Kept", REG_SZ, StringBytes(L"changed since"));

    snapshot.PutBack();
    EXPECT_EQ(UserValueNames(key), (std::vector<std::wstring>{L"", L"Blob", L"DisplayVersion", L"EstimatedSize"}));
    EXPECT_EQ(ReadUserValue(key, L"DisplayVersion"), (StoredValue{REG_SZ, StringBytes(L"1.0.0")}));
    EXPECT_EQ(ReadUserValue(key, L"EstimatedSize"), (StoredValue{REG_DWORD, DwordBytes(12)}));
    EXPECT_EQ(ReadUserValue(key, L"Blob"), (StoredValue{REG_BINARY, std::string("\0\x01\x02", 3)}));
    EXPECT_EQ(ReadUserValue(key, L""), (StoredValue{REG_SZ, StringBytes(L"the default value")}));
    // Subkeys are not the snapshot's.
    EXPECT_EQ(ReadUserValue(key + L"\\Sub", L"Kept"), (StoredValue{REG_SZ, StringBytes(L"changed since")}));
}

TEST(RegistryKeySnapshotTests, KeyThatDidNotExistIsDeletedAgain) {
    const TestRegistryKey root = TestRegistryKey::Unique(L"snapshot");
    const std::wstring key = root / L"Uninstall\\Kestrin";
    // The neighbour makes the parent key exist beforehand, so the checks below can tell deleting
    // the one key from deleting its parent.
    WriteUserValue(root / L"Uninstall\\Other", L"Name", REG_SZ, StringBytes(L"another product"));
    const RegistryKeySnapshot snapshot = RegistryKeySnapshot::Take(key);
    EXPECT_FALSE(snapshot.KeyExisted());
    WriteUserValue(key, L"DisplayVersion", REG_SZ, StringBytes(L"2.0.0"));
    // A registry key with subkeys can't be removed by a plain delete, so the put-back has to take
    // the whole tree under the key.
    WriteUserValue(key + L"\\Sub", L"x", REG_SZ, StringBytes(L"y"));

    snapshot.PutBack();
    EXPECT_FALSE(UserKeyExists(key));
    EXPECT_TRUE(UserKeyExists(root / L"Uninstall\\Other"));
    snapshot.PutBack();  // already gone
}

TEST(RegistryKeySnapshotTests, BlankKeyIsRefused) {
    // The failure text prints the length, 0 or 2, since the blanks themselves would not be
    // visible.
    for (const std::wstring blank : {L"", L"  "}) {
        EXPECT_THROW(RegistryKeySnapshot::Take(blank), ArgumentError) << blank.size();
    }
}
