// The display layout undo through a fake display configuration (Wine reports
// one active path, cannot name adapters and accepts every SetDisplayConfig;
// DisplayFakes.h).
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
#include "native/Displays/DisplayConfigApi.h"
#include "native/Displays/DisplayFakes.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Displays;
using namespace Veltrane::Tests;
using namespace Veltrane::Tests::DisplayFakes;

namespace {

// The id as the log lines spell it. Entry gives each record a new random Guid, so expected log
// text has to be built from the entry itself.
std::wstring Id(const DisplayConfigChanged& entry) { return entry.Id.ToHyphenated(); }

// Runs the restore; the message of the error it threw, none when it returned.
template <class E = Error>
std::optional<std::wstring> RestoreError(const DisplayConfigApi& api, const DisplayConfigChanged& entry) {
    // Only an error of type E is turned into text; anything else leaves the helper and fails the
    // test. Naming a narrower E, such as InvalidOperationError, therefore checks the error's type
    // as well as its message.
    try {
        api.Restore(entry);
        return std::nullopt;
    } catch (const E& error) {
        return error.Message();
    }
}

}  // namespace

// Covers the plain undo. The saved records carry OldLuid, the fake reports the adapter under
// NewLuid, and the device path is the only link between the two. The fake spells that path partly
// in lower case and the entry in upper case, so the match has to ignore case.
TEST(DisplayConfigApiTests, ALayoutWhoseAdapterWasRenumberedIsValidatedThenAppliedOnTheNewLuids) {
    FakeDisplays displays;
    SavedLayout saved;
    const DisplayConfigChanged entry = Entry(saved.paths, saved.modes);
    // Api() builds a new object on every call, but its callbacks write into displays. The counts,
    // sets and log lines therefore add up over several calls, and displays must outlive the
    // object.
    displays.Api().Restore(entry);

    EXPECT_EQ(displays.queryFlags, std::vector<std::uint32_t>{1}) << "QDC_ALL_PATHS";
    // 0x60 is validate (0x40) plus supplied records (0x20). 0x2A0 is apply (0x80) plus supplied
    // records (0x20) plus save to the database (0x200). The order matters: the apply may only
    // follow a validation that passed.
    ASSERT_EQ(displays.SetFlags(), (std::vector<std::uint32_t>{0x60, 0x2A0}));
    for (const auto& set : displays.sets) {
        // The inactive saved path is left out; every other byte of the records is as saved.
        EXPECT_EQ(set.paths, ExpectedPaths());
        // All four saved modes belong to the two active paths and already stand in order of use,
        // so their indexes 0 to 3 stay the same and only the LUIDs differ.
        EXPECT_EQ(set.modes, ExpectedModes());
    }
    EXPECT_EQ(displays.Log(), L"displays: restored the layout of " + Id(entry) + L"\n");
}

// Runs two reasons for missing hardware against four states of the entry. Restore throws only for
// an unconfirmed topology change, which tells the caller to keep the record; in the other three
// states it returns normally and only the log line says why nothing was done.
TEST(DisplayConfigApiTests, AMissingMonitorOrAdapterSkipsKeepsOrDropsTheEntryAsItWasConfirmed) {
    SavedLayout saved;
    // The third monitor was on when the layout was saved; it is unplugged now.
    DisplayPaths withThird = saved.paths;
    // Makes the third path active, with source mode 4 and target mode 5. Those are the places the
    // two modes pushed below take after the four saved ones, so the order of the pushes matters.
    // Target 0x103 is the 259 in the expected messages.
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
            // True when Restore must throw, so that the entry is kept for a later try.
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
            // The LUID still exists but now carries another device path, so the saved path finds
            // no match. A lookup by LUID alone would miss this case.
            if (!reason.thirdMonitor) displays.names = {{NewLuid, L"\\\\?\\PCI#VEN_1002&DEV_744C#other"}};
            const DisplayConfigChanged entry = reason.thirdMonitor
                                                   ? Entry(withThird, thirdModes, o.confirmed, o.topology)
                                                   : Entry(saved.paths, saved.modes, o.confirmed, o.topology);
            const std::string name = std::string(reason.name) + ", " + o.name;
            const auto error = RestoreError(displays.Api(), entry);
            if (o.stays) {
                ASSERT_TRUE(error.has_value()) << name;
                // The thrown text ends with the same reason that the log line carries.
                EXPECT_EQ(*error, std::wstring(L"The old display layout cannot be restored right now: ") + reason.text)
                    << name;
                // RestoreError above catches any Error, so a second restore checks the exact type.
                // It also writes to the same log, which is why only the first line is looked at
                // below.
                EXPECT_THROW(displays.Api().Restore(entry), DisplayHardwareMissingException) << name;
            } else {
                EXPECT_EQ(error, std::nullopt) << name;
            }
            // Not even a validation is sent: the missing hardware is found from the query alone.
            EXPECT_TRUE(displays.sets.empty()) << name << ": nothing is forced";
            ASSERT_FALSE(displays.log.empty()) << name;
            const std::wstring& line = displays.log.front();
            EXPECT_NE(line.find(Id(entry) + o.log), std::wstring::npos) << name << ": " << WideToUtf8(line);
            EXPECT_NE(line.find(reason.text), std::wstring::npos) << name << ": " << WideToUtf8(line);
        }
    }

    // The lines whole, once each.
    FakeDisplays displays;
    // Three entries with the same records but different flags go through one fake, so the log must
    // hold exactly three lines in the order of the calls.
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

// A restore that finds its layout already active must send nothing. The cases after it change one
// property at a time to show what counts as a difference.
TEST(DisplayConfigApiTests, ALayoutAlreadyInPlaceIsNotAppliedAgain) {
    FakeDisplays displays;
    SavedLayout saved;
    // Both monitors are on as saved (on the new LUID), modes in another order.
    displays.paths = {Path({NewLuid, 0, None, 0x103, None, false, false}), Path({NewLuid, 1, 0, 0x102, 1}),
                      Path({NewLuid, 0, 2, 0x101, 3})};
    // The second monitor's modes now stand at 0 and 1 and the first one's at 2 and 3, and the
    // paths are in another order too. The layouts are equal only when each mode is looked up
    // through its path's index; comparing the lists place by place would see a change.
    displays.modes = {SourceMode(NewLuid, 1, 1920, 1080, 2560, 180), TargetMode(NewLuid, 0x102),
                      SourceMode(NewLuid, 0, 2560, 1440, 0, 0), TargetMode(NewLuid, 0x101)};
    const DisplayConfigChanged entry = Entry(saved.paths, saved.modes);
    displays.Api().Restore(entry);
    EXPECT_TRUE(displays.sets.empty());
    EXPECT_EQ(displays.Log(), L"displays: the layout of " + Id(entry) + L" is already in place; nothing applied\n");

    // Moved by one pixel, or turned: not the same layout.
    displays.modes[0] = SourceMode(NewLuid, 1, 1920, 1080, 2560, 181);
    // A difference of one pixel, y 181 instead of 180, is enough to send the validate and apply
    // pair.
    displays.Api().Restore(entry);
    EXPECT_EQ(displays.SetFlags(), (std::vector<std::uint32_t>{0x60, 0x2A0}));
    // Sets pile up over calls, so they are cleared to let the next check see only its own pair.
    displays.sets.clear();
    // Puts the position back first, so that the rotation set next is the only difference left.
    displays.modes[0] = SourceMode(NewLuid, 1, 1920, 1080, 2560, 180);
    displays.paths[1] = Path({NewLuid, 1, 0, 0x102, 1, true, true, DISPLAYCONFIG_ROTATION_ROTATE90});
    displays.Api().Restore(entry);
    EXPECT_EQ(displays.SetFlags(), (std::vector<std::uint32_t>{0x60, 0x2A0}));
}

// The entry was saved with the first monitor alone, and both are on now. Only when the change was
// neither confirmed nor a topology change does Restore ask Windows for its own stored layout;
// otherwise the saved records are applied and the second monitor goes off again.
TEST(DisplayConfigApiTests, AMonitorConnectedSinceAnUnconfirmedChangeBringsBackWindowsOwnLayout) {
    SavedLayout saved;
    struct Case {
        const char* name;
        bool confirmed;
        bool topology;
        // 0x4F and 0x8F are validate (0x40) and apply (0x80), each with the four database topology
        // bits 0x0F. They take the place of the supplied-records pair 0x60 and 0x2A0.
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
                // With the database flags Windows picks the layout itself, so both calls must go
                // out with empty lists.
                EXPECT_TRUE(set.paths.empty() && set.modes.empty()) << c.name << ": no records";
            }
            EXPECT_EQ(displays.Log(), L"displays: a monitor was connected since " + Id(entry) +
                                          L"; Windows' saved layout for these monitors is back (nothing saved)\n");
        } else {
            ASSERT_FALSE(displays.sets.empty()) << c.name;
            // The last set is the apply. It holds one path, the first monitor on the new LUID with
            // mode indexes 0 and 1.
            EXPECT_EQ(displays.sets.back().paths, DisplayPaths{ExpectedPaths()[0]}) << c.name;
        }
    }
}

// Makes each of the four SetDisplayConfig calls fail in turn. The made list shows where the
// restore stopped: a failed validation leaves one call, a failed apply leaves two.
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
        // The fake answers by flags, so only the call under test fails and the others return 0.
        displays.answers[c.failing] = c.code;
        DisplayConfigChanged entry = Entry(saved.paths, saved.modes);
        if (c.fromDatabase) {
            displays.BothOn();
            // Both monitors on and an unconfirmed entry for one monitor lead to the database
            // calls; without both changes the restore would send the supplied records.
            entry = saved.Alone(false, false);
        }
        try {
            displays.Api().Restore(entry);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.Win32Code(), static_cast<std::uint32_t>(c.code)) << c.name;
            // Only the start is compared, so the message may go on after the error code.
            EXPECT_EQ(error.Message().substr(0, c.message.size()), c.message) << c.name << ": "
                                                                               << WideToUtf8(error.Message());
        }
        EXPECT_EQ(displays.SetFlags(), c.made) << c.name;
        // A restore that fails here must not leave a line that claims a result; the error alone
        // reports it.
        EXPECT_TRUE(displays.log.empty()) << c.name;
    }
}

// Checks the guard in front of the setter, first through a whole restore and then through Call
// with bare flags.
TEST(DisplayConfigApiTests, ADryRunValidatesButNeverAppliesAndAllowChangesIsNeverSent) {
    FakeDisplays displays;
    SavedLayout saved;
    const auto error = RestoreError<InvalidOperationError>(displays.Api(true), Entry(saved.paths, saved.modes));
    EXPECT_EQ(error, L"displays: dry run: SetDisplayConfig with SDC_APPLY refused");
    // The validation reached the setter; the apply was refused before the fake could record it.
    EXPECT_EQ(displays.SetFlags(), std::vector<std::uint32_t>{0x60});

    struct Case {
        bool dryRun;
        std::uint32_t flags;
        // The apply bit 0x80 is refused in a dry run only: 0x8F and 0x2A0 contain it, 0x4F does
        // not. The bit 0x400 is refused in both modes, and 0x460 is 0x400 plus the otherwise
        // allowed 0x60.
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
        // 42 differs from the fake's default answer 0, so getting it back shows that Call reached
        // the setter and passed its result on unchanged.
        fake.answers[c.flags] = 42;
        try {
            EXPECT_EQ(fake.Api(c.dryRun).Call({}, {}, c.flags), 42) << c.flags;
            EXPECT_EQ(c.refusal, nullptr) << c.flags;
        } catch (const InvalidOperationError& refused) {
            ASSERT_NE(c.refusal, nullptr) << c.flags;
            EXPECT_EQ(refused.Message(), c.refusal) << c.flags;
            // The refusal has to come before the setter is called, not after.
            EXPECT_TRUE(fake.sets.empty()) << c.flags;
        }
    }
}

// The stored sizes must be 72 for a path and 64 for a mode. Records of another size cannot be read
// field by field, and a layout without an active path has nothing to restore.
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
        // A reference, so the entries above must stay alive as long as the table.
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
        // The size query is the first call of a query, so a count of 0 shows that the record was
        // refused before the display system was asked anything.
        EXPECT_EQ(displays.sizeQueries, 0) << c.name;
        EXPECT_TRUE(displays.sets.empty()) << c.name;
    }
}

// The decoded length must equal count × size exactly. Too long, too short, a negative count and
// text that does not decode are all refused, while absent text with a count of 0 gives an empty
// list.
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
            // Byte 71 is the last of a 72-byte record, so this shows that the whole record was
            // copied.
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
    // The expected size in the message comes from the entry: four saved modes of 64 bytes each.
    EXPECT_EQ(RestoreError<InvalidOperationError>(displays.Api(), entry),
              L"the saved display record is corrupt: not Base64 text, expected 4 × 64");
    entry = Entry(saved.paths, saved.modes);
    // The text still holds three paths, 3 × 72 = 216 bytes, so the huge count must be refused
    // before anything is sized by it.
    entry.PathCount = 954437177;
    EXPECT_NE(RestoreError<InvalidOperationError>(displays.Api(), entry), std::nullopt);
    EXPECT_EQ(displays.sizeQueries, 0);
}

// A monitor can appear between the size query and the data query, which then answers 122, buffer
// too small. The sizes must be asked for again each time, up to four attempts in all.
TEST(DisplayConfigApiTests, TheQueryAsksAgainWhileTheLayoutGrowsAndGivesUpAfterTheFourthAttempt) {
    {
        FakeDisplays displays;
        // Each of the first three attempts is told one path too few and gets 122, which lowers
        // grows by one. The fourth finds it at 0, gets the right size and succeeds, hence four
        // size queries.
        displays.grows = 3;
        const auto [paths, modes] = displays.Api().Query(1);
        EXPECT_EQ(displays.sizeQueries, 4);
        EXPECT_EQ(paths, displays.paths);
        EXPECT_EQ(modes, displays.modes);
    }
    struct Case {
        const char* name;
        // One more than above: the fourth attempt fails too, and its error 122 reaches the caller.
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
            // The message must start with the name of the failing call and a colon; the extra
            // character in the length is that colon.
            EXPECT_EQ(error.Message().substr(0, std::wcslen(c.context) + 1), std::wstring(c.context) + L":") << c.name;
        }
        EXPECT_EQ(displays.sizeQueries, c.sizeQueries) << c.name;
    }
}

// Traces the renumbering. The first active path uses modes 3 and 0, which become 0 and 1. The
// second shares mode 3, so it gets 0 again, and its index 9 lies outside the four modes. The third
// has no source mode, and its mode 2 becomes 2. Mode 1 is used only by the inactive path and is
// dropped.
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

// The paths are walked before the modes, and the target's adapter counts as well as the source's.
// 0xA is met three times but listed once, 0xC and 0xD come from the modes alone, and 0xB has no
// entry in names, so its lookup fails with 50 and it is left out.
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

// Runs the queries against the real system. It calls neither Restore nor Call, so the layout of
// the machine running the test is not changed.
TEST(DisplayConfigApiTests, TheRealCallsAnswerWithTheRecordsWindowsReturned) {
    std::vector<std::wstring> log;
    const DisplayConfigApi api(false, DisplayConfigApi::SetDisplayConfigFn(), [&](std::wstring_view line) {
        log.emplace_back(line);
    });
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    // Asks Windows directly for the counts, as an independent measure for what Query returns. Flag
    // 1 below is the same QDC_ALL_PATHS, so the two results can be compared.
    ASSERT_EQ(::GetDisplayConfigBufferSizes(QDC_ALL_PATHS, &pathCount, &modeCount), ERROR_SUCCESS);
    const auto [paths, modes] = api.Query(1);
    EXPECT_EQ(paths.size(), pathCount);
    EXPECT_EQ(modes.size(), modeCount);
    ASSERT_FALSE(paths.empty());
    // The checks that follow hold for Wine's fixed answers; on real Windows they would depend on
    // the monitors and drivers of the machine.
    if (!RunningUnderWine()) return;
    // Wine (under Xvfb): one active path with a connected monitor, and no adapter names.
    EXPECT_TRUE(paths[0].Active());
    EXPECT_TRUE(paths[0].TargetAvailable());
    // Also shows that the path has a source mode at all, since the value for none, 0xFFFFFFFF,
    // would not be below the count.
    EXPECT_LT(paths[0].SourceModeIndex(), modes.size());
    // Adapters whose name lookup fails are left out without an error, so the list is empty here.
    EXPECT_TRUE(api.AdaptersOf(paths, modes).empty());
}
