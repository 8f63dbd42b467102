/*
 * Checks the log appender against real files: the bytes of an entry, its zone offset, rotation to
 * a side file ending in .old, links, a file another process holds, and unusable paths. The tests
 * that read a log back pass an explicit path and limit to AppendTo, which keeps them in temporary
 * folders; the last test instead reaches Append through the data folder variable. Files are
 * compared as raw bytes, because encoding and line ends are part of the format.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <regex>

#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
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
    // The pattern runs over raw bytes, so U+0131 appears as its UTF-8 pair C4 B1. regex_match must
    // cover the whole text: a byte-order mark in front would fail it, and the second half shows
    // that an empty message still yields a time, a blank and a line end.
    const std::regex line(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}[+-]\d{2}:\d{2} Kurulum tamamland\xC4\xB1\r\n)"
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}[+-]\d{2}:\d{2} \r\n)");
    EXPECT_TRUE(std::regex_match(bytes, line)) << bytes;
}

TEST(AppLogTests, OffsetIsTheTimeZonesOwn) {
    // CTest runs this test again under zones of its choice (AppLogZone.*;
    // Wine takes the zone from TZ); their offsets are written out here. In
    // any other zone the offset is the one the platform's zone information
    // gives for now.
    const std::map<std::wstring, std::wstring> zones = {
        {L"Asia/Kathmandu", L"+05:45"}, {L"Pacific/Kiritimati", L"+14:00"}, {L"America/Puerto_Rico", L"-04:00"}};
    const std::optional<std::wstring> zone = Environment::Get(L"TZ");
    std::wstring expected;
    if (zone && zones.contains(*zone)) {
        expected = zones.at(*zone);
    } else {
        TIME_ZONE_INFORMATION info{};
        const DWORD kind = ::GetTimeZoneInformation(&info);
        // Windows gives the bias as the minutes to add to local time to reach UTC, so its sign is
        // the reverse of the written offset.
        const long bias = info.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? info.DaylightBias
                                       : kind == TIME_ZONE_ID_STANDARD ? info.StandardBias
                                                                       : 0);
        // The sign is split off before dividing, so / and % work on a positive number: a bias of
        // -345 becomes 345 minutes east, 345 / 60 = 5 and 345 % 60 = 45, hence +05:45.
        const long east = -bias, minutes = east < 0 ? -east : east;
        wchar_t text[8];
        swprintf(text, 8, L"%c%02ld:%02ld", east < 0 ? L'-' : L'+', minutes / 60, minutes % 60);
        expected = text;
    }
    const std::wstring entry = AppLog::EntryOf(L"x");
    // The offset starts at index 27: 10 characters of date, the T, 8 of clock, the point and 7
    // decimals come before it.
    EXPECT_EQ(entry.substr(27, 6), expected) << WideToUtf8(entry) << " in " << WideToUtf8(zone.value_or(L"the machine's zone"));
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
            // After rotation the log holds just the new entry: 33 characters of time and offset, a
            // blank, 4 letters and CR LF make 40 bytes.
            EXPECT_LT(length, 100u);
        } else {
            EXPECT_EQ(old, "older");
            EXPECT_GT(length, c.size);
        }
    }
}

TEST(AppLogTests, ALinkAtTheLogsPlaceOrAtItsOlderGenerationNeitherTakesTheLinesNorLosesWhatItLeadsTo) {
    // Under Wine a Linux file link reads as a plain file, and a plain open,
    // move or delete acts on what it leads to.
    struct Case {
        const char* name;
        bool logIsLink;
        std::size_t logSize;  // of the log's own file, or of the outside file it leads to
    } cases[] = {
        {"the log is a link", true, 10},
        {"the log is a link to a file past the limit", true, 200},
        {"the older generation is a link", false, 200},
    };
    for (const auto& c : cases) {
        TestFolder dir(L"log-link");
        TestFolder outside(L"log-link-target");
        const std::wstring log = dir / L"setup.log";
        const std::wstring target = outside / L"thesis.docx";
        const std::string theirs(c.logIsLink ? c.logSize : 5, 'u');
        WriteFileBytes(target, theirs);
        if (c.logIsLink) {
            ASSERT_TRUE(MakeFileLink(log, target)) << c.name;
        } else {
            WriteFileBytes(log, std::string(c.logSize, 'a'));
            ASSERT_TRUE(MakeFileLink(log + L".old", target)) << c.name;
        }
        // The limit of 100 lies between the sizes 10 and 200, so links are met both by a plain
        // append and by an append that is due to rotate.
        EXPECT_NO_THROW(AppLog::AppendTo(log, L"next", 100)) << c.name;
        EXPECT_EQ(ReadFileBytes(target), theirs) << c.name;
        if (c.logIsLink) {
            EXPECT_FALSE(Files::FileExists(log + L".old")) << c.name;
        } else {
            // A log of 200 bytes is past the limit, yet it must grow: with a link at the .old name
            // the line is appended without rotating.
            EXPECT_GT(*Files::Length(log), c.logSize) << c.name << ": the line still reaches the log";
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
    // The bound is under 40 because GetTickCount64 advances in steps of roughly 10 to 16 ms and
    // can measure short.
    EXPECT_GE(elapsed, 35u);  // two pauses of 20 ms between the three tries
    // The holder has to end first, since its exclusive hold would refuse this read too.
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
