// The catalog record of one tweak: a named change of Windows settings with
// its texts, the registry and power-setting writes it makes, and the flags
// that say how it is applied. The setup only carries such records (the
// focus lock's); applying tweaks belongs to the product's other programs.
// Pure values with member-wise equality; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Common/Guid.h"
#include "core/Tweaks/RegistryVocabulary.h"

namespace Veltrane::Core::Tweaks {

enum class TweakKind : std::int32_t {
    Registry = 0,
    Policy = 1,
    Power = 2,
    Admin = 3,
    Appx = 4,
    Service = 5,
    Spi = 6,
    Manual = 7,
    Link = 8,
    Action = 9,
    Blocked = 10,
    Shortcut = 11,
};

enum class TweakRestart : std::int32_t { None = 0, Live = 1, Explorer = 2, SignOut = 3, Reboot = 4 };

enum class TweakRisk : std::int32_t { Low = 0, Medium = 1, High = 2 };

std::wstring NameOf(TweakKind kind);
std::wstring NameOf(TweakRestart restart);
std::wstring NameOf(TweakRisk risk);

// One registry write of a tweak.
struct RegWrite {
    RegHive Hive = RegHive::CurrentUser;
    std::wstring Path;
    std::wstring Name;
    RegType Type = RegType::Dword;
    std::wstring Data;

    bool operator==(const RegWrite&) const = default;
    std::size_t Hash() const noexcept;
    std::wstring ToString() const;
};

// One power-setting write of a tweak: the setting and its value indexes for
// mains and battery power (none leaves that index alone).
struct PowerWrite {
    Guid Subgroup;
    Guid Setting;
    std::optional<std::uint32_t> Ac;
    std::optional<std::uint32_t> Dc;

    bool operator==(const PowerWrite&) const = default;
    std::size_t Hash() const noexcept;
    std::wstring ToString() const;
};

struct TweakDef {
    std::wstring Id;  // as "FG.lock"
    std::wstring Category;
    bool Top = false;
    std::int32_t Demand = 0;
    std::wstring Area;  // user texts: area, title, summary
    std::wstring Title;
    std::wstring Summary;
    std::vector<std::wstring> Keywords;
    std::vector<std::wstring> Symptoms;
    TweakKind Kind = TweakKind::Registry;
    std::vector<RegWrite> Writes;     // when turned on
    std::vector<RegWrite> OffWrites;  // when turned off
    std::vector<PowerWrite> Power;
    bool NeedsAdmin = false;
    TweakRestart Restart = TweakRestart::None;
    TweakRisk Risk = TweakRisk::Low;
    std::wstring Link;
    std::wstring Source;  // the authors' reference note; no behaviour
    bool Unverified = false;
    std::wstring Detail;

    // Registry, policy and power tweaks that need no administrator rights,
    // and system-parameter tweaks that have a row in SpiRows.
    bool Applicable() const noexcept;
    // An administrator tweak whose every write the guard accepts for an elevated step.
    bool Elevated() const;

    bool operator==(const TweakDef&) const = default;
    std::size_t Hash() const noexcept;
    // The members in order, then Applicable and Elevated.
    std::wstring ToString() const;
};

}  // namespace Veltrane::Core::Tweaks
