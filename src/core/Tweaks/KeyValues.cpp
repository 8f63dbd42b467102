/*
 * Edits a list without disturbing its neighbours: a replaced item keeps its position, a new one
 * goes last, and the remaining items keep their text and order.
 */
#include "core/Tweaks/KeyValues.h"

#include <vector>

#include "core/Common/Strings.h"

namespace Veltrane::Core::Tweaks {

std::wstring KeyValues::KeyOf(std::wstring_view item) {
    return std::wstring(Strings::Trim(item.substr(0, item.find(L'='))));
}

std::wstring KeyValues::Merge(const std::optional<std::wstring>& list, std::wstring_view pair) {
    std::vector<std::wstring> items;
    for (auto& item : Strings::Split(list ? *list : std::wstring(), L';'))
        if (!item.empty()) items.push_back(std::move(item));
    const std::wstring key = KeyOf(pair);
    bool replaced = false;
    for (auto& item : items) {
        // Merging "a=3" into "A=1;;B=2" gives "a=3;B=2;", with the key spelled as in the pair.
        if (Strings::EqualsIgnoreCase(KeyOf(item), key)) {
            item = pair;
            replaced = true;
            break;
        }
    }
    if (!replaced) items.emplace_back(pair);
    return Strings::Join(items, L";") + L";";
}

}  // namespace Veltrane::Core::Tweaks
