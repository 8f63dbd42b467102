// JournalEntry: one recorded system change of any of the twenty kinds. The
// set of kinds is closed; the journal's line format knows exactly these by
// their discriminators. An entry is a value: copying it copies the kind
// (lists stay shared), and nothing changes an entry after it is made.
//
// Make one from a kind (`JournalEntry entry = InstallFolderCreated{...};`),
// ask for a kind with As<K>(), or visit Kind() to handle every kind.
// Pure value; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/Journal/JournalEntryKinds.h"
#include "core/Tweaks/SpiSet.h"

namespace Veltrane::Core::Journal {

using EntryVariant =
    std::variant<TaskbarAutoHideSet, TaskbarHidden, TaskbandRedirected, TrayIconDemoted, PackageIdentityRegistered,
                 DisplayConfigChanged, InstallFolderCreated, UninstallEntryRegistered, ShortcutCreated,
                 AutostartRegistered, CertificateTrusted, TweakApplied, IndexServiceInstalled, ExplorerVerbsRegistered,
                 PowerSchemeSwitched, GpuPreferenceSet, PowerModeSet, HkcuValueSet, CleanupDone, Tweaks::SpiSet>;

namespace Detail {
template <class K, class V>
struct IsAlternative;
template <class K, class... Ts>
struct IsAlternative<K, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<K, Ts> || ...)> {};
}  // namespace Detail

// One of the twenty kinds.
template <class K>
concept EntryKind = Detail::IsAlternative<std::remove_cvref_t<K>, EntryVariant>::value;

class JournalEntry {
public:
    // Implicit: an entry of a kind can stand wherever a JournalEntry is wanted.
    template <EntryKind K>
    JournalEntry(K kind) : kind_(std::move(kind)) {}

    const Guid& Id() const noexcept;
    const DateTimeOffset& At() const noexcept;
    ChangeCategory Category() const noexcept;
    // The "$kind" of the entry's line ("installFolderCreated").
    std::string_view Discriminator() const noexcept;
    // The kind's type name ("InstallFolderCreated").
    std::wstring_view TypeName() const noexcept;

    template <EntryKind K>
    const K* As() const noexcept {
        return std::get_if<K>(&kind_);
    }
    template <EntryKind K>
    bool Is() const noexcept {
        return std::holds_alternative<K>(kind_);
    }
    const EntryVariant& Kind() const noexcept { return kind_; }

    // "InstallFolderCreated { Id = ..., At = ..., Category = Install, Path = C:\x, Adopted = False }":
    // a list shows as its type name, an absent value as nothing.
    std::wstring ToString() const;
    // Agrees with ==.
    std::size_t Hash() const noexcept;

    // The same kind and the kind's equality (SameEntry).
    bool operator==(const JournalEntry&) const = default;

private:
    EntryVariant kind_;
};

}  // namespace Veltrane::Core::Journal

template <>
struct std::hash<Veltrane::Core::Journal::JournalEntry> {
    std::size_t operator()(const Veltrane::Core::Journal::JournalEntry& entry) const noexcept { return entry.Hash(); }
};
