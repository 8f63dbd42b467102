// When power actions run dry: test switches, the dry-power variable and a
// data folder override, as one table.
#include <gtest/gtest.h>

#include <map>

#include "core/Common/Utf.h"
#include "native/Shell/PowerActions.h"

using namespace Veltrane::Native::Shell;

// The arguments and the variable lookup are both passed in, so no row depends on the real command
// line or environment of the test process.
TEST(PowerActionsTests, MustBeDryFollowsArgumentsAndEnvironment) {
    using Variables = std::map<std::wstring, std::wstring>;
    // The rows fix how exact a match must be. The switch is compared without regard to case but as
    // a whole argument, so --test-hooks=1 does not count. QVRN_DRY_POWER counts only as exactly
    // "1".
    const struct {
        const char* name;
        std::vector<std::wstring> arguments;
        Variables variables;
        bool dry;
    } cases[] = {
        {"nothing set", {L"C:\\x\\KestrinSetup.exe"}, {}, false},
        {"test hooks in capitals", {L"C:\\x\\KestrinSetup.exe", L"--TEST-HOOKS"}, {}, true},
        {"test hooks as a value part", {L"C:\\x\\KestrinSetup.exe", L"--test-hooks=1"}, {}, false},
        {"dry power 1", {L"a.exe"}, {{L"QVRN_DRY_POWER", L"1"}}, true},
        {"dry power true", {L"a.exe"}, {{L"QVRN_DRY_POWER", L"true"}}, false},
        {"dry power 1 with a blank", {L"a.exe"}, {{L"QVRN_DRY_POWER", L" 1"}}, false},
        {"data folder override", {L"a.exe"}, {{L"QVRN_DATA_DIR", L"C:\\sb\\data"}}, true},
        {"empty data folder override", {L"a.exe"}, {{L"QVRN_DATA_DIR", L""}}, false},
        {"no arguments at all", {}, {}, false},
    };
    for (const auto& c : cases) {
        // An unset variable comes back as nullopt and a set but empty one as an empty string; the
        // row with the empty data folder needs that difference.
        const auto lookup = [&](std::wstring_view name) -> std::optional<std::wstring> {
            const auto found = c.variables.find(std::wstring(name));
            if (found == c.variables.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(PowerActions::MustBeDry(c.arguments, lookup), c.dry) << c.name;
    }
}
