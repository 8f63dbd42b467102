// Lists of key=value items separated by semicolons, as some settings store
// them ("GpuPreference=2;SwapEffectUpgradeEnable=1;"): the key of one item
// and the merge of one pair into a list. Pure rules; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Tweaks {

struct KeyValues {
    // The part before the first "=", or the whole item, without surrounding white space.
    static std::wstring KeyOf(std::wstring_view item);
    // The list (none counts as empty) split at ";" with empty items dropped
    // and the others kept as they are; the first item whose key equals the
    // pair's key (ignoring case) is replaced by the pair, else the pair is
    // appended. The items joined by ";", followed by one ";".
    static std::wstring Merge(const std::optional<std::wstring>& list, std::wstring_view pair);
};

}  // namespace Veltrane::Core::Tweaks
