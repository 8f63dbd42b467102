/*
 * Answers questions about an entry whatever kind it holds, by visiting the variant. The text and
 * the hash are not written out per kind: both walk the kind's Members() list with std::apply and
 * pass each value to the ValueText or ValueHash overload for its type. Id, At and the category are
 * not in that list, so the entry's own functions add those they need. A member left out of
 * Members() therefore appears in neither the text nor the hash.
 */
#include "core/Journal/JournalEntry.h"

#include <functional>

#include "core/Common/HashCombine.h"

namespace Veltrane::Core::Journal {
namespace {

// Text forms of member values: an absent value is nothing, a list its type name.
std::wstring ValueText(const std::wstring& value) { return value; }
// Without this overload a bool would be promoted to a 32-bit integer and show as 1 or 0.
std::wstring ValueText(bool value) { return value ? L"True" : L"False"; }
std::wstring ValueText(std::int32_t value) { return std::to_wstring(value); }
std::wstring ValueText(std::int64_t value) { return std::to_wstring(value); }
std::wstring ValueText(std::uint32_t value) { return std::to_wstring(value); }
std::wstring ValueText(const Guid& value) { return value.ToHyphenated(); }
std::wstring ValueText(Tweaks::RegHive value) { return Tweaks::NameOf(value); }
std::wstring ValueText(Tweaks::RegType value) { return Tweaks::NameOf(value); }
template <class R>
requires requires(const R& r) { r.ToString(); }
std::wstring ValueText(const R& record) { return record.ToString(); }
template <class T>
std::wstring ValueText(const std::optional<T>& value) {
    return value ? ValueText(*value) : std::wstring();
}

// Left undefined on purpose of the specializations below: a list of another element type does not
// compile until it is given a name here.
template <class T>
struct ElementName;
template <>
struct ElementName<Text> {
    static constexpr std::wstring_view Value = L"String";
};
template <class R>
struct ElementName<std::optional<R>> {
    static constexpr std::wstring_view Value = R::TypeName;
};

template <class T>
std::wstring ValueText(const List<T>& list) {
    if (!list) return {};
    return L"List<" + std::wstring(ElementName<T>::Value) + L">";
}

void Combine(std::size_t& seed, std::size_t value) noexcept { HashCombine(seed, value); }

std::size_t ValueHash(const std::wstring& value) noexcept { return std::hash<std::wstring_view>{}(value); }
template <class T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> std::size_t ValueHash(T value)
noexcept { return std::hash<T>{}(value); }
std::size_t ValueHash(const Guid& value) noexcept {
    std::size_t seed = 0;
    for (std::uint8_t b : value.Bytes()) Combine(seed, b);
    return seed;
}
// Declared ahead of its body so that the optional overload below, which is written before that
// body, can find it for an optional record.
template <class R>
requires requires { R::Members(); }
std::size_t ValueHash(const R& record) noexcept;
template <class T>
std::size_t ValueHash(const std::optional<T>& value) noexcept {
    // The added 1 keeps a present value that hashes to 0 apart from an absent one.
    return value ? ValueHash(*value) + 1 : 0;
}
// Lists compare by identity, so they hash by identity.
template <class T>
std::size_t ValueHash(const List<T>& list) noexcept {
    return std::hash<const void*>{}(list.get());
}
template <class R>
requires requires { R::Members(); }
std::size_t ValueHash(const R& record) noexcept {
    std::size_t seed = 0;
    std::apply([&](const auto&... member) { (Combine(seed, ValueHash(record.*(member.Pointer))), ...); }, R::Members());
    return seed;
}

// Widens character by character, which is right for ASCII only; member names must stay ASCII.
std::wstring Widen(const char* ascii) {
    std::wstring out;
    while (*ascii) out.push_back(static_cast<wchar_t>(*ascii++));
    return out;
}

// ", Name = value" for every own member.
template <class T>
std::wstring MemberTexts(const T& value) {
    std::wstring out;
    std::apply(
        [&](const auto&... member) {
            ((out += L", " + Widen(member.Name) + L" = " + ValueText(value.*(member.Pointer))), ...);
        },
        T::Members());
    return out;
}

template <class R>
std::wstring RecordText(const R& record) {
    std::wstring members = MemberTexts(record);
    // Drops the separator in front of the first member: ", A = 1, B = 2" becomes "A = 1, B = 2".
    if (!members.empty()) members.erase(0, 2);
    return std::wstring(R::TypeName) + L" { " + members + L" }";
}

}  // namespace

std::wstring_view NameOf(ChangeCategory category) noexcept {
    switch (category) {
        case ChangeCategory::Visual:
            return L"Visual";
        case ChangeCategory::System:
            return L"System";
        case ChangeCategory::Install:
            return L"Install";
    }
    // Reached only by a number outside the enum, for example one made by a cast.
    return L"?";
}

std::wstring DisplayAdapterRef::ToString() const { return RecordText(*this); }
std::wstring RegistryPrior::ToString() const { return RecordText(*this); }
std::wstring PowerPrior::ToString() const { return RecordText(*this); }

const Guid& JournalEntry::Id() const noexcept {
    // The explicit reference return type matters: with a deduced type the lambda would return a
    // copy, and Id() would refer to a dead temporary. The reference lives as long as this entry.
    return std::visit([](const auto& kind) -> const Guid& { return kind.Id; }, kind_);
}

const DateTimeOffset& JournalEntry::At() const noexcept {
    return std::visit([](const auto& kind) -> const DateTimeOffset& { return kind.At; }, kind_);
}

ChangeCategory JournalEntry::Category() const noexcept {
    return std::visit([](const auto& kind) { return kind.Category(); }, kind_);
}

std::string_view JournalEntry::Discriminator() const noexcept {
    return std::visit([](const auto& kind) { return std::remove_cvref_t<decltype(kind)>::Discriminator; }, kind_);
}

std::wstring_view JournalEntry::TypeName() const noexcept {
    return std::visit([](const auto& kind) { return std::remove_cvref_t<decltype(kind)>::TypeName; }, kind_);
}

std::wstring JournalEntry::ToString() const {
    return std::visit(
        [](const auto& kind) {
            using K = std::remove_cvref_t<decltype(kind)>;
            // The leading comma of MemberTexts is kept here, since the category always stands
            // before the members.
            return std::wstring(K::TypeName) + L" { Id = " + kind.Id.ToHyphenated() + L", At = " +
                   kind.At.ToIsoTrimmed() + L", Category = " + std::wstring(NameOf(kind.Category())) +
                   MemberTexts(kind) + L" }";
        },
        kind_);
}

std::size_t JournalEntry::Hash() const noexcept {
    return std::visit(
        [this](const auto& kind) {
            // Starting from the variant index separates kinds whose Id, time and members agree.
            // The index follows the order of EntryVariant and lists hash by address, so the result
            // is for use within one run, not for storing.
            std::size_t seed = kind_.index();
            Combine(seed, ValueHash(kind.Id));
            // Only the UTC ticks go in, so two times for the same instant with different offsets
            // add the same value.
            Combine(seed, ValueHash(kind.At.UtcTicks()));
            Combine(seed, ValueHash(kind));
            return seed;
        },
        kind_);
}

}  // namespace Veltrane::Core::Journal
