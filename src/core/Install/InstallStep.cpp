#include "core/Install/InstallStep.h"

#include <initializer_list>
#include <utility>

#include "core/Common/Utf.h"
#include "core/Install/InstallNames.h"

namespace Veltrane::Core::Install {
namespace {

constexpr std::wstring_view Arrow = L" \u2192 ";

template <class E>
std::wstring EntryText(const std::optional<E>& entry) {
    return entry ? Journal::JournalEntry(*entry).ToString() : std::wstring();
}

using Members = std::initializer_list<std::pair<std::wstring_view, std::wstring>>;

// "Name { A = a, B = b }"
std::wstring Record(std::wstring_view name, Members members) {
    std::wstring text(name);
    text += L" {";
    const wchar_t* separator = L" ";
    for (const auto& [member, value] : members) {
        text += separator;
        text += member;
        text += L" = ";
        text += value;
        separator = L", ";
    }
    return text + L" }";
}

std::wstring TextOf(const CreateFolder& s) {
    return Record(s.TypeName, {{L"Path", s.Path}, {L"Entry", EntryText(s.Entry)}});
}
std::wstring TextOf(const CopyPayload& s) { return Record(s.TypeName, {{L"InstallDir", s.InstallDir}}); }
std::wstring TextOf(const WriteUninstallEntry& s) {
    return Record(s.TypeName, {{L"KeyPath", s.KeyPath}, {L"Info", s.Info.ToString()}, {L"Entry", EntryText(s.Entry)}});
}
std::wstring TextOf(const CreateShortcut& s) {
    return Record(s.TypeName, {{L"Path", s.Path}, {L"Target", s.Target}, {L"WorkingDir", s.WorkingDir},
                               {L"Entry", EntryText(s.Entry)}});
}
std::wstring TextOf(const CreateUninstallShortcut& s) {
    return Record(s.TypeName, {{L"Path", s.Path}, {L"Target", s.Target}, {L"Arguments", s.Arguments},
                               {L"IconPath", s.IconPath}, {L"WorkingDir", s.WorkingDir}});
}
std::wstring TextOf(const WriteAutostart& s) {
    return Record(s.TypeName, {{L"RunKey", s.RunKey}, {L"ValueName", s.ValueName}, {L"Command", s.Command},
                               {L"Entry", EntryText(s.Entry)}});
}
std::wstring TextOf(const EnableIdentity& s) { return Record(s.TypeName, {{L"ShellExe", s.ShellExe}}); }
std::wstring TextOf(const EnableFastSearch& s) { return Record(s.TypeName, {{L"InstallDir", s.InstallDir}}); }
std::wstring TextOf(const StartShell& s) { return Record(s.TypeName, {{L"ShellExe", s.ShellExe}}); }

std::wstring LineOf(const CreateFolder& s) { return L"Create folder: " + s.Path; }
std::wstring LineOf(const CopyPayload& s) {
    std::wstring names;
    for (const auto name : InstallNames::PayloadFiles) {
        if (!names.empty()) names += L", ";
        names += name;
    }
    return L"Copy files: " + names + std::wstring(Arrow) + s.InstallDir;
}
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

template <class K>
concept WithEntry = requires(const K& k) { k.Entry; };

}  // namespace

std::optional<Journal::JournalEntry> InstallStep::Entry() const {
    return std::visit(
        [](const auto& step) -> std::optional<Journal::JournalEntry> {
            if constexpr (WithEntry<std::remove_cvref_t<decltype(step)>>) {
                if (step.Entry) return Journal::JournalEntry(*step.Entry);
            }
            return std::nullopt;
        },
        kind_);
}

std::wstring_view InstallStep::TypeName() const noexcept {
    return std::visit([](const auto& step) { return step.TypeName; }, kind_);
}

std::wstring InstallStep::ToString() const {
    return std::visit([](const auto& step) { return TextOf(step); }, kind_);
}

std::wstring InstallSteps::Describe(const InstallStep& step) {
    std::wstring line = std::visit([](const auto& s) { return LineOf(s); }, step.Kind());
    if (const auto entry = step.Entry()) line += L" [journal: " + KindOf(*entry) + L"]";
    return line;
}

std::wstring InstallSteps::KindOf(const Journal::JournalEntry& entry) {
    using namespace Journal;
    if (entry.Is<InstallFolderCreated>() || entry.Is<UninstallEntryRegistered>() || entry.Is<ShortcutCreated>() ||
        entry.Is<AutostartRegistered>() || entry.Is<CertificateTrusted>())
        return Utf8ToWide(entry.Discriminator());
    return std::wstring(entry.TypeName());
}

}  // namespace Veltrane::Core::Install
