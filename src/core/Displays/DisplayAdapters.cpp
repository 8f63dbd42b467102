/*
 * Pairs saved and current adapters by device path, then checks that the needed ones were all
 * paired.
 */
#include "core/Displays/DisplayAdapters.h"

#include "core/Common/Strings.h"

namespace Veltrane::Core::Displays {

std::optional<DisplayAdapters::LuidMap> DisplayAdapters::Remap(
    std::span<const std::optional<Journal::DisplayAdapterRef>> saved,
    std::span<const Journal::DisplayAdapterRef> current, const std::set<std::int64_t>& needed) {
    LuidMap map;
    for (const auto& adapter : saved) {
        // A blank device path identifies no adapter.
        if (!adapter || !adapter->DevicePath || Strings::IsBlank(*adapter->DevicePath)) continue;
        for (const auto& now : current) {
            if (now.DevicePath && Strings::EqualsIgnoreCase(*now.DevicePath, *adapter->DevicePath)) {
                map[adapter->Luid] = now.Luid;
                break;
            }
        }
    }
    // Checked after all pairing, so an unmatched adapter matters only if it is needed; an empty
    // set succeeds even with an empty map.
    for (const std::int64_t luid : needed)
        if (!map.contains(luid)) return std::nullopt;
    return map;
}

}  // namespace Veltrane::Core::Displays
