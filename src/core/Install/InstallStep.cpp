/*
 * Turns the steps of a plan into text and hands out the journal entry a step carries. Both work by
 * visiting the step's variant: the TextOf overloads render the full record with its members, the
 * LineOf overloads the short line for the listing and the log. The visits are resolved at compile
 * time, so a new kind of step does not build until it has an overload in both sets. The short line
 * also gets its journal suffix from the entry that the step's own accessor returns.
 */
#include "core/Install/InstallStep.h"

#include "core/Common/Utf.h"
#include "core/Install/InstallNames.h"

namespace Veltrane::Core::Install {
namespace {

constexpr std::wstring_view Arrow = L" \u2192 ";

// Wraps the concrete entry in the general JournalEntry to reuse its text. An empty optional gives
// an empty string, so the record then ends in "Entry = " with nothing behind it.
template <class E>
std::wstring EntryText(const std::optional<E>& entry) {
    return entry ? Journal::JournalEntry(*entry).ToString() : std::wstring();
}

// "Name { A = a, B = b }"
class RecordText {
public:
    explicit RecordText(std::wstring_view name) : text_(name) { text_ += L" { "; }
    // Returns the object itself so that calls chain on one temporary, which lives until the end of
    // the full expression; Done hands out a new string, so nothing refers to the temporary
    // afterwards.
    RecordText& Add(std::wstring_view member, std::wstring_view value) {
        if (!first_) text_ += L", ";
        first_ = false;
        text_ += member;
        text_ += L" = ";
        text_ += value;
        return *this;
    }
    std::wstring Done() { return text_ + L" }"; }

private:
    std::wstring text_;
    bool first_ = true;
};

std::wstring TextOf(const CreateFolder& s) {
    return RecordText(s.TypeName).Add(L"Path", s.Path).Add(L"Entry", EntryText(s.Entry)).Done();
}
std::wstring TextOf(const CopyPayload& s) { return RecordText(s.TypeName).Add(L"InstallDir", s.InstallDir).Done(); }
std::wstring TextOf(const WriteUninstallEntry& s) {
    return RecordText(s.TypeName)
        .Add(L"KeyPath", s.KeyPath)
        .Add(L"Info", s.Info.ToString())
        .Add(L"Entry", EntryText(s.Entry))
        .Done();
}
std::wstring TextOf(const CreateShortcut& s) {
    return RecordText(s.TypeName)
        .Add(L"Path", s.Path)
        .Add(L"Target", s.Target)
        .Add(L"WorkingDir", s.WorkingDir)
        .Add(L"Entry", EntryText(s.Entry))
        .Done();
}
std::wstring TextOf(const CreateUninstallShortcut& s) {
    return RecordText(s.TypeName)
        .Add(L"Path", s.Path)
        .Add(L"Target", s.Target)
        .Add(L"Arguments", s.Arguments)
        .Add(L"IconPath", s.IconPath)
        .Add(L"WorkingDir", s.WorkingDir)
        .Done();
}
std::wstring TextOf(const WriteAutostart& s) {
    return RecordText(s.TypeName)
        .Add(L"RunKey", s.RunKey)
        .Add(L"ValueName", s.ValueName)
        .Add(L"Command", s.Command)
        .Add(L"Entry", EntryText(s.Entry))
        .Done();
}
std::wstring TextOf(const EnableIdentity& s) { return RecordText(s.TypeName).Add(L"ShellExe", s.ShellExe).Done(); }
std::wstring TextOf(const EnableFastSearch& s) {
    return RecordText(s.TypeName).Add(L"InstallDir", s.InstallDir).Done();
}
std::wstring TextOf(const StartShell& s) { return RecordText(s.TypeName).Add(L"ShellExe", s.ShellExe).Done(); }

std::wstring LineOf(const CreateFolder& s) { return L"Create folder: " + s.Path; }
// The names come from InstallNames::PayloadFiles, since the step itself holds just the folder.
std::wstring LineOf(const CopyPayload& s) {
    std::wstring names;
    for (const auto name : InstallNames::PayloadFiles) {
        if (!names.empty()) names += L", ";
        names += name;
    }
    return L"Copy files: " + names + std::wstring(Arrow) + s.InstallDir;
}
// The hive is added as text here because KeyPath is relative to HKEY_CURRENT_USER.
std::wstring LineOf(const WriteUninstallEntry& s) { return L"Apps entry: HKCU\\" + s.KeyPath; }
std::wstring LineOf(const CreateShortcut& s) { return L"Shortcut: " + s.Path + std::wstring(Arrow) + s.Target; }
std::wstring LineOf(const CreateUninstallShortcut& s) {
    return L"Shortcut: " + s.Path + std::wstring(Arrow) + s.Target + L" " + s.Arguments;
}
std::wstring LineOf(const WriteAutostart& s) {
    return L"Registry: HKCU\\" + s.RunKey + L"\\" + s.ValueName + L" = " + s.Command;
}
std::wstring LineOf(const EnableIdentity&) { return L"Identity: local certificate + signed package"; }
std::wstring LineOf(const EnableFastSearch&) {
    return L"Fast file search: KestrinIndex service (asks for administrator permission)";
}
std::wstring LineOf(const StartShell& s) { return L"Start: " + s.ShellExe; }

// Holds for step types with a member called Entry. The accessor below finds registering steps
// through that name alone, so a renamed member would silently drop the step's entry from the log
// line and from callers.
template <class K>
concept WithEntry = requires(const K& k) { k.Entry; };

}  // namespace

std::optional<Journal::JournalEntry> InstallStep::Entry() const {
    return std::visit(
        [](const auto& step) -> std::optional<Journal::JournalEntry> {
            // The lambda's parameter is a const reference, so the qualifiers are stripped before
            // the test. For kinds without the member the branch is discarded at compile time,
            // which lets one lambda serve all nine kinds.
            if constexpr (WithEntry<std::remove_cvref_t<decltype(step)>>) {
                if (step.Entry) return Journal::JournalEntry(*step.Entry);
            }
            return std::nullopt;
        },
        kind_);
}

std::wstring_view InstallStep::TypeName() const noexcept {
    // The view points at a static constant of the step type, so it stays valid after the step is
    // gone.
    return std::visit([](const auto& step) { return step.TypeName; }, kind_);
}

std::wstring InstallStep::ToString() const {
    return std::visit([](const auto& step) { return TextOf(step); }, kind_);
}

std::wstring InstallSteps::Describe(const InstallStep& step) {
    std::wstring line = std::visit([](const auto& s) { return LineOf(s); }, step.Kind());
    // A CreateFolder step for C:\x with an entry gives "Create folder: C:\x [journal:
    // installFolderCreated]"; without one the line ends after the path.
    if (const auto entry = step.Entry()) line += L" [journal: " + KindOf(*entry) + L"]";
    return line;
}

std::wstring InstallSteps::KindOf(const Journal::JournalEntry& entry) {
    using namespace Journal;
    // An entry kind not listed here falls through to its type name, so adding a kind to this list
    // changes the text it shows in listings and logs.
    if (entry.Is<InstallFolderCreated>() || entry.Is<UninstallEntryRegistered>() || entry.Is<ShortcutCreated>() ||
        entry.Is<AutostartRegistered>() || entry.Is<CertificateTrusted>())
        return Utf8ToWide(entry.Discriminator());
    return std::wstring(entry.TypeName());
}

}  // namespace Veltrane::Core::Install
