#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Diagnostics/AppLog.h"
#include "core/Diagnostics/AppPaths.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Diagnostics;
using namespace Veltrane::Tests;

TEST(AppLogTests, LineIsRoundTripTimeBlankMessageCrLfInUtf8WithoutBom) {
    TestFolder dir(L"log");
    const std::wstring log = dir / L"setup.log";
    AppLog::AppendTo(log, L"Kurulum tamamland\u0131", AppLog::DefaultLimit);
    AppLog::AppendTo(log, L"", AppLog::DefaultLimit);
    const std::string bytes = ReadFileBytes(log);
    const std::regex line(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}[+-]\d{2}:\d{2} Kurulum tamamland\xC4\xB1\r\n)"
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}[+-]\d{2}:\d{2} \r\n)");
    EXPECT_TRUE(std::regex_match(bytes, line)) << bytes;
}

TEST(AppLogTests, OffsetFollowsTheTimeZone) {
    // The test program runs with TZ set by the prefix; whatever it is, the
    // offset in the line equals the one of the current local time.
    const std::wstring entry = AppLog::EntryOf(L"x");
    const auto now = DateTimeOffset::Now();
    const int offset = now.OffsetMinutes() < 0 ? -now.OffsetMinutes() : now.OffsetMinutes();
    wchar_t expected[8];
    swprintf(expected, 8, L"%c%02d:%02d", now.OffsetMinutes() < 0 ? L'-' : L'+', offset / 60, offset % 60);
    EXPECT_EQ(entry.substr(27, 6), expected) << entry;
}

TEST(AppLogTests, RotatesOnlyPastTheLimitReplacingAnOlderGeneration) {
    TestFolder dir(L"log");
    const std::wstring log = dir / L"setup.log";
    struct Case {
        std::size_t size;
        bool rotated;
    } cases[] = {{1'000'000, false}, {1'000'001, true}};
    for (const auto& c : cases) {
        WriteFileBytes(log, std::string(c.size, 'a'));
        WriteFileBytes(log + L".old", "older");
        AppLog::AppendTo(log, L"next", AppLog::DefaultLimit);
        const std::string old = ReadFileBytes(log + L".old");
        const auto length = *Files::Length(log);
        if (c.rotated) {
            EXPECT_EQ(old.size(), c.size);
            EXPECT_LT(length, 100u);
        } else {
            EXPECT_EQ(old, "older");
            EXPECT_GT(length, c.size);
        }
    }
}

TEST(AppLogTests, FileHeldByAnotherProcessDropsTheLineAfterThreeTries) {
    TestFolder dir(L"log");
    const std::wstring log = dir / L"setup.log";
    auto holder = HoldFile(log, L"none");
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_NO_THROW(AppLog::AppendTo(log, L"lost", AppLog::DefaultLimit));
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    EXPECT_GE(elapsed, 35u);  // two pauses of 20 ms between the three tries
    holder->Kill();
    EXPECT_EQ(ReadFileBytes(log), "");
}

TEST(AppLogTests, AppendSwallowsEveryFailure) {
    ScopedEnvironment data(AppPaths::DataDirVariable, std::wstring(L"C:\\bad|<>name"));
    AppPaths::Refresh();
    EXPECT_NO_THROW(AppLog::Append(L"setup.log", L"x"));
    AppPaths::Refresh();
    EXPECT_THROW(AppLog::AppendTo(L"", L"x", 10), ArgumentError);
}
