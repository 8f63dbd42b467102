// The tray icon undo against Wine's real registry: the tray settings key of
// each test lies under its own key "Software\Kestrin-tests\<unique>".
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

#include "core/Common/Files.h"
#include "native/Shell/TrayIconPromotion.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;

namespace {

// The members are initialised in this order, so folder must stay above log and key above root.
struct TrayFixture {
    TestFolder folder{L"tray"};
    std::wstring log = folder / L"setup.log";
    TestRegistryKey key = TestRegistryKey::Unique(L"tray");
    std::wstring root = key / L"NotifyIconSettings";

    // An absent log reads as empty text, which is how the tests state that nothing was logged.
    std::string Log() const { return Files::FileExists(log) ? ReadFileBytes(log) : std::string(); }
};

}  // namespace

TEST(TrayIconPromotionTests, TheIconsPromotionComesBackAsADword) {
    TrayFixture f;
    const std::wstring icon = f.root + L"\\8734512907341562001";
    // The value starts at 0, so the 1 found later can only come from the undo.
    WriteUserValue(icon, L"IsPromoted", REG_DWORD, DwordBytes(0));
    WriteUserValue(icon, L"ExecutablePath", REG_SZ, StringBytes(L"C:\\Tools\\clock.exe"));

    TrayIconPromotion::Undo(L"8734512907341562001", 1, f.log, f.root);
    EXPECT_EQ(ReadUserValue(icon, L"IsPromoted"), (StoredValue{REG_DWORD, DwordBytes(1)}));
    // The icon's other value has to keep both its type and its data, since the undo writes
    // IsPromoted alone.
    EXPECT_EQ(ReadUserValue(icon, L"ExecutablePath"), (StoredValue{REG_SZ, StringBytes(L"C:\\Tools\\clock.exe")}));

    // A value of another type is replaced by the DWORD; a missing one is created.
    WriteUserValue(icon, L"IsPromoted", REG_SZ, StringBytes(L"1"));
    TrayIconPromotion::Undo(L"8734512907341562001", 0, f.log, f.root);
    EXPECT_EQ(ReadUserValue(icon, L"IsPromoted"), (StoredValue{REG_DWORD, DwordBytes(0)}));
    const std::wstring bare = f.root + L"\\42";
    // Writing some other value makes the subkey exist without an IsPromoted, which sets this case
    // apart from an icon whose subkey is gone.
    WriteUserValue(bare, L"UID", REG_DWORD, DwordBytes(7));
    // The recorded number may be negative and its 32 bits are stored unchanged, so -1 becomes
    // 0xFFFFFFFF.
    TrayIconPromotion::Undo(L"42", -1, f.log, f.root);
    EXPECT_EQ(ReadUserValue(bare, L"IsPromoted"), (StoredValue{REG_DWORD, DwordBytes(0xFFFFFFFF)}));
    // Successful undos write no log line, not even when a value was replaced or created.
    EXPECT_EQ(f.Log(), "");
}

TEST(TrayIconPromotionTests, AnIconWhoseSubkeyIsGoneIsLeftAloneAndNothingIsCreated) {
    TrayFixture f;
    // Creates the settings key with one other icon in it, so that only subkey 2 is missing in the
    // first half.
    WriteUserValue(f.root + L"\\1", L"IsPromoted", REG_DWORD, DwordBytes(0));
    TrayIconPromotion::Undo(L"2", 1, f.log, f.root);
    EXPECT_FALSE(UserKeyExists(f.root + L"\\2"));
    // Nor is the tray settings key itself made when it is missing.
    const std::wstring missingRoot = f.key / L"Missing";
    // Subkey 1 exists under the fixture's root but not under this one, so the root passed in has
    // to be the one used.
    TrayIconPromotion::Undo(L"1", 1, f.log, missingRoot);
    EXPECT_FALSE(UserKeyExists(missingRoot));
    EXPECT_EQ(f.Log(), "");
}

TEST(TrayIconPromotionTests, ARecordThatNamesNoSingleSubkeyIsLoggedAndRestoresNothing) {
    TrayFixture f;
    // A key below the icon's own, which a subkey path with a backslash would reach.
    WriteUserValue(f.root + L"\\1\\2", L"IsPromoted", REG_DWORD, DwordBytes(0));
    // A value directly in the settings key, which an empty subkey name would reach.
    WriteUserValue(f.root, L"IsPromoted", REG_DWORD, DwordBytes(0));
    // Each name is either blank or contains a backslash, so it does not name exactly one subkey. A
    // missing name is logged just like an empty one, as "".
    struct Case {
        const char* name;
        std::optional<std::wstring> subKey;
        const char* shown;
    } cases[] = {
        {"null", std::nullopt, ""},
        {"empty", L"", ""},
        {"white space", L" \t", " \t"},
        {"a path", L"1\\2", "1\\2"},
        {"a leading backslash", L"\\1", "\\1"},
    };
    for (const Case& c : cases) {
        // The log grows from case to case and the first two cases expect the same text, so only
        // the part added by this call is searched.
        const std::size_t before = f.Log().size();
        TrayIconPromotion::Undo(c.subKey, 1, f.log, f.root);
        const std::string expected =
            std::string("tray: journal record names no single NotifyIconSettings subkey (\"") + c.shown +
            "\"); nothing restored\r\n";
        EXPECT_NE(f.Log().substr(before).find(expected), std::string::npos) << c.name << ": " << f.Log();
    }
    EXPECT_EQ(ReadUserValue(f.root + L"\\1\\2", L"IsPromoted"), (StoredValue{REG_DWORD, DwordBytes(0)}));
    EXPECT_EQ(ReadUserValue(f.root, L"IsPromoted"), (StoredValue{REG_DWORD, DwordBytes(0)}));
    // Key 1 exists as the parent of 1\2, so the name with the leading backslash could have reached
    // it; no value may have been created there.
    EXPECT_EQ(ReadUserValue(f.root + L"\\1", L"IsPromoted"), std::nullopt);
}
