/*
 * Keeps a fixed table of system parameters and uses it both for lookup and as the list of actions
 * an undo may send. Undo finds the row by the recorded set action, reads the present state through
 * that row's get action, and writes only if the state matches.
 */
#include "core/Tweaks/SpiRows.h"

#include "core/Tweaks/TweakErrors.h"

namespace Veltrane::Core::Tweaks {
namespace {

// Each row gives the get action, the set action, then the values for on and off. Ids and set
// actions need to stay unique, since the searches stop at the first match.
constexpr SpiRows::Row Rows[] = {
    {L"EK.anim", {0x1042, 0x1043, 1, 0}},       // client-area animation
    {L"ER.underline", {0x100A, 0x100B, 1, 0}},  // keyboard cues
    {L"ST.hover", {0x1000, 0x1001, 1, 0}},      // active window tracking
    {L"EK.shadows", {0x1024, 0x1025, 1, 0}},    // drop shadows
};

}  // namespace

std::wstring SpiSpec::ToString() const {
    return L"SpiSpec { Get = " + std::to_wstring(Get) + L", Set = " + std::to_wstring(Set) + L", On = " +
           std::to_wstring(On) + L", Off = " + std::to_wstring(Off) + L" }";
}

std::span<const SpiRows::Row> SpiRows::All() noexcept { return Rows; }

std::optional<SpiSpec> SpiRows::For(std::wstring_view tweakId) noexcept {
    for (const Row& row : Rows)
        if (row.TweakId == tweakId) return row.Parameter;
    return std::nullopt;
}

bool SpiRows::IsGetAction(std::uint32_t action) noexcept {
    for (const Row& row : Rows)
        if (row.Parameter.Get == action) return true;
    return false;
}

bool SpiRows::IsSetAction(std::uint32_t action) noexcept {
    for (const Row& row : Rows)
        if (row.Parameter.Set == action) return true;
    return false;
}

void SpiRows::Undo(const SpiSet& entry, ISpiAccess& access) {
    const Row* row = nullptr;
    for (const Row& candidate : Rows)
        if (candidate.Parameter.Set == entry.SetAction) {
            row = &candidate;
            break;
        }
    if (!row)
        throw TweakRecordRefusedException(L"SystemParametersInfo: not one of our actions: " +
                                          std::to_wstring(entry.SetAction));
    // The entry records only the set action, so the row has to supply the matching get action.
    const std::optional<bool> now = access.Get(row->Parameter.Get);
    // The state is compared as 1 or 0. With Applied 1 and Previous 0, a parameter that is on gets
    // switched off, and one already off is left alone.
    if (!now || (*now ? 1u : 0u) != entry.Applied) return;  // changed since, or unknown: left alone
    access.Set(entry.SetAction, entry.Previous != 0);
}

}  // namespace Veltrane::Core::Tweaks
