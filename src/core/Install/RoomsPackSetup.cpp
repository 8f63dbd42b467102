/*
 * Turns the facts about a run into one decision on the voice rooms pack and into the line that
 * reports it. Decide picks the step, together with a reason when it skips and a choice to store,
 * and Describe words the finished decision. Nothing here reads the disk, the network or shared
 * state, so the result depends on the arguments alone.
 */
#include "core/Install/RoomsPackSetup.h"

namespace Veltrane::Core::Install {

std::wstring_view NameOf(RoomsPackStep step) noexcept {
    switch (step) {
        case RoomsPackStep::Skip: return L"Skip";
        case RoomsPackStep::InPlace: return L"InPlace";
        case RoomsPackStep::Import: return L"Import";
        case RoomsPackStep::Download: return L"Download";
    }
    // Reached only by a number cast from outside the enumeration, which prints as a question mark.
    return L"?";
}

std::wstring_view NameOf(RoomsPackSkip why) noexcept {
    switch (why) {
        case RoomsPackSkip::None: return L"None";
        case RoomsPackSkip::NoPins: return L"NoPins";
        case RoomsPackSkip::Declined: return L"Declined";
        case RoomsPackSkip::ZozuveOff: return L"ZozuveOff";
        case RoomsPackSkip::KeptAsBefore: return L"KeptAsBefore";
        case RoomsPackSkip::Sandbox: return L"Sandbox";
    }
    return L"?";
}

std::wstring RoomsPackDecision::ToString() const {
    // Three states stay apart in the text: an empty value means there is nothing to record, which
    // is not the same as False.
    const std::wstring record = RecordSkipped ? (*RecordSkipped ? L"True" : L"False") : L"";
    return L"RoomsPackDecision { Step = " + std::wstring(NameOf(Step)) + L", Why = " + std::wstring(NameOf(Why)) +
           L", Zip = " + Zip.value_or(L"") + L", RecordSkipped = " + record + L" }";
}

bool RoomsPackSetup::Offered(bool pinsPresent, bool installed, bool sandbox,
                             const std::optional<std::wstring>& localArchive) {
    return pinsPresent && !installed && (!sandbox || localArchive.has_value());
}

RoomsPackDecision RoomsPackSetup::Decide(bool pinsPresent, bool installed, bool sandbox, bool noRooms,
                                         const std::optional<std::wstring>& localArchive, std::optional<bool> answer,
                                         bool roomsOff, bool skippedBefore) {
    const auto skip = [](RoomsPackSkip why, std::optional<bool> record) {
        return RoomsPackDecision{RoomsPackStep::Skip, why, std::nullopt, record};
    };
    // The order of the checks is the rule. Without pins no choice is recorded, even when noRooms
    // is set.
    if (!pinsPresent) return skip(RoomsPackSkip::NoPins, std::nullopt);
    // "--no-rooms" wins over whatever the page said.
    if (noRooms || answer == false) return skip(RoomsPackSkip::Declined, true);
    // A yes from the page records false (not skipped) and passes over both skippedBefore and
    // roomsOff. With no answer those two can end the run's part here, and record stays empty.
    std::optional<bool> record;
    if (answer == true) {
        record = false;
    } else if (skippedBefore) {
        return skip(RoomsPackSkip::KeptAsBefore, std::nullopt);
    } else if (roomsOff) {
        return skip(RoomsPackSkip::ZozuveOff, std::nullopt);
    }
    // An installed pack wins over a local archive, which is then not used.
    if (installed) return {RoomsPackStep::InPlace, RoomsPackSkip::None, std::nullopt, record};
    if (localArchive) return {RoomsPackStep::Import, RoomsPackSkip::None, localArchive, record};
    // Comes after the archive test, so a sandbox run with an archive still imports. After a yes
    // without an archive, the step is Skip but RecordSkipped is still false.
    if (sandbox) return skip(RoomsPackSkip::Sandbox, record);
    return {RoomsPackStep::Download, RoomsPackSkip::None, std::nullopt, record};
}

std::wstring RoomsPackSetup::Describe(const RoomsPackDecision& decision, std::wstring_view pinnedAddress,
                                      std::wstring_view packFolder) {
    switch (decision.Step) {
        case RoomsPackStep::InPlace:
            return L"rooms pack: already in place at " + std::wstring(packFolder);
        case RoomsPackStep::Import:
            return L"rooms pack: place " + decision.Zip.value_or(L"") + L" -> " + std::wstring(packFolder);
        case RoomsPackStep::Download:
            return L"rooms pack: download " + std::wstring(pinnedAddress) + L" -> " + std::wstring(packFolder);
        case RoomsPackStep::Skip:
            break;
    }
    // Skip shares this line with any number outside the enumeration; a declined pack reads "rooms
    // pack: skipped (Declined)".
    return L"rooms pack: skipped (" + std::wstring(NameOf(decision.Why)) + L")";
}

}  // namespace Veltrane::Core::Install
