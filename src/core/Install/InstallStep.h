// One step of an install plan and its one-line text. Every step that
// registers something with the system carries the journal entry that
// records it, unless an entry left pending by an earlier install already
// covers it; the installer records the entry before it makes the change.
//
// The kinds are closed: InstallStep holds exactly one of the nine below.
// Steps are immutable values compared member-wise, kind included. Pure;
// safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/Install/UninstallInfo.h"
#include "core/Journal/JournalEntry.h"

namespace Veltrane::Core::Install {

struct CreateFolder {
    static constexpr std::wstring_view TypeName = L"CreateFolder";
    std::wstring Path;
    std::optional<Journal::InstallFolderCreated> Entry;
    bool operator==(const CreateFolder&) const = default;
};

struct CopyPayload {
    static constexpr std::wstring_view TypeName = L"CopyPayload";
    std::wstring InstallDir;
    bool operator==(const CopyPayload&) const = default;
};

struct WriteUninstallEntry {
    static constexpr std::wstring_view TypeName = L"WriteUninstallEntry";
    std::wstring KeyPath;
    UninstallInfo Info;
    std::optional<Journal::UninstallEntryRegistered> Entry;
    bool operator==(const WriteUninstallEntry&) const = default;
};

struct CreateShortcut {
    static constexpr std::wstring_view TypeName = L"CreateShortcut";
    std::wstring Path;
    std::wstring Target;
    std::wstring WorkingDir;
    std::optional<Journal::ShortcutCreated> Entry;
    bool operator==(const CreateShortcut&) const = default;
};

// No entry of its own: the undo of the Start menu shortcut's entry also
// removes the uninstall shortcuts that still start the restore tool.
struct CreateUninstallShortcut {
    static constexpr std::wstring_view TypeName = L"CreateUninstallShortcut";
    std::wstring Path;
    std::wstring Target;
    std::wstring Arguments;
    std::wstring IconPath;
    std::wstring WorkingDir;
    bool operator==(const CreateUninstallShortcut&) const = default;
};

struct WriteAutostart {
    static constexpr std::wstring_view TypeName = L"WriteAutostart";
    std::wstring RunKey;
    std::wstring ValueName;
    std::wstring Command;
    std::optional<Journal::AutostartRegistered> Entry;
    bool operator==(const WriteAutostart&) const = default;
};

struct EnableIdentity {
    static constexpr std::wstring_view TypeName = L"EnableIdentity";
    std::wstring ShellExe;
    bool operator==(const EnableIdentity&) const = default;
};

struct EnableFastSearch {
    static constexpr std::wstring_view TypeName = L"EnableFastSearch";
    std::wstring InstallDir;
    bool operator==(const EnableFastSearch&) const = default;
};

struct StartShell {
    static constexpr std::wstring_view TypeName = L"StartShell";
    std::wstring ShellExe;
    bool operator==(const StartShell&) const = default;
};

using StepVariant = std::variant<CreateFolder, CopyPayload, WriteUninstallEntry, CreateShortcut,
                                 CreateUninstallShortcut, WriteAutostart, EnableIdentity, EnableFastSearch, StartShell>;

namespace Detail {
template <class K, class V>
struct IsStepAlternative;
template <class K, class... Ts>
struct IsStepAlternative<K, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<K, Ts> || ...)> {};
}  // namespace Detail

template <class K>
concept StepKind = Detail::IsStepAlternative<std::remove_cvref_t<K>, StepVariant>::value;

class InstallStep {
public:
    template <StepKind K>
    InstallStep(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: a step of a kind is that kind

    // The journal entry to record before the step runs, or none.
    std::optional<Journal::JournalEntry> Entry() const;
    // "CreateFolder", "CopyPayload", ...
    std::wstring_view TypeName() const noexcept;

    template <StepKind K>
    const K* As() const noexcept {
        return std::get_if<K>(&kind_);
    }
    template <StepKind K>
    bool Is() const noexcept {
        return std::holds_alternative<K>(kind_);
    }
    const StepVariant& Kind() const noexcept { return kind_; }

    // "CreateFolder { Path = C:\x, Entry = InstallFolderCreated { ... } }"; no entry shows as nothing.
    std::wstring ToString() const;
    bool operator==(const InstallStep&) const = default;

private:
    StepVariant kind_;
};

struct InstallSteps {
    // The step's line in the dry-run listing and the log: fixed English text,
    // with " [journal: <kind>]" when the step carries an entry.
    static std::wstring Describe(const InstallStep& step);
    // "installFolderCreated", "uninstallEntryRegistered", "shortcutCreated",
    // "autostartRegistered", "certificateTrusted" for those kinds, else the
    // entry type's own name ("IndexServiceInstalled").
    static std::wstring KindOf(const Journal::JournalEntry& entry);
};

}  // namespace Veltrane::Core::Install
