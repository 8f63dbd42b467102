// The undo of game mode's power-plan switch through fakes of the power
// settings and the plan switch, and the Windows system's dry runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/Common/Errors.h"
#include "core/Journal/JournalEntryKinds.h"
#include "native/Game/GameModeActions.h"
#include "native/Game/WindowsGameModeSystem.h"
#include "support/FakeSystemAccess.h"
#include "support/TestSupport.h"
#include "support/ThrownMessage.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Game;
using namespace Veltrane::Tests;
using Veltrane::Core::Journal::PowerSchemeSwitched;

namespace {

// Checks when undoing a power plan switch puts the old plan back, leaves things alone or fails.
// The first two tests set the active plan on the power fake and the existing plans on the system
// fake, call UndoScheme with the shared journal entry, then read the recorded switches or the
// thrown message. The last test uses the Windows system in place of the fake, as a dry run that
// only logs, and checks which environment settings turn the dry run on.
const Guid Balanced = *Guid::ParseHyphenated(L"381b4222-f694-41f0-9685-ff5bb260df2e");
const Guid High = *Guid::ParseHyphenated(L"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");

class FakeGameModeSystem final : public IGameModeSystem {
public:
    std::vector<Guid> Existing;
    bool Switches = true;
    std::vector<Guid> Switched;

    bool SchemeExists(const Guid& scheme) override {
        return std::find(Existing.begin(), Existing.end(), scheme) != Existing.end();
    }
    // The request is recorded even when Switches is false, so an entry in Switched means a switch
    // was asked for, not that it worked. The active plan in FakePower is not changed either; tests
    // set that themselves.
    bool SetActiveScheme(const Guid& scheme) override {
        Switched.push_back(scheme);
        return Switches;
    }
};

const PowerSchemeSwitched Entry{.Before = Balanced, .Set = High, .Id = Guid::New()};

}  // namespace

TEST(GameModeActionsTests, ThePlanFromBeforeComesBackOnlyWhileGameModesPlanIsActive) {
    FakePower power;
    FakeGameModeSystem system;
    system.Existing = {Balanced, High};

    power.Active = High;
    GameModeActions::UndoScheme(Entry, system, &power);
    EXPECT_EQ(system.Switched, std::vector<Guid>{Balanced});

    // Switched by someone since: the newer plan stays and the entry counts as undone.
    system.Switched.clear();
    // A fresh Guid is neither Balanced nor High. Both plans still exist and switching would work,
    // so the changed active plan alone explains why nothing is switched.
    power.Active = Guid::New();
    GameModeActions::UndoScheme(Entry, system, &power);
    EXPECT_TRUE(system.Switched.empty());
}

TEST(GameModeActionsTests, APlanThatCannotBePutBackOrAnUnreadableActivePlanKeepsTheEntry) {
    FakePower power;
    FakeGameModeSystem system;
    power.Active = High;
    system.Existing = {High};  // the plan from before is gone
    EXPECT_EQ(ThrownMessage<InvalidOperationError>([&] { GameModeActions::UndoScheme(Entry, system, &power); }),
              L"The power plan could not be put back");
    // The missing plan is noticed before any switch is asked for.
    EXPECT_TRUE(system.Switched.empty());

    system.Existing = {Balanced, High};
    // Now the plan exists but the switch itself reports false, which has to end in the same error
    // as a missing plan.
    system.Switches = false;
    EXPECT_EQ(ThrownMessage<InvalidOperationError>([&] { GameModeActions::UndoScheme(Entry, system, &power); }),
              L"The power plan could not be put back");

    // A platform that cannot tell the active plan proves nothing: the entry stays.
    system.Switches = true;
    system.Switched.clear();
    power.Active.reset();
    EXPECT_EQ(ThrownMessage<InvalidOperationError>([&] { GameModeActions::UndoScheme(Entry, system, &power); }),
              L"The power plan could not be put back: the active power plan cannot be read");
    EXPECT_TRUE(system.Switched.empty());
}

TEST(GameModeActionsTests, TheWindowsSystemReadsPlansThroughThePowerAccessAndRunsDryInTestAndSandboxRuns) {
    FakePower power;
    power.Active = High;
    // This reading is what makes Balanced exist for the Windows system. High has none, so
    // SchemeExists denies it below although it is the active plan.
    power.Readings[{Balanced, WindowsGameModeSystem::ProcessorSubgroup, WindowsGameModeSystem::MaxProcessorState}] = {
        100, 100};
    std::vector<std::wstring> log;
    WindowsGameModeSystem dry([&](std::wstring_view line) { log.emplace_back(line); }, true, &power);
    EXPECT_TRUE(dry.SchemeExists(Balanced));
    EXPECT_FALSE(dry.SchemeExists(High));
    // The undo runs its whole course: High is active, Balanced exists, and the dry switch must
    // report success, or UndoScheme would throw here.
    GameModeActions::UndoScheme(Entry, dry, &power);
    EXPECT_EQ(log, std::vector<std::wstring>{L"game mode: power plan switch (dry run)"});
    EXPECT_EQ(power.Active, High);  // only logged

    const struct {
        const char* name;
        std::optional<std::wstring> dryPower, dataDir;
        bool dry;
    } cases[] = {
        {"QVRN_DRY_POWER=1", L"1", std::nullopt, true},
        {"a sandbox's data folder", std::nullopt, L"C:\\sb\\data", true},
        {"QVRN_DRY_POWER=true only", L"true", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Both variables are set for each case, so a value left in the surrounding environment
        // cannot decide the result.
        ScopedEnvironment dryPower(L"QVRN_DRY_POWER", c.dryPower);
        ScopedEnvironment dataDir(L"QVRN_DATA_DIR", c.dataDir);
        std::vector<std::wstring> lines;
        const auto system = GameModeActions::RealSystem([&](std::wstring_view line) { lines.emplace_back(line); });
        // The cast is unchecked and relies on RealSystem returning a WindowsGameModeSystem.
        EXPECT_EQ(static_cast<WindowsGameModeSystem&>(*system).Dry(), c.dry) << c.name;
        // Only dry systems are asked to switch. In the last case the call would go to the
        // machine's real power plan.
        if (c.dry) {
            EXPECT_TRUE(system->SetActiveScheme(Balanced)) << c.name;
            EXPECT_EQ(lines, std::vector<std::wstring>{L"game mode: power plan switch (dry run)"}) << c.name;
        }
    }
    EXPECT_FALSE(GameModeActions::ProcessArguments().empty());
}
