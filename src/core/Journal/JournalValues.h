// The value vocabulary of journal entries: optional texts, shared read-only
// lists, the change categories, and the member tables through which the
// journal's line format, text form, equality and hash treat every kind alike.
//
// A kind lists its own members once, in the order in which they are written
// (Members()); Id and At follow them in every kind. Pure values; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace Veltrane::Core::Journal {

// A text member: absent (null in the file) or a text.
using Text = std::optional<std::wstring>;

// A list member: absent (null) or a read-only list shared by every copy of
// the entry. Two lists are equal only when they are the same list object, so
// two entries read from one line separately are not equal when they hold a
// list (copies of one entry are).
template <class T>
using List = std::shared_ptr<const std::vector<T>>;

template <class T>
List<T> MakeList(std::vector<T> elements) {
    return std::make_shared<const std::vector<T>>(std::move(elements));
}

// The elements of a list; none for an absent list.
template <class T>
std::span<const T> Elements(const List<T>& list) noexcept {
    if (!list) return {};
    return {list->data(), list->size()};
}

enum class ChangeCategory : std::int32_t {
    Visual = 0,   // what the product's shell changes in how Windows looks
    System = 1,   // system settings
    Install = 2,  // what an install registers
};

// "Visual", "System", "Install".
std::wstring_view NameOf(ChangeCategory category) noexcept;

// One member of a kind or record: its name in the file and where it lives.
template <class Owner, class T>
struct Member {
    const char* Name;
    T Owner::*Pointer;
};

template <class Owner, class T>
constexpr Member<Owner, T> Field(const char* name, T Owner::*pointer) noexcept {
    return {name, pointer};
}

// Entry equality: the same own members (texts ordinally, lists by identity,
// records by value), the same Id, and At the same instant (the offsets may
// differ).
template <class K>
bool SameEntry(const K& a, const K& b) {
    const bool sameMembers =
        std::apply([&](const auto&... member) { return (true && ... && (a.*(member.Pointer) == b.*(member.Pointer))); },
                   K::Members());
    return sameMembers && a.Id == b.Id && a.At.UtcTicks() == b.At.UtcTicks();
}

}  // namespace Veltrane::Core::Journal
