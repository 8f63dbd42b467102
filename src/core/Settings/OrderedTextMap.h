// A small map with text keys that keeps its keys in the order they first
// appeared, comparing them ordinally without regard to case (as the file
// system does). Setting a key that is present under another spelling replaces
// the value and keeps the first spelling in its first place.
//
// Used by the settings record for its maps; a record shares each map through
// a pointer to const, so a built map is never changed again. Linear lookup:
// the maps of the settings file hold a handful of entries.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Common/Strings.h"

namespace Veltrane::Core::Settings {

template <typename Value>
class OrderedTextMap {
public:
    using Entry = std::pair<std::wstring, Value>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    OrderedTextMap() = default;
    OrderedTextMap(std::initializer_list<Entry> entries) {
        for (const auto& entry : entries) Set(entry.first, entry.second);
    }

    void Set(std::wstring key, Value value) {
        for (auto& entry : entries_) {
            if (Strings::EqualsIgnoreCase(entry.first, key)) {
                entry.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(std::move(key), std::move(value));
    }

    const Value* Find(std::wstring_view key) const noexcept {
        for (const auto& entry : entries_) {
            if (Strings::EqualsIgnoreCase(entry.first, key)) return &entry.second;
        }
        return nullptr;
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

    // Same entries in the same order, keys spelled the same.
    bool operator==(const OrderedTextMap&) const = default;

private:
    std::vector<Entry> entries_;
};

}  // namespace Veltrane::Core::Settings
