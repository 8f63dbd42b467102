/*
 * Runs SettingsStore against real files in a test folder, with other processes holding or writing
 * the same file where a test needs it. Load turns a file it cannot read into defaults without a
 * word, while LoadForUpdate also sets Unreadable, and SaveLanguage relies on that flag to leave
 * such a file alone. After loading or saving, the tests compare the raw bytes and list the folder,
 * so a changed file or a leftover temporary one is noticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Settings/SettingsJsonContext.h"
#include "core/Settings/SettingsStore.h"
#include "core/Settings/ToolSettings.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Settings;
using namespace Veltrane::Tests;

namespace {

constexpr const char* DefaultFile =
    R"({"palette":"uyum","notificationsOptIn":false,"keepTaskbar":false,"grouping":"always"})";

// The setup's way of changing one member: load for update, skip an
// unreadable file, save a copy. True when it saved.
bool SaveLanguage(const SettingsStore& store, const std::wstring& language) {
    // Load would not do here: it returns the same defaults for a missing and an unreadable file,
    // and saving those would wipe out what the user had.
    const SettingsLoad loaded = store.LoadForUpdate();
    if (loaded.Unreadable) return false;
    store.Save(loaded.Settings.WithLanguage(language));
    return true;
}

}  // namespace

TEST(SettingsStoreTests, MissingFileLoadsAsDefaultsAndSaveCreatesTheFolders) {
    TestFolder dir(L"settings");
    const SettingsStore store(dir / L"data\\deeper\\settings.json");
    EXPECT_EQ(store.Load(), ShellSettings());
    // A missing file is not an unreadable one. The flag stays false, which is what lets the first
    // save go ahead.
    EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings(), false}));

    ASSERT_TRUE(SaveLanguage(store, L"en"));
    EXPECT_EQ(ReadFileBytes(store.Path()),
              R"({"palette":"uyum","notificationsOptIn":false,"keepTaskbar":false,"grouping":"always","language":"en"})");
    EXPECT_EQ(FolderEntries(dir / L"data\\deeper"), std::vector<std::wstring>{L"settings.json"});
    EXPECT_EQ(store.Load().Language(), L"en");

    // This save meets an existing file, so it covers replacing, where the one above covered
    // creating.
    ASSERT_TRUE(SaveLanguage(store, L"tr"));
    EXPECT_EQ(store.Load(), ShellSettings().WithLanguage(L"tr"));
    EXPECT_EQ(FolderEntries(dir / L"data\\deeper"), std::vector<std::wstring>{L"settings.json"});
}

TEST(SettingsStoreTests, UnreadableFileIsReportedAndNeverWritten) {
    struct Case {
        const char* name;
        // The last case begins with a NUL, so it gives its length explicitly: three raw bytes and
        // the eight of " garbage" make 11.
        std::string bytes;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"language\":\"tr\"}"},
        {"comment", "{\"language\":\"tr\"/*x*/}"},
        {"trailing comma", "{\"language\":\"tr\",}"},
        {"unknown palette", "{\"palette\":\"x\",\"language\":\"tr\"}"},
        {"empty file", ""},
        {"torn write", "{\"language\":\"t"},
        {"not JSON", std::string("\x00\x01\xFF garbage", 11)},
    };
    TestFolder dir(L"settings");
    for (const auto& c : cases) {
        const std::wstring path = dir / L"settings.json";
        WriteFileBytes(path, c.bytes);
        const SettingsStore store(path);
        EXPECT_EQ(store.Load(), ShellSettings()) << c.name;
        EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings(), true})) << c.name;
        EXPECT_FALSE(SaveLanguage(store, L"en")) << c.name;
        // Comparing bytes rather than loaded settings matters, since a file overwritten with
        // defaults would load just the same.
        EXPECT_EQ(ReadFileBytes(path), c.bytes) << c.name;
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"settings.json"}) << c.name;
    }
}

TEST(SettingsStoreTests, NullDocumentAndUnknownMembers) {
    TestFolder dir(L"settings");
    const SettingsStore store(dir / L"settings.json");
    WriteFileBytes(store.Path(), "null");
    EXPECT_EQ(store.Load(), ShellSettings());
    // Parsing null yields no record, yet the store counts the file as readable defaults, so a
    // later save may replace it.
    EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings(), false}));

    // Members the record does not know are skipped and not written back;
    // every member it knows survives a save of another member.
    WriteFileBytes(store.Path(), R"({"futureSwitch":true,"zoneLayouts":{"m1":"2x2"},"keepTaskbar":true})");
    EXPECT_EQ(store.LoadForUpdate().Unreadable, false);
    ASSERT_TRUE(SaveLanguage(store, L"tr"));
    // The output follows declaration order, so language lands before zoneLayouts although it was
    // added last, and futureSwitch is gone.
    EXPECT_EQ(ReadFileBytes(store.Path()),
              R"({"palette":"uyum","notificationsOptIn":false,"keepTaskbar":true,"grouping":"always",)"
              R"("language":"tr","zoneLayouts":{"m1":"2x2"}})");
}

TEST(SettingsStoreTests, FileHeldOpenByAnotherProcess) {
    TestFolder dir(L"settings");
    const std::wstring path = dir / L"settings.json";
    const std::string old = R"({"language":"tr"})";
    WriteFileBytes(path, old);
    const SettingsStore store(path);
    {
        // Open for reading by someone else: the load works, the replace cannot.
        auto holder = HoldFile(path, L"read");
        EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings().WithLanguage(L"tr"), false}));
        // A failed replace must surface as an IoError and leave both the old bytes and the folder
        // listing as they were.
        EXPECT_THROW(store.Save(ShellSettings().WithLanguage(L"en")), IoError);
        EXPECT_EQ(ReadFileBytes(path), old);
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"settings.json"});
        // The holder has to go before the next block, which opens the file in a stricter way.
        holder->Kill();
    }
    {
        // Held without sharing: it cannot be read, so it must not be written.
        auto holder = HoldFile(path, L"none");
        EXPECT_EQ(store.Load(), ShellSettings());
        EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings(), true}));
        EXPECT_FALSE(SaveLanguage(store, L"en"));
        holder->Kill();
    }
    // Reading the bytes directly works again only once the second holder has let go. The save
    // after it shows that the refusal was temporary.
    EXPECT_EQ(ReadFileBytes(path), old);
    ASSERT_TRUE(SaveLanguage(store, L"en"));
    EXPECT_EQ(store.Load().Language(), L"en");
}

TEST(SettingsStoreTests, SaveThatCannotCreateItsFolderChangesNothing) {
    TestFolder dir(L"settings");
    WriteFileBytes(dir / L"data", "a file where the folder should be");
    const SettingsStore store(dir / L"data\\settings.json");
    // With a plain file named data in the way, the settings path cannot exist, so loading sees a
    // missing file. The trouble shows only when Save tries to create the folder.
    EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings(), false}));
    EXPECT_THROW(store.Save(ShellSettings()), IoError);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"data"});
    EXPECT_EQ(ReadFileBytes(dir / L"data"), "a file where the folder should be");
}

TEST(SettingsStoreTests, TwoConcurrentSavesLeaveOneCompleteFile) {
    TestFolder dir(L"settings");
    const std::wstring path = dir / L"data\\settings.json";
    const std::wstring go = dir / L"go";
    ChildProcess first(BinFile(L"SettingsSaver.exe"), {path, L"40", L"en", go});
    ChildProcess second(BinFile(L"SettingsSaver.exe"), {path, L"40", L"tr", go});
    // Written only after both children have been started; its path was passed to each of them.
    WriteFileBytes(go, "");
    EXPECT_EQ(first.Wait(120000), 0u);
    EXPECT_EQ(second.Wait(120000), 0u);

    const auto record = SettingsJsonContext::Parse(ReadFileBytes(path));
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->Language());
    const std::wstring language = *record->Language();
    EXPECT_TRUE(language == L"en" || language == L"tr") << WideToUtf8(language);
    ASSERT_TRUE(record->HintsSeen());
    // The list must hold 500 entries that match the language member. A file mixed from both
    // writers, say "en" with entries of "tr", would still parse but fail here.
    EXPECT_EQ(*record->HintsSeen(), TextList(500, language));
    EXPECT_EQ(FolderEntries(dir / L"data"), std::vector<std::wstring>{L"settings.json"});
}

TEST(SettingsStoreTests, AFileLargerThanAnyRealOneIsUnreadableAndKeptAsItIs) {
    TestFolder dir(L"settings");
    const std::wstring path = dir / L"settings.json";
    const SettingsStore store(path);
    // Valid JSON that is mostly white space, up to the limit and one byte over it.
    const std::string head = R"({"language":"tr")";
    // The head has 16 bytes and the closing brace one, so the padding is the limit minus 17 and
    // the file is exactly MaxFileBytes long, which is still accepted.
    std::string bytes = head + std::string(SettingsStore::MaxFileBytes - head.size() - 1, ' ') + "}";
    WriteFileBytes(path, bytes);
    EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings().WithLanguage(L"tr"), false}));
    EXPECT_EQ(ToolSettings::Read(path).Language(), L"tr");

    // One more space keeps the JSON valid, so only the size can be the reason for the refusal.
    bytes.insert(head.size(), " ");
    WriteFileBytes(path, bytes);
    EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings(), true}));
    // ToolSettings::Read returns no flag, so a refused file looks like plain defaults to its
    // callers.
    EXPECT_EQ(ToolSettings::Read(path), ShellSettings());
    EXPECT_FALSE(SaveLanguage(store, L"en"));
    EXPECT_EQ(Files::Length(path), SettingsStore::MaxFileBytes + 1);

    // A huge file that takes no room on the disk: refused at once, never held in memory.
    MakeHugeFile(path, 64ull << 30);
    // The shift gives 68,719,476,736 bytes, or 64 GiB, so the size has to be checked before the
    // content is read.
    EXPECT_EQ(store.LoadForUpdate(), (SettingsLoad{ShellSettings(), true}));
    EXPECT_EQ(ToolSettings::Read(path), ShellSettings());
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"settings.json"});
}
