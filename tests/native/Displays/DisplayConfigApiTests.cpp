// The display layout undo through a fake display configuration (Wine reports
// one active path, cannot name adapters and accepts every SetDisplayConfig).
// Records are built from the platform's own structures, field by field, so the
// byte offsets the undo reads are checked against an independent layout.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/Common/Base64.h"
#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "native/Displays/DisplayAdapters.h"
#include "native/Displays/DisplayConfigApi.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Displays;
using namespace Veltrane::Tests;

namespace {

constexpr std::uint32_t None = 0xFFFFFFFF;
// A LUID with a high part, as after a driver update.
constexpr std::int64_t OldLuid = 0x0000'0000'0000'D2A1;
constexpr std::int64_t NewLuid = 0x0000'0001'0000'3F05;
const std::wstring GpuPath = L"\\\\?\\PCI#VEN_10DE&DEV_2684#4&2a6f7e1&0&0008#{5b45201d-f2f2-4f3b-85bb-30ff1f953599}";

LUID Luid(std::int64_t value) {
    LUID luid{};
    luid.LowPart = static_cast<DWORD>(value & 0xFFFFFFFF);
    luid.HighPart = static_cast<LONG>(value >> 32);
    return luid;
}

struct PathSpec {
    std::int64_t adapter;
    UINT32 source;
    UINT32 sourceMode;
    UINT32 target;
    UINT32 targetMode;
    bool active = true;
    bool available = true;
    DISPLAYCONFIG_ROTATION rotation = DISPLAYCONFIG_ROTATION_IDENTITY;
    std::optional<std::int64_t> targetAdapter;  // none: the source's adapter
};

DisplayPath Path(const PathSpec& s) {
    DISPLAYCONFIG_PATH_INFO raw{};
    raw.sourceInfo.adapterId = Luid(s.adapter);
    raw.sourceInfo.id = s.source;
    raw.sourceInfo.modeInfoIdx = s.sourceMode;
    raw.sourceInfo.statusFlags = DISPLAYCONFIG_SOURCE_IN_USE;
    raw.targetInfo.adapterId = Luid(s.targetAdapter.value_or(s.adapter));
    raw.targetInfo.id = s.target;
    raw.targetInfo.modeInfoIdx = s.targetMode;
    raw.targetInfo.outputTechnology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL;
    raw.targetInfo.rotation = s.rotation;
    raw.targetInfo.scaling = DISPLAYCONFIG_SCALING_IDENTITY;
    raw.targetInfo.refreshRate = {144000, 1000};
    raw.targetInfo.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    raw.targetInfo.targetAvailable = s.available;
    raw.flags = s.active ? DISPLAYCONFIG_PATH_ACTIVE : 0;
    DisplayPath path;
    std::memcpy(path.Bytes.data(), &raw, sizeof raw);
    return path;
}

DisplayMode SourceMode(std::int64_t adapter, UINT32 id, UINT32 width, UINT32 height, LONG x, LONG y) {
    DISPLAYCONFIG_MODE_INFO raw{};
    raw.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    raw.id = id;
    raw.adapterId = Luid(adapter);
    raw.sourceMode.width = width;
    raw.sourceMode.height = height;
    raw.sourceMode.pixelFormat = DISPLAYCONFIG_PIXELFORMAT_32BPP;
    raw.sourceMode.position = {x, y};
    DisplayMode mode;
    std::memcpy(mode.Bytes.data(), &raw, sizeof raw);
    return mode;
}

DisplayMode TargetMode(std::int64_t adapter, UINT32 id) {
    DISPLAYCONFIG_MODE_INFO raw{};
    raw.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    raw.id = id;
    raw.adapterId = Luid(adapter);
    raw.targetMode.targetVideoSignalInfo.pixelRate = 0x1234567;
    raw.targetMode.targetVideoSignalInfo.activeSize = {2560, 1440};
    DisplayMode mode;
    std::memcpy(mode.Bytes.data(), &raw, sizeof raw);
    return mode;
}

template <class Record>
std::wstring Encoded(const std::vector<Record>& records) {
    std::string bytes;
    for (const Record& record : records) bytes.append(reinterpret_cast<const char*>(record.Bytes.data()), Record::Size);
    return Base64::Encode(bytes);
}

DisplayConfigChanged Entry(const DisplayPaths& paths, const DisplayModes& modes, bool confirmed = true,
                           bool topology = false, std::wstring devicePath = GpuPath) {
    return DisplayConfigChanged{
        .Change = L"layout",
        .Paths = Encoded(paths),
        .PathCount = static_cast<std::int32_t>(paths.size()),
        .Modes = Encoded(modes),
        .ModeCount = static_cast<std::int32_t>(modes.size()),
        .PathSize = 72,
        .ModeSize = 64,
        .Adapters = MakeList<std::optional<DisplayAdapterRef>>({DisplayAdapterRef{.Luid = OldLuid, .DevicePath = devicePath}}),
        .Confirmed = confirmed,
        .Topology = topology,
        .Id = Guid::New(),
        .At = DateTimeOffset::Now(),
    };
}

// Two monitors side by side on one adapter, as saved before the change; a
// third path of the adapter was inactive.
struct SavedLayout {
    DisplayPaths paths{Path({OldLuid, 0, 0, 0x101, 1}), Path({OldLuid, 1, 2, 0x102, 3}),
                       Path({OldLuid, 0, None, 0x103, None, false})};
    DisplayModes modes{SourceMode(OldLuid, 0, 2560, 1440, 0, 0), TargetMode(OldLuid, 0x101),
                       SourceMode(OldLuid, 1, 1920, 1080, 2560, 180), TargetMode(OldLuid, 0x102)};
    // The first monitor alone, as saved before a change that turned the second one on.
    DisplayConfigChanged Alone(bool confirmed, bool topology) const;
};

// The same two monitors as the restore must send them: the adapter's new LUID everywhere.
DisplayPaths ExpectedPaths() { return {Path({NewLuid, 0, 0, 0x101, 1}), Path({NewLuid, 1, 2, 0x102, 3})}; }
DisplayModes ExpectedModes() {
    return {SourceMode(NewLuid, 0, 2560, 1440, 0, 0), TargetMode(NewLuid, 0x101),
            SourceMode(NewLuid, 1, 1920, 1080, 2560, 180), TargetMode(NewLuid, 0x102)};
}

// The display configuration as Windows reports it, with every call counted.
struct FakeDisplays {
    // Now: only the first monitor is on, the second is connected but off, the
    // third is unplugged; the adapter has its new LUID and the same device path.
    DisplayPaths paths{Path({NewLuid, 0, 0, 0x101, 1}), Path({NewLuid, 1, None, 0x102, None, false}),
                       Path({NewLuid, 0, None, 0x103, None, false, false})};
    DisplayModes modes{SourceMode(NewLuid, 0, 2560, 1440, 0, 0), TargetMode(NewLuid, 0x101)};
    // Device paths by LUID; any other adapter's name fails with 50.
    std::map<std::int64_t, std::wstring> names{{NewLuid, L"\\\\?\\pci#ven_10de&dev_2684#4&2a6f7e1&0&0008#"
                                                         L"{5b45201d-f2f2-4f3b-85bb-30ff1f953599}"}};
    // SetDisplayConfig's answer by flags; 0 for any other.
    std::map<std::uint32_t, long> answers;
    long sizesError = 0;
    long queryError = 0;
    int grows = 0;  // queries that still find one more path than the size query said

    struct Set {
        DisplayPaths paths;
        DisplayModes modes;
        std::uint32_t flags;
    };
    std::vector<Set> sets;
    std::vector<std::uint32_t> queryFlags;
    int sizeQueries = 0;
    std::vector<std::wstring> log;

    DisplayConfigApi::Calls Calls() {
        return {
            .BufferSizes =
                [this](std::uint32_t, std::uint32_t& pathCount, std::uint32_t& modeCount) {
                    ++sizeQueries;
                    pathCount = static_cast<std::uint32_t>(paths.size()) - (grows > 0 ? 1 : 0);
                    modeCount = static_cast<std::uint32_t>(modes.size());
                    return sizesError;
                },
            .Query =
                [this](std::uint32_t flags, DisplayPaths& p, DisplayModes& m) -> long {
                    queryFlags.push_back(flags);
                    if (queryError) return queryError;
                    if (grows > 0) {
                        --grows;
                        return 122;
                    }
                    if (p.size() < paths.size() || m.size() < modes.size()) return 122;
                    p.assign(paths.begin(), paths.end());
                    m.assign(modes.begin(), modes.end());
                    return 0;
                },
            .AdapterName =
                [this](std::int64_t luid, std::wstring& devicePath) -> long {
                    const auto found = names.find(luid);
                    if (found == names.end()) return 50;
                    devicePath = found->second;
                    return 0;
                },
            .Set =
                [this](const DisplayPaths& p, const DisplayModes& m, std::uint32_t flags) {
                    sets.push_back({p, m, flags});
                    const auto answer = answers.find(flags);
                    return answer == answers.end() ? 0L : answer->second;
                },
        };
    }
    DisplayConfigApi Api(bool dryRun = false) {
        return DisplayConfigApi(dryRun, Calls(), [this](std::wstring_view line) { log.emplace_back(line); });
    }
    std::vector<std::uint32_t> SetFlags() const {
        std::vector<std::uint32_t> flags;
        for (const Set& set : sets) flags.push_back(set.flags);
        return flags;
    }
    // The second monitor is on now too.
    void BothOn() {
        paths[1] = Path({NewLuid, 1, 2, 0x102, 3});
        modes.push_back(SourceMode(NewLuid, 1, 1920, 1080, 2560, 0));
        modes.push_back(TargetMode(NewLuid, 0x102));
    }
    std::wstring Log() const {
        std::wstring all;
        for (const auto& line : log) all += line + L"\n";
        return all;
    }
};

DisplayConfigChanged SavedLayout::Alone(bool confirmed, bool topology) const {
    return Entry({paths[0]}, {modes[0], modes[1]}, confirmed, topology);
}

std::wstring Id(const DisplayConfigChanged& entry) { return entry.Id.ToHyphenated(); }

// Runs the restore; the message of the error it threw, none when it returned.
template <class E = Error>
std::optional<std::wstring> RestoreError(const DisplayConfigApi& api, const DisplayConfigChanged& entry) {
    try {
        api.Restore(entry);
        return std::nullopt;
    } catch (const E& error) {
        return error.Message();
    }
}

}  // namespace

TEST(DisplayConfigApiTests, ALayoutWhoseAdapterWasRenumberedIsValidatedThenAppliedOnTheNewLuids) {
    FakeDisplays displays;
    SavedLayout saved;
    const DisplayConfigChanged entry = Entry(saved.paths, saved.modes);
    displays.Api().Restore(entry);

    EXPECT_EQ(displays.queryFlags, std::vector<std::uint32_t>{1}) << "QDC_ALL_PATHS";
    ASSERT_EQ(displays.SetFlags(), (std::vector<std::uint32_t>{0x60, 0x2A0}));
    for (const auto& set : displays.sets) {
        // The inactive saved path is left out; every other byte of the records is as saved.
        EXPECT_EQ(set.paths, ExpectedPaths());
        EXPECT_EQ(set.modes, ExpectedModes());
    }
    EXPECT_EQ(displays.Log(), L"displays: restored the layout of " + Id(entry) + L"\n");
}

TEST(DisplayConfigApiTests, AMissingMonitorOrAdapterSkipsKeepsOrDropsTheEntryAsItWasConfirmed) {
    SavedLayout saved;
    // The third monitor was on when the layout was saved; it is unplugged now.
    DisplayPaths withThird = saved.paths;
    withThird[2] = Path({OldLuid, 2, 4, 0x103, 5});
    DisplayModes thirdModes = saved.modes;
    thirdModes.push_back(SourceMode(OldLuid, 2, 1920, 1080, -1920, 0));
    thirdModes.push_back(TargetMode(OldLuid, 0x103));

    struct Reason {
        const char* name;
        bool thirdMonitor;    // else the adapter is another one now
        const wchar_t* text;
    } reasons[] = {
        {"monitor unplugged", true, L"monitor 259 of the saved layout is not connected"},
        {"adapter gone", false, L"an adapter of the saved layout is gone"},
    };
    for (const Reason& reason : reasons) {
        struct Outcome {
            const char* name;
            bool confirmed;
            bool topology;
            bool stays;
            std::wstring log;  // after the entry id
        } outcomes[] = {
            {"confirmed: skipped", true, false, false, L" skipped: "},
            {"confirmed and topology: skipped", true, true, false, L" skipped: "},
            {"topology: kept", false, true, true, L" waits: "},
            {"neither: dropped", false, false, false, L" was replaced by Windows ("},
        };
        for (const Outcome& o : outcomes) {
            FakeDisplays displays;
            if (!reason.thirdMonitor) displays.names = {{NewLuid, L"\\\\?\\PCI#VEN_1002&DEV_744C#other"}};
            const DisplayConfigChanged entry = reason.thirdMonitor
                                                   ? Entry(withThird, thirdModes, o.confirmed, o.topology)
                                                   : Entry(saved.paths, saved.modes, o.confirmed, o.topology);
            const std::string name = std::string(reason.name) + ", " + o.name;
            const auto error = RestoreError(displays.Api(), entry);
            if (o.stays) {
                ASSERT_TRUE(error.has_value()) << name;
                EXPECT_EQ(*error, std::wstring(L"The old display layout cannot be restored right now: ") + reason.text)
                    << name;
                EXPECT_THROW(displays.Api().Restore(entry), DisplayHardwareMissingException) << name;
            } else {
                EXPECT_EQ(error, std::nullopt) << name;
            }
            EXPECT_TRUE(displays.sets.empty()) << name << ": nothing is forced";
            ASSERT_FALSE(displays.log.empty()) << name;
            const std::wstring& line = displays.log.front();
            EXPECT_NE(line.find(Id(entry) + o.log), std::wstring::npos) << name << ": " << WideToUtf8(line);
            EXPECT_NE(line.find(reason.text), std::wstring::npos) << name << ": " << WideToUtf8(line);
        }
    }

    // The lines whole, once each.
    FakeDisplays displays;
    const DisplayConfigChanged confirmed = Entry(withThird, thirdModes, true, false);
    const DisplayConfigChanged topology = Entry(withThird, thirdModes, false, true);
    const DisplayConfigChanged neither = Entry(withThird, thirdModes, false, false);
    displays.Api().Restore(confirmed);
    (void)RestoreError(displays.Api(), topology);
    displays.Api().Restore(neither);
    EXPECT_EQ(displays.Log(),
              L"displays: restore of " + Id(confirmed) + L" skipped: monitor 259 of the saved layout is not connected\n"
              L"displays: revert of " + Id(topology) + L" waits: monitor 259 of the saved layout is not connected "
              L"(kept; tried again on the next display change)\n"
              L"displays: the unconfirmed layout of " + Id(neither) + L" was replaced by Windows (monitor 259 of the "
              L"saved layout is not connected; nothing of it was saved); record dropped\n");
}

TEST(DisplayConfigApiTests, ALayoutAlreadyInPlaceIsNotAppliedAgain) {
    FakeDisplays displays;
    SavedLayout saved;
    // Both monitors are on as saved (on the new LUID), modes in another order.
    displays.paths = {Path({NewLuid, 0, None, 0x103, None, false, false}), Path({NewLuid, 1, 0, 0x102, 1}),
                      Path({NewLuid, 0, 2, 0x101, 3})};
    displays.modes = {SourceMode(NewLuid, 1, 1920, 1080, 2560, 180), TargetMode(NewLuid, 0x102),
                      SourceMode(NewLuid, 0, 2560, 1440, 0, 0), TargetMode(NewLuid, 0x101)};
    const DisplayConfigChanged entry = Entry(saved.paths, saved.modes);
    displays.Api().Restore(entry);
    EXPECT_TRUE(displays.sets.empty());
    EXPECT_EQ(displays.Log(), L"displays: the layout of " + Id(entry) + L" is already in place; nothing applied\n");

    // Moved by one pixel, or turned: not the same layout.
    displays.modes[0] = SourceMode(NewLuid, 1, 1920, 1080, 2560, 181);
    displays.Api().Restore(entry);
    EXPECT_EQ(displays.SetFlags(), (std::vector<std::uint32_t>{0x60, 0x2A0}));
    displays.sets.clear();
    displays.modes[0] = SourceMode(NewLuid, 1, 1920, 1080, 2560, 180);
    displays.paths[1] = Path({NewLuid, 1, 0, 0x102, 1, true, true, DISPLAYCONFIG_ROTATION_ROTATE90});
    displays.Api().Restore(entry);
    EXPECT_EQ(displays.SetFlags(), (std::vector<std::uint32_t>{0x60, 0x2A0}));
}

TEST(DisplayConfigApiTests, AMonitorConnectedSinceAnUnconfirmedChangeBringsBackWindowsOwnLayout) {
    SavedLayout saved;
    struct Case {
        const char* name;
        bool confirmed;
        bool topology;
        std::vector<std::uint32_t> flags;
    } cases[] = {
        {"unconfirmed: Windows' saved layout", false, false, {0x4F, 0x8F}},
        {"confirmed: the saved layout", true, false, {0x60, 0x2A0}},
        {"topology: the saved layout", false, true, {0x60, 0x2A0}},
    };
    for (const Case& c : cases) {
        FakeDisplays displays;
        displays.BothOn();
        const DisplayConfigChanged entry = saved.Alone(c.confirmed, c.topology);
        displays.Api().Restore(entry);
        EXPECT_EQ(displays.SetFlags(), c.flags) << c.name;
        if (c.flags.front() == 0x4F) {
            for (const auto& set : displays.sets) {
                EXPECT_TRUE(set.paths.empty() && set.modes.empty()) << c.name << ": no records";
            }
            EXPECT_EQ(displays.Log(), L"displays: a monitor was connected since " + Id(entry) +
                                          L"; Windows' saved layout for these monitors is back (nothing saved)\n");
        } else {
            ASSERT_FALSE(displays.sets.empty()) << c.name;
            EXPECT_EQ(displays.sets.back().paths, DisplayPaths{ExpectedPaths()[0]}) << c.name;
        }
    }
}

TEST(DisplayConfigApiTests, WhatWindowsRefusesIsAWindowsErrorAndNothingIsAppliedAfterAFailedValidation) {
    SavedLayout saved;
    struct Case {
        const char* name;
        bool fromDatabase;
        std::uint32_t failing;
        long code;
        std::wstring message;
        std::vector<std::uint32_t> made;
    } cases[] = {
        {"validate", false, 0x60, 87, L"Windows did not validate the old display layout (error 87)", {0x60}},
        {"apply", false, 0x2A0, 31, L"Windows did not apply the old display layout (error 31)", {0x60, 0x2A0}},
        {"validate database", true, 0x4F, 1610, L"Windows did not validate the saved display layout (error 1610)",
         {0x4F}},
        {"apply database", true, 0x8F, 5, L"Windows did not apply the saved display layout (error 5)", {0x4F, 0x8F}},
    };
    for (const Case& c : cases) {
        FakeDisplays displays;
        displays.answers[c.failing] = c.code;
        DisplayConfigChanged entry = Entry(saved.paths, saved.modes);
        if (c.fromDatabase) {
            displays.BothOn();
            entry = saved.Alone(false, false);
        }
        try {
            displays.Api().Restore(entry);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.Win32Code(), static_cast<std::uint32_t>(c.code)) << c.name;
            EXPECT_EQ(error.Message().substr(0, c.message.size()), c.message) << c.name << ": "
                                                                               << WideToUtf8(error.Message());
        }
        EXPECT_EQ(displays.SetFlags(), c.made) << c.name;
        EXPECT_TRUE(displays.log.empty()) << c.name;
    }
}

TEST(DisplayConfigApiTests, ADryRunValidatesButNeverAppliesAndAllowChangesIsNeverSent) {
    FakeDisplays displays;
    SavedLayout saved;
    const auto error = RestoreError<InvalidOperationError>(displays.Api(true), Entry(saved.paths, saved.modes));
    EXPECT_EQ(error, L"displays: dry run: SetDisplayConfig with SDC_APPLY refused");
    EXPECT_EQ(displays.SetFlags(), std::vector<std::uint32_t>{0x60});

    struct Case {
        bool dryRun;
        std::uint32_t flags;
        const wchar_t* refusal;  // none: reaches the setter
    } cases[] = {
        {true, 0x4F, nullptr},
        {true, 0x8F, L"displays: dry run: SetDisplayConfig with SDC_APPLY refused"},
        {true, 0x2A0, L"displays: dry run: SetDisplayConfig with SDC_APPLY refused"},
        {false, 0x2A0, nullptr},
        {false, 0x460, L"displays: SDC_ALLOW_CHANGES is never used"},
        {false, 0x400, L"displays: SDC_ALLOW_CHANGES is never used"},
        {true, 0x460, L"displays: SDC_ALLOW_CHANGES is never used"},
    };
    for (const Case& c : cases) {
        FakeDisplays fake;
        fake.answers[c.flags] = 42;
        try {
            EXPECT_EQ(fake.Api(c.dryRun).Call({}, {}, c.flags), 42) << c.flags;
            EXPECT_EQ(c.refusal, nullptr) << c.flags;
        } catch (const InvalidOperationError& refused) {
            ASSERT_NE(c.refusal, nullptr) << c.flags;
            EXPECT_EQ(refused.Message(), c.refusal) << c.flags;
            EXPECT_TRUE(fake.sets.empty()) << c.flags;
        }
    }
}

TEST(DisplayConfigApiTests, RecordsOfAnotherStructureSizeOrWithoutAnActivePathAreRefusedBeforeAnyQuery) {
    SavedLayout saved;
    DisplayConfigChanged wide = Entry(saved.paths, saved.modes);
    wide.PathSize = 80;
    DisplayConfigChanged narrow = Entry(saved.paths, saved.modes);
    narrow.ModeSize = 56;
    const DisplayConfigChanged inactive = Entry({saved.paths[2]}, saved.modes);
    const DisplayConfigChanged empty = Entry({}, {});
    struct Case {
        const char* name;
        const DisplayConfigChanged& entry;
        const wchar_t* message;
    } cases[] = {
        {"paths of 80 bytes", wide, L"the saved display record has a different structure size (80/64); it cannot be restored"},
        {"modes of 56 bytes", narrow, L"the saved display record has a different structure size (72/56); it cannot be restored"},
        {"only an inactive path", inactive, L"the saved display record has no active path"},
        {"no path", empty, L"the saved display record has no active path"},
    };
    for (const Case& c : cases) {
        FakeDisplays displays;
        EXPECT_EQ(RestoreError<InvalidOperationError>(displays.Api(), c.entry), c.message) << c.name;
        EXPECT_EQ(displays.sizeQueries, 0) << c.name;
        EXPECT_TRUE(displays.sets.empty()) << c.name;
    }
}

TEST(DisplayConfigApiTests, CorruptRecordsAreRefusedWithTheirSizesComputedIn64Bits) {
    const std::string one(72, '\x01');
    struct Case {
        const char* name;
        std::optional<std::wstring> text;
        std::int32_t count;
        std::int32_t size;
        const wchar_t* message;  // none: decoded
    } cases[] = {
        {"one record", Base64::Encode(one), 1, 72, nullptr},
        {"absent text, no records", std::nullopt, 0, 72, nullptr},
        {"one byte too many", Base64::Encode(one + "x"), 1, 72, L"the saved display record is corrupt: 73 bytes, expected 1 × 72"},
        {"one byte short", Base64::Encode(one.substr(1)), 1, 72, L"the saved display record is corrupt: 71 bytes, expected 1 × 72"},
        {"negative count", L"", -1, 72, L"the saved display record is corrupt: 0 bytes, expected -1 × 72"},
        {"other record size", Base64::Encode(one), 1, 64, L"the saved display record is corrupt: 72 bytes, expected 1 × 64"},
        // 954437177 × 72 = 2^36 + 8: in 32 bits the product would be the 8 bytes given.
        {"a count whose product wraps in 32 bits", Base64::Encode(std::string(8, '\0')), 954437177, 72,
         L"the saved display record is corrupt: 8 bytes, expected 954437177 × 72"},
        {"not Base64", L"AAAA!AAA", 1, 72, L"the saved display record is corrupt: not Base64 text, expected 1 × 72"},
        {"cut Base64", L"AAA", 1, 72, L"the saved display record is corrupt: not Base64 text, expected 1 × 72"},
    };
    for (const Case& c : cases) {
        try {
            const auto records = DisplayConfigApi::FromBytes<DisplayPath>(c.text, c.count, c.size);
            ASSERT_EQ(c.message, nullptr) << c.name;
            ASSERT_EQ(records.size(), static_cast<std::size_t>(c.count)) << c.name;
            for (const auto& record : records) EXPECT_EQ(record.Bytes[71], 1) << c.name;
        } catch (const InvalidOperationError& error) {
            ASSERT_NE(c.message, nullptr) << c.name << ": " << WideToUtf8(error.Message());
            EXPECT_EQ(error.Message(), c.message) << c.name;
        }
    }

    // Through the restore: a record that is not Base64 is refused, never a crash, and nothing is queried.
    FakeDisplays displays;
    SavedLayout saved;
    DisplayConfigChanged entry = Entry(saved.paths, saved.modes);
    entry.Modes = L"not base64";
    EXPECT_EQ(RestoreError<InvalidOperationError>(displays.Api(), entry),
              L"the saved display record is corrupt: not Base64 text, expected 4 × 64");
    entry = Entry(saved.paths, saved.modes);
    entry.PathCount = 954437177;
    EXPECT_NE(RestoreError<InvalidOperationError>(displays.Api(), entry), std::nullopt);
    EXPECT_EQ(displays.sizeQueries, 0);
}

TEST(DisplayConfigApiTests, TheQueryAsksAgainWhileTheLayoutGrowsAndGivesUpAfterTheFourthAttempt) {
    {
        FakeDisplays displays;
        displays.grows = 3;
        const auto [paths, modes] = displays.Api().Query(1);
        EXPECT_EQ(displays.sizeQueries, 4);
        EXPECT_EQ(paths, displays.paths);
        EXPECT_EQ(modes, displays.modes);
    }
    struct Case {
        const char* name;
        int grows;
        long sizesError;
        long queryError;
        std::uint32_t code;
        const wchar_t* context;
        int sizeQueries;
    } cases[] = {
        {"still growing after four", 4, 0, 0, 122, L"QueryDisplayConfig", 4},
        {"another query error is not retried", 0, 0, 87, 87, L"QueryDisplayConfig", 1},
        {"the size query fails", 0, 1610, 0, 1610, L"GetDisplayConfigBufferSizes", 1},
    };
    for (const Case& c : cases) {
        FakeDisplays displays;
        displays.grows = c.grows;
        displays.sizesError = c.sizesError;
        displays.queryError = c.queryError;
        try {
            displays.Api().Query(1);
            ADD_FAILURE() << c.name;
        } catch (const Error& error) {
            EXPECT_EQ(error.Win32Code(), c.code) << c.name;
            EXPECT_EQ(error.Message().substr(0, std::wcslen(c.context) + 1), std::wstring(c.context) + L":") << c.name;
        }
        EXPECT_EQ(displays.sizeQueries, c.sizeQueries) << c.name;
    }
}

TEST(DisplayConfigApiTests, ActiveOnlyKeepsTheActivePathsWithOnlyTheirModesRenumbered) {
    const DisplayModes modes{SourceMode(1, 0, 800, 600, 0, 0), TargetMode(1, 7), SourceMode(1, 2, 1024, 768, 0, 0),
                             SourceMode(1, 3, 640, 480, 0, 0)};
    const DisplayPaths paths{Path({1, 0, 0, 7, 1, false}), Path({1, 3, 3, 8, 0}), Path({1, 3, 3, 9, 9}),
                             Path({1, 2, None, 10, 2})};
    const auto [active, used] = DisplayConfigApi::ActiveOnly(paths, modes);
    // Source then target, each mode added at its first use; none and out-of-range become none.
    EXPECT_EQ(active, (DisplayPaths{Path({1, 3, 0, 8, 1}), Path({1, 3, 0, 9, None}), Path({1, 2, None, 10, 2})}));
    EXPECT_EQ(used, (DisplayModes{modes[3], modes[0], modes[2]}));
}

TEST(DisplayConfigApiTests, AdaptersAreNamedOnceEachInTheOrderMetAndUnnamedOnesLeftOut) {
    FakeDisplays displays;
    displays.names = {{0xA, L"\\\\?\\a"}, {0xC, L"\\\\?\\c"}, {0xD, L""}};
    const DisplayPaths paths{Path({0xA, 0, 0, 1, 0}),
                             Path({0xB, 0, 0, 0xA, 0, true, true, DISPLAYCONFIG_ROTATION_IDENTITY, 0xA})};
    const DisplayModes modes{SourceMode(0xC, 0, 1, 1, 0, 0), SourceMode(0xA, 0, 1, 1, 0, 0), TargetMode(0xD, 0)};
    EXPECT_EQ(displays.Api().AdaptersOf(paths, modes),
              (std::vector<DisplayAdapterRef>{{.Luid = 0xA, .DevicePath = L"\\\\?\\a"},
                                              {.Luid = 0xC, .DevicePath = L"\\\\?\\c"},
                                              {.Luid = 0xD, .DevicePath = L""}}));
}

TEST(DisplayConfigApiTests, AdaptersAreRemappedByDevicePathIgnoringCase) {
    using Saved = std::vector<std::optional<DisplayAdapterRef>>;
    using Current = std::vector<DisplayAdapterRef>;
    using Map = DisplayAdapters::LuidMap;
    struct Case {
        const char* name;
        Saved saved;
        Current current;
        std::set<std::int64_t> needed;
        std::optional<Map> map;
    } cases[] = {
        {"renumbered", {DisplayAdapterRef{1, L"\\\\?\\PCI#A"}}, {{7, L"\\\\?\\pci#a"}}, {1}, Map{{1, 7}}},
        {"the first current adapter of a path wins", {DisplayAdapterRef{1, L"p"}}, {{7, L"P"}, {8, L"p"}}, {1},
         Map{{1, 7}}},
        {"a later saved adapter of the same LUID wins", {DisplayAdapterRef{1, L"p"}, DisplayAdapterRef{1, L"q"}},
         {{7, L"p"}, {8, L"q"}}, {1}, Map{{1, 8}}},
        {"an adapter that is not needed may be gone", {DisplayAdapterRef{1, L"p"}, DisplayAdapterRef{2, L"gone"}},
         {{7, L"p"}}, {1}, Map{{1, 7}}},
        {"a needed adapter is gone", {DisplayAdapterRef{1, L"p"}, DisplayAdapterRef{2, L"gone"}}, {{7, L"p"}}, {1, 2},
         std::nullopt},
        {"a needed adapter was never saved", {DisplayAdapterRef{1, L"p"}}, {{7, L"p"}}, {1, 3}, std::nullopt},
        {"null and blank saved adapters pair with nothing",
         {std::nullopt, DisplayAdapterRef{2, std::nullopt}, DisplayAdapterRef{3, L""}}, {{7, L""}}, {3}, std::nullopt},
        {"nothing needed", {}, {}, {}, Map{}},
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayAdapters::Remap(c.saved, c.current, c.needed), c.map) << c.name;
}

TEST(DisplayConfigApiTests, TheRealCallsAnswerWithTheRecordsWindowsReturned) {
    std::vector<std::wstring> log;
    const DisplayConfigApi api(false, DisplayConfigApi::SetDisplayConfigFn(), [&](std::wstring_view line) {
        log.emplace_back(line);
    });
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    ASSERT_EQ(::GetDisplayConfigBufferSizes(QDC_ALL_PATHS, &pathCount, &modeCount), ERROR_SUCCESS);
    const auto [paths, modes] = api.Query(1);
    EXPECT_EQ(paths.size(), pathCount);
    EXPECT_EQ(modes.size(), modeCount);
    ASSERT_FALSE(paths.empty());
    if (!RunningUnderWine()) return;
    // Wine (under Xvfb): one active path with a connected monitor, and no adapter names.
    EXPECT_TRUE(paths[0].Active());
    EXPECT_TRUE(paths[0].TargetAvailable());
    EXPECT_LT(paths[0].SourceModeIndex(), modes.size());
    EXPECT_TRUE(api.AdaptersOf(paths, modes).empty());
}
