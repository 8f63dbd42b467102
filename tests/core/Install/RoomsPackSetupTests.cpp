// The setup's voice rooms rules: when the first page offers the pack, what
// each combination of pins, pack on disk, run kind, options, answer and saved
// choices decides, and the line that tells it.
#include <gtest/gtest.h>

#include "core/Common/Utf.h"
#include "core/Install/RoomsPackSetup.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;

namespace {

// The defaults describe a setup with pins, no pack on disk and nothing saved, which decides
// Download, so a case names just what differs. An empty zip means no local archive was given, and
// an empty answer means the page gave none, which is not the same as an answer of false.
struct Inputs {
    bool pins = true;
    bool installed = false;
    bool sandbox = false;
    bool noRooms = false;
    std::optional<std::wstring> zip;
    std::optional<bool> answer;
    bool roomsOff = false;
    bool skippedBefore = false;
};

// Keeps the argument order in one place. Decide takes four bools in a row and two more at the end,
// so two of them swapped would still compile and change the meaning of the cases.
RoomsPackDecision DecideFor(const Inputs& in) {
    return RoomsPackSetup::Decide(in.pins, in.installed, in.sandbox, in.noRooms, in.zip, in.answer, in.roomsOff,
                                  in.skippedBefore);
}

// The last member is the choice to save for later setups: true remembers the skip, false clears
// it, and empty leaves what was saved alone. With no record given, the expectation is that nothing
// is saved.
RoomsPackDecision Skip(RoomsPackSkip why, std::optional<bool> record = std::nullopt) {
    return {RoomsPackStep::Skip, why, std::nullopt, record};
}

}  // namespace

TEST(RoomsPackSetupTests, OfferedOnlyWithPinsAndNoPackAndOutsideASandboxUnlessImporting) {
    const std::optional<std::wstring> zip = L"C:\\packs\\rooms.zip";
    EXPECT_TRUE(RoomsPackSetup::Offered(true, false, false, std::nullopt));
    EXPECT_TRUE(RoomsPackSetup::Offered(true, false, false, zip));
    // An import reads a local file, so a sandbox may offer it. The same call without the zip, on
    // the next line, is refused.
    EXPECT_TRUE(RoomsPackSetup::Offered(true, false, true, zip));
    EXPECT_FALSE(RoomsPackSetup::Offered(true, false, true, std::nullopt)) << "a sandbox never downloads";
    EXPECT_FALSE(RoomsPackSetup::Offered(true, true, false, std::nullopt)) << "an installed pack is not offered again";
    // Missing pins rule the pack out even when an archive is at hand.
    EXPECT_FALSE(RoomsPackSetup::Offered(false, false, false, zip));
}

// The cases pair inputs that compete, so they fix which rule is asked first. Missing pins beat an
// answer and an archive, a pack on disk beats an archive, and an answer of with beats both saved
// choices. The record follows the answer rather than the step: with answered in a sandbox that has
// no archive still gives Skip, but saves false.
TEST(RoomsPackSetupTests, DecisionsInTheirOrder) {
    const std::wstring zip = L"C:\\packs\\rooms.zip";
    struct Case {
        const char* name;
        Inputs in;
        RoomsPackDecision expected;
    } cases[] = {
        {"no pins, even with a local archive", {.pins = false, .zip = zip, .answer = true}, Skip(RoomsPackSkip::NoPins)},
        {"--no-rooms wins over the page's with", {.noRooms = true, .answer = true}, Skip(RoomsPackSkip::Declined, true)},
        {"the page said without", {.answer = false, .skippedBefore = true}, Skip(RoomsPackSkip::Declined, true)},
        {"the page said with while the pack is there", {.installed = true, .answer = true},
         {RoomsPackStep::InPlace, RoomsPackSkip::None, std::nullopt, false}},
        {"the page said with although skipped before", {.answer = true, .roomsOff = true, .skippedBefore = true},
         {RoomsPackStep::Download, RoomsPackSkip::None, std::nullopt, false}},
        {"installed, no answer, nothing saved", {.installed = true},
         {RoomsPackStep::InPlace, RoomsPackSkip::None, std::nullopt, std::nullopt}},
        {"a quiet run with nothing saved", {}, {RoomsPackStep::Download, RoomsPackSkip::None, std::nullopt, std::nullopt}},
        {"skipped in an earlier setup", {.skippedBefore = true}, Skip(RoomsPackSkip::KeptAsBefore)},
        {"voice rooms turned off", {.roomsOff = true}, Skip(RoomsPackSkip::ZozuveOff)},
        {"both saved: kept as before wins", {.roomsOff = true, .skippedBefore = true}, Skip(RoomsPackSkip::KeptAsBefore)},
        {"a sandbox without an archive", {.sandbox = true}, Skip(RoomsPackSkip::Sandbox)},
        {"a sandbox with the page's with and no archive", {.sandbox = true, .answer = true},
         Skip(RoomsPackSkip::Sandbox, false)},
        {"a sandbox with an archive", {.sandbox = true, .zip = zip},
         {RoomsPackStep::Import, RoomsPackSkip::None, zip, std::nullopt}},
        {"an archive outside a sandbox", {.zip = zip, .answer = true},
         {RoomsPackStep::Import, RoomsPackSkip::None, zip, false}},
        {"an archive while the pack is there", {.installed = true, .zip = zip},
         {RoomsPackStep::InPlace, RoomsPackSkip::None, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        const RoomsPackDecision decision = DecideFor(c.in);
        // Compares the whole decision, so a right step with a wrong reason, zip or record fails
        // too.
        EXPECT_EQ(decision, c.expected) << c.name << ": " << WideToUtf8(decision.ToString());
    }
}

TEST(RoomsPackSetupTests, TheLineOfEachStep) {
    const std::wstring folder = L"C:\\data\\rooms\\aaaa";
    const std::wstring url = L"https://packs.example.com/pack.zip";
    // The members left out take their defaults, so this is a decision with a step alone.
    EXPECT_EQ(RoomsPackSetup::Describe({RoomsPackStep::InPlace}, url, folder),
              L"rooms pack: already in place at C:\\data\\rooms\\aaaa");
    EXPECT_EQ(RoomsPackSetup::Describe({RoomsPackStep::Import, RoomsPackSkip::None, L"D:\\rooms.zip"}, url, folder),
              L"rooms pack: place D:\\rooms.zip -> C:\\data\\rooms\\aaaa");
    EXPECT_EQ(RoomsPackSetup::Describe({RoomsPackStep::Download}, url, folder),
              L"rooms pack: download https://packs.example.com/pack.zip -> C:\\data\\rooms\\aaaa");
    // A skip names just its reason, so the url and folder can be placeholders here.
    EXPECT_EQ(RoomsPackSetup::Describe(Skip(RoomsPackSkip::NoPins), L"-", L"-"), L"rooms pack: skipped (NoPins)");
    EXPECT_EQ(RoomsPackSetup::Describe(Skip(RoomsPackSkip::KeptAsBefore), url, folder),
              L"rooms pack: skipped (KeptAsBefore)");
    EXPECT_EQ(RoomsPackSetup::Describe(Skip(RoomsPackSkip::ZozuveOff), url, folder), L"rooms pack: skipped (ZozuveOff)");
}
