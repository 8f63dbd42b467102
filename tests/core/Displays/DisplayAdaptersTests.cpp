// A saved layout's adapters found again among the present ones by their
// device paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/Displays/DisplayAdapters.h"

using Veltrane::Core::Displays::DisplayAdapters;
using Veltrane::Core::Journal::DisplayAdapterRef;

// Remap builds a map from saved LUIDs to the current LUIDs with the same device path, since an
// adapter's LUID can change between boots. In the first case the paths differ only in letter case,
// so 1 becomes 7.
TEST(DisplayAdaptersTests, AdaptersAreRemappedByDevicePathIgnoringCase) {
    using Saved = std::vector<std::optional<DisplayAdapterRef>>;
    using Current = std::vector<DisplayAdapterRef>;
    using Map = DisplayAdapters::LuidMap;
    struct Case {
        const char* name;
        Saved saved;
        Current current;
        // The saved LUIDs that must be found: {1, 2} with 2 gone yields no map at all, while {1}
        // just leaves 2 out.
        std::set<std::int64_t> needed;
        // No value means failure; an empty map is success with nothing to change. Blank paths
        // don't pair even with each other, so a needed 3 fails although a current adapter also has
        // a blank path.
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
