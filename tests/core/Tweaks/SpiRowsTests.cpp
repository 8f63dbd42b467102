// The system-parameter rows and their undo through a fake: only a row's set
// action, and only while the parameter holds the applied state.
#include <gtest/gtest.h>

#include "core/Tweaks/SpiRows.h"
#include "core/Tweaks/TweakErrors.h"
#include "support/FakeSystemAccess.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tweaks;
using namespace Veltrane::Tests;

// Checks the table that ties a tweak id to a pair of system-parameter actions, and the undo that
// sets a parameter back from a record. Undo compares the current state, read through the fake,
// with the applied one and sets the previous one only on a match, so a change made since then
// survives. A set action outside the table is refused with an exception.
TEST(SpiRowsTests, TheFourParametersByTweakId) {
    EXPECT_EQ(SpiRows::For(L"EK.anim"), (SpiSpec{0x1042, 0x1043, 1, 0}));
    EXPECT_EQ(SpiRows::For(L"ER.underline"), (SpiSpec{0x100A, 0x100B, 1, 0}));
    EXPECT_EQ(SpiRows::For(L"ST.hover"), (SpiSpec{0x1000, 0x1001, 1, 0}));
    EXPECT_EQ(SpiRows::For(L"EK.shadows"), (SpiSpec{0x1024, 0x1025, 1, 0}));
    // Ids are matched with their letter case, unlike registry paths.
    EXPECT_EQ(SpiRows::For(L"ek.anim"), std::nullopt);
    EXPECT_EQ(SpiRows::All().size(), 4u);
    EXPECT_TRUE(SpiRows::IsGetAction(0x1024));
    EXPECT_FALSE(SpiRows::IsGetAction(0x1025));
    EXPECT_TRUE(SpiRows::IsSetAction(0x1025));
    // The actions print in decimal: 0x1042 is 4162.
    EXPECT_EQ(SpiSpec(0x1042, 0x1043, 1, 0).ToString(), L"SpiSpec { Get = 4162, Set = 4163, On = 1, Off = 0 }");
}

TEST(SpiRowsTests, TheParameterGoesBackOnlyWhileItHoldsTheAppliedState) {
    const struct {
        const char* name;
        std::optional<bool> now;
        std::uint32_t previous, applied;
        std::vector<std::pair<std::uint32_t, bool>> sets;
    } cases[] = {
        {"applied off, was on", false, 1, 0, {{0x1025, true}}},
        {"applied on, was off", true, 0, 1, {{0x1025, false}}},
        {"already back in the state from before", true, 1, 0, {}},
        {"unreadable", std::nullopt, 1, 0, {}},
        {"an applied value other than 0 or 1 never matches", true, 0, 2, {}},
    };
    for (const auto& c : cases) {
        FakeSpi spi;
        // A state left out of the map is how a row makes the parameter unreadable.
        if (c.now) spi.States[0x1024] = *c.now;
        SpiRows::Undo(
            SpiSet{.TweakId = L"EK.shadows", .SetAction = 0x1025, .Previous = c.previous, .Applied = c.applied}, spi);
        EXPECT_EQ(spi.Sets, c.sets) << c.name;
    }
    FakeSpi spi;
    // The matching get action has a state in the fake, so the refusal below can't be put down to a
    // failed read. 0x2001 is the 8193 in the message.
    spi.States[0x2000] = true;
    try {
        SpiRows::Undo(SpiSet{.SetAction = 0x2001, .Previous = 1, .Applied = 0}, spi);
        ADD_FAILURE() << "not refused";
    } catch (const TweakRecordRefusedException& e) {
        EXPECT_EQ(e.Message(), L"SystemParametersInfo: not one of our actions: 8193");
    }
    // A get action is no set action.
    EXPECT_THROW(SpiRows::Undo(SpiSet{.SetAction = 0x1024, .Previous = 1, .Applied = 0}, spi),
                 TweakRecordRefusedException);
    EXPECT_TRUE(spi.Sets.empty());
}
