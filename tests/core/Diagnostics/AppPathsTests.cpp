/*
 * Checks how the data folder is chosen and cached. Resolve picks between two generations of folder
 * name through an existence check passed in by the caller; an override variable goes ahead of that
 * choice unless it is blank. PeekDataDir only tells the folder, while DataDir also creates it, and
 * the answer is kept until Refresh, so a change of the variable shows only after a refresh.
 */
#include <gtest/gtest.h>

#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/DataFolderMigration.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Diagnostics;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

// The older name wins only when its folder exists and the current one doesn't; with both or
// neither present the result is Kestrin.
TEST(AppPathsTests, DataFolderChoiceBetweenGenerations) {
    struct Case {
        const char* name;
        bool current, legacy;
        const wchar_t* expected;
    } cases[] = {
        {"neither", false, false, L"Kestrin"},
        {"only the previous generation", false, true, L"veltrane"},
        {"both", true, true, L"Kestrin"},
        {"only the current", true, false, L"Kestrin"},
    };
    for (const auto& c : cases) {
        TestFolder root(L"paths");
        if (c.current) Files::CreateDirectories(root / L"Kestrin");
        if (c.legacy) Files::CreateDirectories(root / L"veltrane");
        const auto chosen = DataFolderMigration::Resolve(root.Path(), [](const std::wstring& p) {
            return Files::DirectoryExists(p);
        });
        EXPECT_EQ(chosen, root / c.expected) << c.name;
    }
    EXPECT_THROW(DataFolderMigration::Resolve(L"C:\\x", nullptr), ArgumentNullError);
}

TEST(AppPathsTests, OverrideIsUsedUnchangedAndCreatedOnFirstUse) {
    TestFolder root(L"paths");
    const std::wstring data = root / L"nested\\data";
    ScopedEnvironment variable(AppPaths::DataDirVariable, data);
    AppPaths::Refresh();
    EXPECT_EQ(AppPaths::PeekDataDir(), data);
    EXPECT_FALSE(Files::DirectoryExists(data));
    // The parent folder "nested" is missing too, so both levels have to be created here.
    EXPECT_EQ(AppPaths::DataDir(), data);
    EXPECT_TRUE(Files::DirectoryExists(data));
    // Cached until a refresh, even when the variable changes.
    {
        ScopedEnvironment other(AppPaths::DataDirVariable, root / L"other");
        EXPECT_EQ(AppPaths::DataDir(), data);
        AppPaths::Refresh();
        EXPECT_EQ(AppPaths::DataDir(), root / L"other");
    }
    // The cache still names the "other" folder here and would outlive the test without this
    // refresh.
    AppPaths::Refresh();
}

TEST(AppPathsTests, BlankOverrideIsIgnored) {
    ScopedEnvironment variable(AppPaths::DataDirVariable, std::wstring(L"  \t"));
    // The local application-data folder as the platform hands it to every process.
    const std::optional<std::wstring> local = Environment::Get(L"LOCALAPPDATA");
    ASSERT_TRUE(local.has_value());
    // With only veltrane present the choice rightly falls on that folder, so the expectation below
    // would not hold on such a machine.
    ASSERT_FALSE(Files::DirectoryExists(*local + L"\\veltrane") && !Files::DirectoryExists(*local + L"\\Kestrin"))
        << "this prefix holds only a previous generation's data folder";
    EXPECT_EQ(AppPaths::PeekDataDir(), *local + L"\\Kestrin");
}
