// Crash recovery of the payload lay, for real: a helper process lays the
// payload and ends itself at one rename or move position of the swap; a
// fresh run then recovers and completes the install.
#include <gtest/gtest.h>

#include <map>

#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallNames.h"
#include "support/PayloadRelease.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

using Folder = FolderBytes;

std::string ContentOf(const char* version, std::wstring_view name) {
    return Release::Make(Utf8ToWide(version)).Files.at(std::wstring(name));
}

FolderBytes ReleaseFiles(const char* version) { return Release::Make(Utf8ToWide(version)).Files; }

std::wstring WriteRelease(const TestFolder& root, const char* version) {
    const std::wstring path = root / (Utf8ToWide(version) + L".zip");
    WriteFileBytes(path, Release::Make(Utf8ToWide(version)).Zip);
    return path;
}

std::uint32_t RunLay(const std::wstring& dir, const std::wstring& zip, const std::vector<std::wstring>& more = {}) {
    std::vector<std::wstring> args{dir, zip};
    args.insert(args.end(), more.begin(), more.end());
    const ProcessResult result = RunProcess(BinFile(L"PayloadLayCrash.exe"), args);
    EXPECT_FALSE(result.TimedOut);
    // Exit code 1 carries the lay's error on stderr (where Wine may also say things of its own).
    EXPECT_NE(result.ExitCode, 1u) << result.StdErr;
    return result.ExitCode;
}

// Nothing is lost at the moment of the crash: every old file is in its place
// or in a backup of it, and every new file in its place or in a staging folder.
void ExpectNothingLost(const std::wstring& dir, const std::string& name) {
    const Folder now = Snapshot(dir);
    for (const auto file : InstallNames::PayloadFiles) {
        const std::wstring target(file);
        bool oldFound = false, newFound = false;
        for (const auto& [entry, bytes] : now) {
            if (entry == target || Strings::StartsWithIgnoreCase(entry, target + L".old-"))
                oldFound = oldFound || bytes == ContentOf("v1", file);
            if (entry == target) newFound = newFound || bytes == ContentOf("v2", file);
            if (entry.starts_with(L".staging-") && Files::FileExists(Paths::Combine(Paths::Combine(dir, entry), target)))
                newFound = newFound ||
                           ReadFileBytes(Paths::Combine(Paths::Combine(dir, entry), target)) == ContentOf("v2", file);
        }
        EXPECT_TRUE(oldFound) << name << ": the old " << WideToUtf8(target) << " is gone; " << Names(now);
        EXPECT_TRUE(newFound) << name << ": the new " << WideToUtf8(target) << " is gone; " << Names(now);
    }
}

}  // namespace

TEST(PayloadLayCrashTests, AfterACrashAtEveryPositionTheNextRunCompletesTheInstall) {
    TestFolder root;
    const std::wstring v1 = WriteRelease(root, "v1");
    const std::wstring v2 = WriteRelease(root, "v2");
    for (const std::wstring step : {L"rename", L"movein"}) {
        for (int position = 0; position < 7; ++position) {
            const std::string name = WideToUtf8(step) + " " + std::to_string(position);
            const std::wstring dir = root / (L"Kestrin-" + step + std::to_wstring(position));
            ASSERT_EQ(RunLay(dir, v1), 0u) << name;
            ASSERT_EQ(Snapshot(dir), ReleaseFiles("v1")) << name;

            EXPECT_EQ(RunLay(dir, v2, {L"lay", step, std::to_wstring(position)}), 99u) << name;
            ExpectNothingLost(dir, name);

            EXPECT_EQ(RunLay(dir, v2), 0u) << name;
            EXPECT_EQ(Snapshot(dir), ReleaseFiles("v2")) << name << ": " << Names(Snapshot(dir));
        }
    }
}

TEST(PayloadLayCrashTests, CrashDuringTheRenamePassLeavesTheOldInstallWholeForARunThatFailsNext) {
    TestFolder root;
    const std::wstring v1 = WriteRelease(root, "v1");
    const std::wstring v2 = WriteRelease(root, "v2");
    for (int position = 0; position < 7; ++position) {
        const std::string name = "rename " + std::to_string(position);
        const std::wstring dir = root / (L"Kestrin-" + std::to_wstring(position));
        ASSERT_EQ(RunLay(dir, v1), 0u) << name;
        EXPECT_EQ(RunLay(dir, v2, {L"lay", L"rename", std::to_wstring(position)}), 99u) << name;
        // The next run repairs the folder, then fails before its own swap.
        EXPECT_EQ(RunLay(dir, v2, {L"recover"}), 0u) << name;
        EXPECT_EQ(Snapshot(dir), ReleaseFiles("v1")) << name << ": " << Names(Snapshot(dir));
    }
}
