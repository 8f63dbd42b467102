/*
 * Checks the settings record through its public members: defaults, values computed from other
 * values, copies with one change, equality, hashing and the text form, together with the ordered
 * text map. The With calls return a changed record and leave their source alone, so the tests
 * chain them on temporaries and share no state. Lists take part in equality by pointer, which
 * decides what several of the expectations can say.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "core/Common/Utf.h"
#include "core/Settings/ShellSettings.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Settings;

TEST(ShellSettingsTests, DefaultRecordAndComputedMembers) {
    const ShellSettings s;
    EXPECT_EQ(s.Palette(), Palette::PaletteMode::Uyum);
    EXPECT_EQ(s.Grouping(), Shell::GroupingMode::Always);
    EXPECT_EQ(s.MotionMode(), Animation::MotionMode::Full);
    EXPECT_FALSE(s.NotificationsOptIn());
    EXPECT_EQ(s.RoomsHue(), 0);
    EXPECT_EQ(s.Language(), std::nullopt);
    EXPECT_EQ(s.HintsSeen(), nullptr);
    EXPECT_EQ(s.EdgeHandles(), nullptr);
    // Nothing was set in this record, so these ten members show that an unset value counts as on.
    for (bool on : {s.QuickLookOn(), s.ShelfOn(), s.IslandOn(), s.HintsOn(), s.WinHoldSheetOn(), s.IslandPeeksOn(),
                    s.ClipboardHistoryOn(), s.BrightnessKeysOn(), s.OcrCopyAtOnceOn(), s.OcrKeepLineBreaksOn()}) {
        EXPECT_TRUE(on);
    }
    EXPECT_FALSE(s.RoomsOff());
    EXPECT_TRUE(s.RoomsEchoCancel());
}

TEST(ShellSettingsTests, ComputedMembersFollowTheirSources) {
    const ShellSettings s;
    // RoomsOff is the opposite of the enabled value, and unset counts as enabled: only an explicit
    // false turns it to true.
    EXPECT_FALSE(s.WithRoomsEnabled(true).RoomsOff());
    EXPECT_TRUE(s.WithRoomsEnabled(false).RoomsOff());
    EXPECT_FALSE(s.WithQuickLook(false).QuickLookOn());
    EXPECT_TRUE(s.WithQuickLook(true).QuickLookOn());
    // Echo cancelling is on by default and goes off once a headset is set.
    EXPECT_FALSE(s.WithRoomsHeadset(true).RoomsEchoCancel());
    EXPECT_FALSE(s.WithOcrKeepLineBreaks(false).OcrKeepLineBreaksOn());
    EXPECT_FALSE(s.WithShelf(false).ShelfOn());
}

TEST(ShellSettingsTests, CopyWithChangesLeavesTheSourceAlone) {
    const ShellSettings source = ShellSettings({.KeepTaskbar = true, .HintsSeen = MakeTextList({L"a"})});
    const ShellSettings copy = source.WithLanguage(L"en");
    EXPECT_EQ(source.Language(), std::nullopt);
    EXPECT_EQ(copy.Language(), L"en");
    EXPECT_NE(copy, source);
    // Clearing the language restores equality only because the copy holds the same HintsSeen
    // pointer; a deep copy of the list would make the two records differ.
    EXPECT_EQ(copy.WithLanguage(std::nullopt), source) << "lists are shared by the copy";
    EXPECT_EQ(copy.HintsSeen(), source.HintsSeen());
    EXPECT_TRUE(copy.KeepTaskbar());
}

TEST(ShellSettingsTests, EqualityComparesListsAndMapsByIdentity) {
    const ShellSettings a = ShellSettings().WithHintsSeen(MakeTextList({L"x"}));
    const ShellSettings b = ShellSettings().WithHintsSeen(MakeTextList({L"x"}));
    // The two lists hold the same text but were made separately, so their pointers differ and so
    // do the records.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, ShellSettings(a.AllValues()));
    EXPECT_EQ(ShellSettings().WithLanguage(L"tr"), ShellSettings().WithLanguage(L"tr")) << "texts by value";
    EXPECT_NE(ShellSettings().WithQuickLook(false), ShellSettings()) << "set false is not unset";
    // Equal records must hash alike, or the set lookup below could miss a record it holds.
    EXPECT_EQ(std::hash<ShellSettings>{}(ShellSettings().WithLanguage(L"tr")),
              std::hash<ShellSettings>{}(ShellSettings().WithLanguage(L"tr")));
    std::unordered_set<ShellSettings> set{ShellSettings(), ShellSettings().WithTourDone(true)};
    EXPECT_EQ(set.count(ShellSettings()), 1u);
}

TEST(ShellSettingsTests, MapsKeepTheFirstKeyInItsPlace) {
    TextMap map;
    map.Set(L"Win+A", L"x");
    map.Set(L"k", L"1");
    // Keys match without regard to case. This call replaces "x" with "y" but keeps the first
    // spelling and position, so the size stays 2.
    map.Set(L"win+a", L"y");
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, L"Win+A");
    EXPECT_EQ(map.begin()->second, L"y");
    EXPECT_EQ(*map.Find(L"WIN+A"), L"y");
    EXPECT_EQ(map.Find(L"\u0131"), nullptr);
}

TEST(ShellSettingsTests, TextFormNamesEveryMember) {
    // The value 7 has no name in the enum and is printed as a number. Unset members and the empty
    // list entry are printed as nothing, giving "QuickLook = ," and "[a, , b]".
    const ShellSettings s = ShellSettings({.Palette = Palette::PaletteMode::Sabit,
                                           .EdgeHandles = MakeFloatMap({{L"left", 0.1f}}),
                                           .HintsSeen = MakeTextList({L"a", std::nullopt, L"b"}),
                                           .Language = L"tr",
                                           .MotionMode = static_cast<Animation::MotionMode>(7)});
    const std::wstring text = s.ToString();
    for (const wchar_t* part : {L"ShellSettings { Palette = Sabit, NotificationsOptIn = False,",
                                L"EdgeHandles = { left = 0.1 },", L"QuickLook = ,", L"HintsSeen = [a, , b],",
                                L"Language = tr,", L"MotionMode = 7,", L"RoomsShareAudio = ,",
                                L"RoomsEchoCancel = True,", L"QuickLookOn = True }"}) {
        EXPECT_NE(text.find(part), std::wstring::npos) << WideToUtf8(part) << "\n in " << WideToUtf8(text);
    }
}
