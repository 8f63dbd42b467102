// The journal's entry kinds: one immutable value record per kind of system
// change, holding what its undo needs. SpiSet, the twentieth kind, lives in
// core/Tweaks/SpiSet.h; JournalEntry (JournalEntry.h) holds any of them.
//
// Each kind has its discriminator (the "$kind" of its line), its category,
// its own members in the order in which they are written, then Id (the
// change's identity, kept by copies with changes) and At (when it was
// recorded). A changed entry is a copy with the named members replaced.
// Pure values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Guid.h"
#include "core/Journal/JournalRecords.h"
#include "core/Journal/JournalValues.h"

namespace Veltrane::Core::Journal {

// The pattern shared by the kinds below: Members() is what the entry's text and hash walk, so a
// new field must be added there as well as declared. The structs are aggregates, so a field
// inserted in the middle shifts the values of positional initializers. A new kind must also join
// EntryVariant before a JournalEntry can hold it.
struct TaskbarAutoHideSet {
    static constexpr std::string_view Discriminator = "taskbarAutoHideSet";
    static constexpr std::wstring_view TypeName = L"TaskbarAutoHideSet";

    std::uint32_t PreviousState = 0;  // the taskbar's auto-hide state before the change
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Visual; }
    static constexpr auto Members() { return std::tuple{Field("PreviousState", &TaskbarAutoHideSet::PreviousState)}; }
    // Reached from JournalEntry's own comparison through std::variant, which first checks that
    // both sides hold the same kind.
    bool operator==(const TaskbarAutoHideSet& other) const { return SameEntry(*this, other); }
};

// Carries no values of its own; that the entry exists is the whole record.
struct TaskbarHidden {
    static constexpr std::string_view Discriminator = "taskbarHidden";
    static constexpr std::wstring_view TypeName = L"TaskbarHidden";

    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Visual; }
    // An empty tuple is valid for both walks: the text ends after "Category = Visual", and the
    // members add a hash of 0.
    static constexpr auto Members() { return std::tuple{}; }
    bool operator==(const TaskbarHidden& other) const { return SameEntry(*this, other); }
};

struct TaskbandRedirected {
    static constexpr std::string_view Discriminator = "taskbandRedirected";
    static constexpr std::wstring_view TypeName = L"TaskbandRedirected";

    // A window handle has meaning only while its window exists, and Windows can later give the
    // same number to another window. A value read back in a later session may therefore name no
    // window or a different one.
    std::int64_t OriginalHwnd = 0;  // the window that got the taskbar's progress updates before
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Visual; }
    static constexpr auto Members() { return std::tuple{Field("OriginalHwnd", &TaskbandRedirected::OriginalHwnd)}; }
    bool operator==(const TaskbandRedirected& other) const { return SameEntry(*this, other); }
};

// The user sees this entry by the program's file name from ExecutablePath; when that is absent or
// yields no name, SubKey stands in for it.
struct TrayIconDemoted {
    static constexpr std::string_view Discriminator = "trayIconDemoted";
    static constexpr std::wstring_view TypeName = L"TrayIconDemoted";

    Text SubKey;  // the icon's subkey under the tray settings key
    Text ExecutablePath;
    // Kept as a number, not a bool, so the entry's text shows 0 or 1 and not False or True.
    std::int32_t PreviousIsPromoted = 0;  // the earlier "IsPromoted" value
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Visual; }
    static constexpr auto Members() {
        return std::tuple{Field("SubKey", &TrayIconDemoted::SubKey),
                          Field("ExecutablePath", &TrayIconDemoted::ExecutablePath),
                          Field("PreviousIsPromoted", &TrayIconDemoted::PreviousIsPromoted)};
    }
    bool operator==(const TrayIconDemoted& other) const { return SameEntry(*this, other); }
};

// Counted as a System change, unlike the folder, shortcut and autostart records, which are
// Install. Neither field reaches the user's line, which is a fixed text.
struct PackageIdentityRegistered {
    static constexpr std::string_view Discriminator = "packageIdentityRegistered";
    static constexpr std::wstring_view TypeName = L"PackageIdentityRegistered";

    Text PackageName;
    Text Publisher;
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::System; }
    static constexpr auto Members() {
        return std::tuple{Field("PackageName", &PackageIdentityRegistered::PackageName),
                          Field("Publisher", &PackageIdentityRegistered::Publisher)};
    }
    bool operator==(const PackageIdentityRegistered& other) const { return SameEntry(*this, other); }
};

// A saved display layout together with the state of its confirmation. Only Change is shown to the
// user; the other fields appear in the entry's text and hash.
struct DisplayConfigChanged {
    static constexpr std::string_view Discriminator = "displayConfigChanged";
    static constexpr std::wstring_view TypeName = L"DisplayConfigChanged";

    Text Change;  // a description of the change
    Text Paths;   // the saved layout's paths as text
    std::int32_t PathCount = 0;
    Text Modes;
    std::int32_t ModeCount = 0;
    // Together with PathCount this gives the size of the path data before it became text: 2 paths
    // of 72 bytes make 144 bytes. ModeCount and ModeSize relate in the same way.
    std::int32_t PathSize = 0;  // bytes of one path record
    std::int32_t ModeSize = 0;  // bytes of one mode record
    // Compared and hashed as a shared list, not element by element; a copy of the entry keeps the
    // same list and so still matches.
    RecordList<DisplayAdapterRef> Adapters;
    // Since entries do not change once made, confirming means making a copy with this set to true.
    // The copy keeps its Id but moves from Visual to System, so code that selects entries by
    // category sees it differently afterwards.
    bool Confirmed = false;
    std::int32_t Count = 0;  // kept by the writing program, only carried here
    bool Topology = false;   // whether the topology changed
    Guid Id;
    DateTimeOffset At;

    // Follows Confirmed on every read; never stored.
    ChangeCategory Category() const noexcept { return Confirmed ? ChangeCategory::System : ChangeCategory::Visual; }
    static constexpr auto Members() {
        return std::tuple{
            Field("Change", &DisplayConfigChanged::Change),       Field("Paths", &DisplayConfigChanged::Paths),
            Field("PathCount", &DisplayConfigChanged::PathCount), Field("Modes", &DisplayConfigChanged::Modes),
            Field("ModeCount", &DisplayConfigChanged::ModeCount), Field("PathSize", &DisplayConfigChanged::PathSize),
            Field("ModeSize", &DisplayConfigChanged::ModeSize),   Field("Adapters", &DisplayConfigChanged::Adapters),
            Field("Confirmed", &DisplayConfigChanged::Confirmed), Field("Count", &DisplayConfigChanged::Count),
            Field("Topology", &DisplayConfigChanged::Topology)};
    }
    bool operator==(const DisplayConfigChanged& other) const { return SameEntry(*this, other); }
};

// The user's line depends on Adopted: one text says the folder was created, the other that it was
// adopted.
struct InstallFolderCreated {
    static constexpr std::string_view Discriminator = "installFolderCreated";
    static constexpr std::wstring_view TypeName = L"InstallFolderCreated";

    Text Path;
    // When false, the folder itself is part of the recorded change. When true, it was there
    // before, and only the files written into it belong to this entry.
    bool Adopted = false;  // the folder existed; only the program files were written into it
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Install; }
    static constexpr auto Members() {
        return std::tuple{Field("Path", &InstallFolderCreated::Path), Field("Adopted", &InstallFolderCreated::Adopted)};
    }
    bool operator==(const InstallFolderCreated& other) const { return SameEntry(*this, other); }
};

// KeyPath is relative to the current user's hive, so it leads to the right key only when read
// under the same user account.
struct UninstallEntryRegistered {
    static constexpr std::string_view Discriminator = "uninstallEntryRegistered";
    static constexpr std::wstring_view TypeName = L"UninstallEntryRegistered";

    Text KeyPath;  // the Apps entry's key under the current user's hive
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Install; }
    static constexpr auto Members() { return std::tuple{Field("KeyPath", &UninstallEntryRegistered::KeyPath)}; }
    bool operator==(const UninstallEntryRegistered& other) const { return SameEntry(*this, other); }
};

struct ShortcutCreated {
    static constexpr std::string_view Discriminator = "shortcutCreated";
    static constexpr std::wstring_view TypeName = L"ShortcutCreated";

    Text Path;
    // Absent and empty are different values here. Both print as nothing in the entry's text, but
    // an absent value hashes to 0 and a present one to its hash plus 1.
    Text PreviousBase64;  // a foreign shortcut that stood there before, else absent
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Install; }
    static constexpr auto Members() {
        return std::tuple{Field("Path", &ShortcutCreated::Path),
                          Field("PreviousBase64", &ShortcutCreated::PreviousBase64)};
    }
    bool operator==(const ShortcutCreated& other) const { return SameEntry(*this, other); }
};

// Describes two places in the registry: the command under RunKey and the approval data under
// ApprovedKey. Each has its own earlier value, and either can be absent without the other.
struct AutostartRegistered {
    static constexpr std::string_view Discriminator = "autostartRegistered";
    static constexpr std::wstring_view TypeName = L"AutostartRegistered";

    Text RunKey;
    Text ValueName;
    Text PreviousCommand;
    Text ApprovedKey;
    // Compared and hashed as text, so the letter case counts: "0A" and "0a" would be the same byte
    // but hash as different strings. Writers must keep to upper case.
    Text PreviousApprovedHex;  // upper-case hexadecimal
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Install; }
    static constexpr auto Members() {
        return std::tuple{Field("RunKey", &AutostartRegistered::RunKey),
                          Field("ValueName", &AutostartRegistered::ValueName),
                          Field("PreviousCommand", &AutostartRegistered::PreviousCommand),
                          Field("ApprovedKey", &AutostartRegistered::ApprovedKey),
                          Field("PreviousApprovedHex", &AutostartRegistered::PreviousApprovedHex)};
    }
    bool operator==(const AutostartRegistered& other) const { return SameEntry(*this, other); }
};

// The store location, store name and thumbprint together point at one certificate. Subject alone
// does not, because several certificates can carry the same subject.
struct CertificateTrusted {
    static constexpr std::string_view Discriminator = "certificateTrusted";
    static constexpr std::wstring_view TypeName = L"CertificateTrusted";

    Text StoreLocation;  // "CurrentUser" or "LocalMachine"
    Text StoreName;
    Text Subject;
    Text Thumbprint;
    // Does not affect the category, which is Install either way; compare DisplayConfigChanged,
    // where the confirmation flag does.
    bool PendingVerification = false;
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Install; }
    static constexpr auto Members() {
        return std::tuple{Field("StoreLocation", &CertificateTrusted::StoreLocation),
                          Field("StoreName", &CertificateTrusted::StoreName),
                          Field("Subject", &CertificateTrusted::Subject),
                          Field("Thumbprint", &CertificateTrusted::Thumbprint),
                          Field("PendingVerification", &CertificateTrusted::PendingVerification)};
    }
    bool operator==(const CertificateTrusted& other) const { return SameEntry(*this, other); }
};

// One tweak may touch several registry values and power settings, so the earlier states are kept
// in two lists. The user's line shows Title only, through the same text that SpiSet uses.
struct TweakApplied {
    static constexpr std::string_view Discriminator = "tweakApplied";
    static constexpr std::wstring_view TypeName = L"TweakApplied";

    Text TweakId;
    Text Title;
    // Absent when the tweak belongs to no group. An absent group and an all-zero Guid are
    // different values, and the hash treats them as such.
    std::optional<Guid> Group;
    Text GroupName;
    // A missing list and an empty one differ in the entry's text: the missing one prints nothing,
    // the empty one prints its type name. The elements themselves are not printed in either case.
    RecordList<RegistryPrior> Registry;
    RecordList<PowerPrior> Power;
    bool Elevated = false;  // its undo needs administrator rights
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::System; }
    static constexpr auto Members() {
        return std::tuple{Field("TweakId", &TweakApplied::TweakId),   Field("Title", &TweakApplied::Title),
                          Field("Group", &TweakApplied::Group),       Field("GroupName", &TweakApplied::GroupName),
                          Field("Registry", &TweakApplied::Registry), Field("Power", &TweakApplied::Power),
                          Field("Elevated", &TweakApplied::Elevated)};
    }
    bool operator==(const TweakApplied& other) const { return SameEntry(*this, other); }
};

struct IndexServiceInstalled {
    static constexpr std::string_view Discriminator = "indexServiceInstalled";
    static constexpr std::wstring_view TypeName = L"IndexServiceInstalled";

    Text OwnerSid;
    // A SHA-256 depends on the file's bytes alone, so it stays the same when the program is moved
    // or renamed and changes when its content does.
    Text ExeSha256;
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::Install; }
    static constexpr auto Members() {
        return std::tuple{Field("OwnerSid", &IndexServiceInstalled::OwnerSid),
                          Field("ExeSha256", &IndexServiceInstalled::ExeSha256)};
    }
    bool operator==(const IndexServiceInstalled& other) const { return SameEntry(*this, other); }
};

// Covers two sets of things in one entry: the registry keys below ClassesRoot and the files in
// SendToDir.
struct ExplorerVerbsRegistered {
    static constexpr std::string_view Discriminator = "explorerVerbsRegistered";
    static constexpr std::wstring_view TypeName = L"ExplorerVerbsRegistered";

    Text ClassesRoot;
    // Two entries read separately hold separate lists, so they do not compare equal even if the
    // strings agree. To recognise the same change again, compare Id. SendToFiles behaves alike.
    List<Text> Keys;
    Text SendToDir;
    List<Text> SendToFiles;
    Text ExePath;
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::System; }
    static constexpr auto Members() {
        return std::tuple{Field("ClassesRoot", &ExplorerVerbsRegistered::ClassesRoot),
                          Field("Keys", &ExplorerVerbsRegistered::Keys),
                          Field("SendToDir", &ExplorerVerbsRegistered::SendToDir),
                          Field("SendToFiles", &ExplorerVerbsRegistered::SendToFiles),
                          Field("ExePath", &ExplorerVerbsRegistered::ExePath)};
    }
    bool operator==(const ExplorerVerbsRegistered& other) const { return SameEntry(*this, other); }
};

// Both schemes are plain Guids, so there is no "absent" state: a record must be filled with both
// before it is journaled. The order in Members() puts the earlier scheme first.
struct PowerSchemeSwitched {
    static constexpr std::string_view Discriminator = "powerSchemeSwitched";
    static constexpr std::wstring_view TypeName = L"PowerSchemeSwitched";

    Guid Before;
    Guid Set;
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::System; }
    static constexpr auto Members() {
        return std::tuple{Field("Before", &PowerSchemeSwitched::Before), Field("Set", &PowerSchemeSwitched::Set)};
    }
    bool operator==(const PowerSchemeSwitched& other) const { return SameEntry(*this, other); }
};

// Holds the value on both sides of the change, so the present setting can be compared with
// AppliedValue before PreviousValue is put back.
struct GpuPreferenceSet {
    static constexpr std::string_view Discriminator = "gpuPreferenceSet";
    static constexpr std::wstring_view TypeName = L"GpuPreferenceSet";

    Text KeyPath;
    // The user's line shows only the file name and keeps the extension: "C:\Games\a.exe" becomes
    // "a.exe". An absent path is passed on as absent.
    Text ExePath;
    Text PreviousValue;
    Text AppliedValue;
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::System; }
    static constexpr auto Members() {
        return std::tuple{Field("KeyPath", &GpuPreferenceSet::KeyPath), Field("ExePath", &GpuPreferenceSet::ExePath),
                          Field("PreviousValue", &GpuPreferenceSet::PreviousValue),
                          Field("AppliedValue", &GpuPreferenceSet::AppliedValue)};
    }
    bool operator==(const GpuPreferenceSet& other) const { return SameEntry(*this, other); }
};

// The two modes have to be known Guids for the user's line to name them, since it shows the
// earlier and the applied mode side by side. Group and GroupName are not part of that line.
struct PowerModeSet {
    static constexpr std::string_view Discriminator = "powerModeSet";
    static constexpr std::wstring_view TypeName = L"PowerModeSet";

    Guid PreviousAcMode;
    Guid AppliedAcMode;
    std::optional<Guid> Group;
    Text GroupName;
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::System; }
    static constexpr auto Members() {
        return std::tuple{Field("PreviousAcMode", &PowerModeSet::PreviousAcMode),
                          Field("AppliedAcMode", &PowerModeSet::AppliedAcMode), Field("Group", &PowerModeSet::Group),
                          Field("GroupName", &PowerModeSet::GroupName)};
    }
    bool operator==(const PowerModeSet& other) const { return SameEntry(*this, other); }
};

// One value under the current user's hive, with its data before and after as text. PreviousData
// that is absent stays distinct from data that is an empty string.
struct HkcuValueSet {
    static constexpr std::string_view Discriminator = "hkcuValueSet";
    static constexpr std::wstring_view TypeName = L"HkcuValueSet";

    Text KeyPath;
    Text Name;
    Text PreviousData;
    Text AppliedData;
    Text Thing;  // the crash fix it belongs to
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::System; }
    static constexpr auto Members() {
        return std::tuple{Field("KeyPath", &HkcuValueSet::KeyPath), Field("Name", &HkcuValueSet::Name),
                          Field("PreviousData", &HkcuValueSet::PreviousData),
                          Field("AppliedData", &HkcuValueSet::AppliedData), Field("Thing", &HkcuValueSet::Thing)};
    }
    bool operator==(const HkcuValueSet& other) const { return SameEntry(*this, other); }
};

// A report more than a record to restore from: it holds what was cleaned and how much, but no
// earlier state, so deleted files cannot be rebuilt from it.
struct CleanupDone {
    static constexpr std::string_view Discriminator = "cleanupDone";
    static constexpr std::wstring_view TypeName = L"CleanupDone";

    // JournalDescriber resolves it to the item's title; text it cannot resolve is shown as it
    // stands.
    Text Item;  // a CleanupKind's name or number
    // 64 bits wide because a 32-bit signed count ends at 2,147,483,647 bytes, just under 2 GiB,
    // which a single cleanup can exceed.
    std::int64_t Bytes = 0;
    std::int32_t Files = 0;
    Guid Id;
    DateTimeOffset At;

    ChangeCategory Category() const noexcept { return ChangeCategory::System; }
    static constexpr auto Members() {
        return std::tuple{Field("Item", &CleanupDone::Item), Field("Bytes", &CleanupDone::Bytes),
                          Field("Files", &CleanupDone::Files)};
    }
    bool operator==(const CleanupDone& other) const { return SameEntry(*this, other); }
};

}  // namespace Veltrane::Core::Journal
