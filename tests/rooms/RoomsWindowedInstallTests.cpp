// A real windowed install with the test pins, run in a throw-away Wine prefix
// of its own (rooms-prefix.sh) under Xvfb, driven page by page: the first
// page offers the pack with its size, the installing page shows the
// download's progress from the test server on the pins' ports (the first
// answer drops halfway, the retry resumes with a Range request), the result
// page carries no voice rooms note, and settings.json records the choice.
#include <gtest/gtest.h>

#include <windows.h>

#include "Veltrane.Setup/SetupFlow.h"
#include "core/Common/Environment.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Rooms/RoomsPackStore.h"
#include "core/Rooms/Ui/RoomsPackGate.h"
#include "core/Settings/SettingsStore.h"
#include "core/Text/Tx.h"
#include "drivers/TaskDialogDriver.h"
#include "native/Rooms/RoomsPackPinsSource.h"
#include "support/RoomsTestPack.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Setup;
using namespace Veltrane::Tests;
using Veltrane::Core::Diagnostics::AppPaths;
using Veltrane::Core::Rooms::Ui::RoomsPackGate;
using Veltrane::Core::Text::Tx;

namespace {

std::wstring Shot(const std::wstring& name) {
    return Paths::Combine(TaskDialogDriver::ScreenshotFolder(), L"rooms-" + name + L".png");
}

bool Downloading(const DialogPageRecord& page) {
    for (const auto& text : page.ContentSeen)
        if (text.starts_with(L"Downloading the voice rooms pack")) return true;
    return false;
}

}  // namespace

TEST(RoomsWindowedInstall, AFreshInstallDownloadsThePackWithItsProgressAndRecordsTheChoice) {
    // This program runs in a prefix of its own: the per-user folders are the real ones.
    ASSERT_FALSE(Veltrane::Core::Environment::Get(AppPaths::DataDirVariable).has_value());
    const auto pins = Veltrane::Native::Rooms::RoomsPackPinsSource::Embedded();
    ASSERT_TRUE(pins.has_value());
    ASSERT_EQ(pins->ZipUrl, L"http://127.0.0.1:" + std::to_wstring(VELTRANE_TEST_ROOMS_PORT) + L"/rooms/pack.zip");

    // The primary drops its first answer after 1,000,000 bytes and then serves slowly; the mirror is not needed.
    TestPackServer server(ReadFileBytes(BinFile(L"rooms-test-pack.zip")),
                          {{VELTRANE_TEST_ROOMS_PORT, L"drop:1000000,ok@700000"},
                           {VELTRANE_TEST_ROOMS_MIRROR_PORT, L"status:500"}});
    ASSERT_TRUE(server.Started());

    // An earlier setup skipped the pack, so the page preselects "without".
    const std::wstring dataDir = Paths::Combine(AppPaths::LocalAppData(), L"Kestrin");
    Files::CreateDirectories(dataDir);
    WriteFileBytes(Paths::Combine(dataDir, L"settings.json"), "{\"roomsPackSkipped\":true}");

    UiLanguageScope language;
    Tx::Use(true);
    const std::wstring size = RoomsPackGate::Size(pins->ZipBytes);
    TaskDialogDriver driver;
    driver.OnPage(L"Install Kestrin")
        .Screenshot(Shot(L"first"))
        .Radio(108)
        .Click(100)
        .OnPage(L"Check for updates a few times a day?")
        .Click(105)
        .OnPage(L"Fast file search")
        .Click(104)
        .OnPage(L"Installing\u2026")
        .When(Downloading)
        .Screenshot(Shot(L"downloading"))
        .OnPage(L"Kestrin is installed")
        .Screenshot(Shot(L"done"))
        .Click(102);
    const int exitCode = SetupFlow::Run({L"--no-start"});

    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(driver.Problems().empty()) << testing::PrintToString(driver.Report());
    const auto pages = driver.Pages();
    ASSERT_GE(pages.size(), 5u) << testing::PrintToString(driver.Report());

    const DialogPageRecord& first = pages[0];
    ASSERT_EQ(first.Radios.size(), 2u);
    EXPECT_EQ(first.Radios[0], (DialogRadioRecord{108, L"With voice rooms (" + size + L" download)", false}));
    EXPECT_EQ(first.Radios[1],
              (DialogRadioRecord{109, L"Without voice rooms (you can add them later in the Zozuve tab)", true}));

    const DialogPageRecord& installing = pages[3];
    std::vector<std::wstring> progress;
    for (const auto& text : installing.ContentSeen)
        if (text.starts_with(L"Downloading the voice rooms pack \u00b7 ")) progress.push_back(text);
    ASSERT_FALSE(progress.empty()) << testing::PrintToString(driver.Report());
    EXPECT_TRUE(progress.back().ends_with(L" / " + size)) << WideToUtf8(progress.back());
    EXPECT_FALSE(installing.ProgressSeen.empty()) << "the bar shows the share";

    const DialogPageRecord& result = pages.back();
    EXPECT_EQ(result.MainInstruction, L"Kestrin is installed");
    EXPECT_EQ(result.Content.find(L"voice rooms"), std::wstring::npos) << WideToUtf8(result.Content);

    // The pack is complete, the choice recorded, and the retry resumed where the first answer stopped.
    const std::wstring packDir =
        Paths::Combine(dataDir, L"rooms\\" + Strings::ToLowerInvariant(pins->ZipSha256));
    EXPECT_EQ(FolderEntries(packDir),
              (std::vector<std::wstring>{L"KestrinRooms.exe", L"livekit_ffi.dll", L"manifest.txt"}));
    EXPECT_FALSE(Settings::SettingsStore(Paths::Combine(dataDir, L"settings.json")).Load().RoomsPackSkipped());
    EXPECT_EQ(server.Ranges(0), (std::vector<std::string>{"-", "bytes=1000000-"}));
    EXPECT_TRUE(server.Ranges(1).empty());
    const std::string log = ReadFileBytes(Paths::Combine(dataDir, L"setup.log"));
    EXPECT_NE(log.find("voice rooms: with chosen in setup"), std::string::npos) << log;
    EXPECT_NE(log.find(WideToUtf8(L"rooms pack: download " + pins->ZipUrl + L" -> " + packDir)), std::string::npos)
        << log;
    EXPECT_NE(log.find("rooms pack: download: Ready "), std::string::npos) << log;
}
