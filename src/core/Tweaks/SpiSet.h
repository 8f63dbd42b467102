// The journal kind of one system parameter set through SystemParametersInfo
// by a tweak: the action, the value before and the value applied. It is one
// of the journal's twenty kinds (core/Journal/JournalEntry.h) and follows the
// same rules as the others (core/Journal/JournalEntryKinds.h).
// Pure value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Guid.h"
#include "core/Journal/JournalValues.h"

namespace Veltrane::Core::Tweaks {

struct SpiSet {
    static constexpr std::string_view Discriminator = "spiSet";
    static constexpr std::wstring_view TypeName = L"SpiSet";

    Journal::Text TweakId;
    Journal::Text Title;
    std::uint32_t SetAction = 0;  // the system-parameters action
    std::uint32_t Previous = 0;
    std::uint32_t Applied = 0;
    std::optional<Guid> Group;
    Journal::Text GroupName;
    Guid Id;
    DateTimeOffset At;

    Journal::ChangeCategory Category() const noexcept { return Journal::ChangeCategory::System; }
    static constexpr auto Members() {
        using Journal::Field;
        return std::tuple{Field("TweakId", &SpiSet::TweakId),     Field("Title", &SpiSet::Title),
                          Field("SetAction", &SpiSet::SetAction), Field("Previous", &SpiSet::Previous),
                          Field("Applied", &SpiSet::Applied),     Field("Group", &SpiSet::Group),
                          Field("GroupName", &SpiSet::GroupName)};
    }
    bool operator==(const SpiSet& other) const { return Journal::SameEntry(*this, other); }
};

}  // namespace Veltrane::Core::Tweaks
