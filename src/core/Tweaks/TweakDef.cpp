/*
 * Decides by which route a tweak can be applied, and gives tweak definitions and their writes a
 * hash and a readable text. Applicable and Elevated both go by Kind and are never true together,
 * since Elevated requires Admin and Applicable answers false for it. Hash and ToString work from
 * the inside out: a definition calls the same methods on its registry and power writes through the
 * list helpers.
 */
#include "core/Tweaks/TweakDef.h"

#include <functional>
#include <type_traits>

#include "core/Common/HashCombine.h"
#include "core/Tweaks/SpiRows.h"
#include "core/Tweaks/WriteGuard.h"

namespace Veltrane::Core::Tweaks {
namespace {

void Mix(std::size_t& seed, std::size_t value) noexcept { HashCombine(seed, value); }
std::size_t HashOf(const std::wstring& text) noexcept { return std::hash<std::wstring>{}(text); }
std::size_t HashOf(const Guid& guid) noexcept {
    std::size_t seed = 0;
    for (const auto b : guid.Bytes()) Mix(seed, b);
    return seed;
}
// None gives 0 and a value gives itself plus one, so none and 0 differ. 4294967295 wraps to 0 and
// collides with none, which costs a hash nothing but a comparison.
std::size_t HashOf(const std::optional<std::uint32_t>& value) noexcept { return value ? *value + 1u : 0u; }
template <class T>
std::size_t HashOf(const std::vector<T>& list) noexcept {
    // The length is the starting seed, so an empty list hashes to 0.
    std::size_t seed = list.size();
    for (const auto& item : list) {
        // The branch must be chosen at compile time, because std::wstring has no Hash method and a
        // plain if would not compile for it.
        if constexpr (std::is_same_v<T, std::wstring>)
            Mix(seed, HashOf(item));
        else
            Mix(seed, item.Hash());
    }
    return seed;
}

std::wstring Bool(bool value) { return value ? L"True" : L"False"; }
std::wstring Optional(const std::optional<std::uint32_t>& value) {
    return value ? std::to_wstring(*value) : std::wstring();
}
template <class T>
std::wstring ListText(const std::vector<T>& list) {
    std::wstring out = L"[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The separator goes before each item but the first, giving "[a, b]", and "[]" for an
        // empty list.
        if (i) out += L", ";
        if constexpr (std::is_same_v<T, std::wstring>)
            out += list[i];
        else
            out += list[i].ToString();
    }
    return out + L"]";
}

template <class E, std::size_t N>
std::wstring Named(const wchar_t* const (&names)[N], E value) {
    const auto number = static_cast<std::int32_t>(value);
    // N is deduced from the table, so the bound follows when a name is added; a number beyond it
    // is printed in decimal.
    if (number >= 0 && number < static_cast<std::int32_t>(N)) return names[number];
    return std::to_wstring(number);
}

}  // namespace

std::wstring NameOf(TweakKind kind) {
    // Names are found by position, so they must stand in the order of the enumerators' numbers;
    // the same holds for the two tables below.
    static const wchar_t* const names[] = {L"Registry", L"Policy", L"Power", L"Admin",  L"Appx",    L"Service",
                                           L"Spi",      L"Manual", L"Link",  L"Action", L"Blocked", L"Shortcut"};
    return Named(names, kind);
}
std::wstring NameOf(TweakRestart restart) {
    static const wchar_t* const names[] = {L"None", L"Live", L"Explorer", L"SignOut", L"Reboot"};
    return Named(names, restart);
}
std::wstring NameOf(TweakRisk risk) {
    static const wchar_t* const names[] = {L"Low", L"Medium", L"High"};
    return Named(names, risk);
}

std::size_t RegWrite::Hash() const noexcept {
    std::size_t seed = 0;
    Mix(seed, static_cast<std::size_t>(Hive));
    Mix(seed, HashOf(Path));
    Mix(seed, HashOf(Name));
    Mix(seed, static_cast<std::size_t>(Type));
    Mix(seed, HashOf(Data));
    return seed;
}

std::wstring RegWrite::ToString() const {
    return L"RegWrite { Hive = " + NameOf(Hive) + L", Path = " + Path + L", Name = " + Name + L", Type = " +
           NameOf(Type) + L", Data = " + Data + L" }";
}

std::size_t PowerWrite::Hash() const noexcept {
    std::size_t seed = 0;
    Mix(seed, HashOf(Subgroup));
    Mix(seed, HashOf(Setting));
    Mix(seed, HashOf(Ac));
    Mix(seed, HashOf(Dc));
    return seed;
}

// An index that is not set prints as nothing, as in "Ac = , Dc = 1".
std::wstring PowerWrite::ToString() const {
    return L"PowerWrite { Subgroup = " + Subgroup.ToHyphenated() + L", Setting = " + Setting.ToHyphenated() +
           L", Ac = " + Optional(Ac) + L", Dc = " + Optional(Dc) + L" }";
}

bool TweakDef::Applicable() const noexcept {
    switch (Kind) {
        case TweakKind::Registry:
        case TweakKind::Policy:
        case TweakKind::Power:
            // These kinds are applicable only without administrator rights.
            return !NeedsAdmin;
        case TweakKind::Spi:
            // Here the table of system parameters decides and NeedsAdmin is not consulted. The id
            // is compared with case, so "EK.anim" is found and "ek.anim" is not.
            return SpiRows::For(Id).has_value();
        default:
            return false;
    }
}

bool TweakDef::Elevated() const {
    // An empty list must be ruled out here, or the loop below would check nothing and the answer
    // would be true.
    if (Kind != TweakKind::Admin || Writes.empty()) return false;
    // CheckElevated returns a reason when it refuses, so a result means no. One refused write
    // rules out the whole tweak; OffWrites are not looked at.
    for (const RegWrite& write : Writes)
        if (WriteGuard::CheckElevated(write.Hive, write.Path, write.Name)) return false;
    return true;
}

std::size_t TweakDef::Hash() const noexcept {
    std::size_t seed = 0;
    // The texts are visited through pointers, which avoids copying them. A field may be mixed in
    // only if equality compares it too, or equal definitions could hash differently.
    for (const auto* text : {&Id, &Category, &Area, &Title, &Summary, &Link, &Source, &Detail})
        Mix(seed, HashOf(*text));
    Mix(seed, Top);
    Mix(seed, static_cast<std::size_t>(Demand));
    Mix(seed, HashOf(Keywords));
    Mix(seed, HashOf(Symptoms));
    Mix(seed, static_cast<std::size_t>(Kind));
    Mix(seed, HashOf(Writes));
    Mix(seed, HashOf(OffWrites));
    Mix(seed, HashOf(Power));
    Mix(seed, NeedsAdmin);
    Mix(seed, static_cast<std::size_t>(Restart));
    Mix(seed, static_cast<std::size_t>(Risk));
    Mix(seed, Unverified);
    return seed;
}

// Applicable and Elevated are worked out anew for the text, so printing an Admin tweak runs the
// write guard over its writes. The hash leaves both out, as they are derived and not stored.
std::wstring TweakDef::ToString() const {
    return L"TweakDef { Id = " + Id + L", Category = " + Category + L", Top = " + Bool(Top) + L", Demand = " +
           std::to_wstring(Demand) + L", Area = " + Area + L", Title = " + Title + L", Summary = " + Summary +
           L", Keywords = " + ListText(Keywords) + L", Symptoms = " + ListText(Symptoms) + L", Kind = " + NameOf(Kind) +
           L", Writes = " + ListText(Writes) + L", OffWrites = " + ListText(OffWrites) + L", Power = " +
           ListText(Power) + L", NeedsAdmin = " + Bool(NeedsAdmin) + L", Restart = " + NameOf(Restart) + L", Risk = " +
           NameOf(Risk) + L", Link = " + Link + L", Source = " + Source + L", Unverified = " + Bool(Unverified) +
           L", Detail = " + Detail + L", Applicable = " + Bool(Applicable()) + L", Elevated = " + Bool(Elevated()) +
           L" }";
}

}  // namespace Veltrane::Core::Tweaks
