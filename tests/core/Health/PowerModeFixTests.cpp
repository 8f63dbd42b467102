// The undo of a power mode change through a fake: only a Windows power
// mode, and only while the applied mode is still in force.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/Health/PowerModeFix.h"
#include "core/Health/PowerModes.h"
#include "core/Tweaks/TweakErrors.h"
#include "support/FakeSystemAccess.h"
#include "support/ThrownMessage.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Health;
using namespace Veltrane::Tests;
using Veltrane::Core::Journal::PowerModeSet;
using Veltrane::Core::Tweaks::TweakRecordRefusedException;

// Undo sets PreviousAcMode only if the mode it reads equals AppliedAcMode. A mode that can't be
// read counts as changed, so nothing is set.
TEST(PowerModeFixTests, TheModeFromBeforeComesBackOnlyWhileTheAppliedOneIsInForce) {
    const struct {
        const char* name;
        std::optional<Guid> now;
        bool setBack;
    } cases[] = {
        {"applied mode in force", PowerModes::BestPerformance, true},
        {"changed since", PowerModes::BestEfficiency, false},
        {"unreadable", std::nullopt, false},
    };
    for (const auto& c : cases) {
        FakePowerMode modes;
        modes.Mode = c.now;
        PowerModeFix::Undo(
            PowerModeSet{.PreviousAcMode = PowerModes::Balanced, .AppliedAcMode = PowerModes::BestPerformance}, modes);
        // Sets lists the modes written, so an empty list also rules out a needless write of the
        // mode already in force.
        EXPECT_EQ(modes.Sets, c.setBack ? std::vector<Guid>{PowerModes::Balanced} : std::vector<Guid>{}) << c.name;
    }

    FakePowerMode modes;
    modes.Mode = PowerModes::BestPerformance;
    // Differs from BestPerformance in the last digit alone, which the check must still tell apart.
    const Guid maker = *Guid::ParseHyphenated(L"ded574b5-45a0-4f42-8737-46345c09c239");
    EXPECT_EQ(ThrownMessage<TweakRecordRefusedException>([&] {
                  PowerModeFix::Undo(PowerModeSet{.PreviousAcMode = PowerModes::Balanced, .AppliedAcMode = maker},
                                     modes);
              }),
              L"power mode: not a Windows power mode");
    // Here the applied mode is in force, so without a check on PreviousAcMode the maker's mode
    // would be written; above, the applied mode is the foreign one. Either record throws rather
    // than being passed over in silence.
    EXPECT_EQ(ThrownMessage<TweakRecordRefusedException>([&] {
                  PowerModeFix::Undo(
                      PowerModeSet{.PreviousAcMode = maker, .AppliedAcMode = PowerModes::BestPerformance}, modes);
              }),
              L"power mode: not a Windows power mode");
    EXPECT_TRUE(modes.Sets.empty());
}
