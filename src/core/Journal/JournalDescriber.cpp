/*
 * Turns one journal entry into a translated line for the user. Describe visits the variant inside
 * the entry, runs the lambda that matches the kind it holds, and looks up a text by key, filling
 * in values from the record where the text takes them. Missing values travel as an empty optional
 * right into the formatter, so the helpers keep "none" apart from an empty string. Nothing is
 * remembered between calls.
 */
#include "core/Journal/JournalDescriber.h"

#include "core/Common/Paths.h"
#include "core/Health/PowerModes.h"
#include "core/QuickLook/FileFacts.h"
#include "core/Storage/CleanupCatalog.h"
#include "core/Text/Tx.h"

namespace Veltrane::Core::Journal {
namespace {

using Health::PowerModes;
using Core::Text::Tx;

// Inherits the call operator of each lambda it is built from, so that overload resolution on the
// held kind picks one. The using line is needed because operators found in several bases would
// otherwise be ambiguous.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::optional<std::wstring> FileNameOf(const Text& path) {
    if (!path) return std::nullopt;
    return std::wstring(Paths::FileName(*path));
}

}  // namespace

std::wstring JournalDescriber::Describe(const JournalEntry& entry) {
    // A lambda naming the exact kind beats the generic one, so the order of the list does not
    // matter. std::visit needs the same return type from each of them.
    return std::visit(
        Overloaded{
            [](const TaskbarHidden&) { return Tx::Get(L"core1.journal.taskbarHidden"); },
            [](const TaskbarAutoHideSet&) { return Tx::Get(L"core1.journal.taskbarAutoHide"); },
            [](const TaskbandRedirected&) { return Tx::Get(L"core1.journal.taskbandRedirected"); },
            [](const TrayIconDemoted& e) { return Tx::Format(L"core1.journal.trayDemoted", TrayName(e)); },
            [](const PackageIdentityRegistered&) { return Tx::Get(L"core1.journal.identity"); },
            [](const DisplayConfigChanged& e) { return Tx::Format(L"core1.journal.display", e.Change); },
            [](const InstallFolderCreated& e) {
                return Tx::Format(e.Adopted ? L"core1.journal.folderAdopted" : L"core1.journal.folderCreated",
                                  e.Path);
            },
            [](const UninstallEntryRegistered&) { return Tx::Get(L"core1.journal.uninstallEntry"); },
            [](const ShortcutCreated&) { return Tx::Get(L"core1.journal.shortcut"); },
            [](const AutostartRegistered&) { return Tx::Get(L"core1.journal.autostart"); },
            [](const CertificateTrusted&) { return Tx::Get(L"core1.journal.certificate"); },
            [](const TweakApplied& e) { return Tx::Format(L"core1.journal.tweak", e.Title); },
            [](const Tweaks::SpiSet& e) { return Tx::Format(L"core1.journal.tweak", e.Title); },
            [](const IndexServiceInstalled&) { return Tx::Get(L"core1.journal.indexService"); },
            [](const ExplorerVerbsRegistered&) { return Tx::Get(L"core1.journal.explorerVerbs"); },
            [](const PowerSchemeSwitched&) { return Tx::Get(L"core1.journal.powerScheme"); },
            [](const PowerModeSet& e) {
                return Tx::Format(L"p17.journal.powerMode", PowerModes::Name(e.PreviousAcMode),
                                  PowerModes::Name(e.AppliedAcMode));
            },
            [](const GpuPreferenceSet& e) { return Tx::Format(L"p17.journal.gpuPreference", FileNameOf(e.ExePath)); },
            [](const HkcuValueSet& e) { return Tx::Format(L"p17c.journal.value", e.Thing); },
            [](const CleanupDone& e) {
                return Tx::Format(L"hv.journal.cleanup", CleanupTitle(e.Item), QuickLook::FileFacts::Size(e.Bytes));
            },
            // A kind without a text of its own is named by its type.
            [](const auto& e) { return Tx::Format(L"core1.journal.other", std::wstring(e.TypeName)); },
        },
        entry.Kind());
}

std::optional<std::wstring> JournalDescriber::CleanupTitle(const std::optional<std::wstring>& item) {
    if (!item) return std::nullopt;
    // Text that is no known kind, or a kind the catalog does not list, falls through to the raw
    // text below.
    if (const std::optional<Storage::CleanupKind> kind = Storage::ParseCleanupKind(*item))
        for (const Storage::CleanupItem& known : Storage::CleanupCatalog::Items())
            if (known.Kind == *kind) return known.Title();
    return item;
}

std::optional<std::wstring> JournalDescriber::TrayName(const TrayIconDemoted& entry) {
    if (entry.ExecutablePath) {
        std::wstring_view name = Paths::FileName(*entry.ExecutablePath);
        const std::size_t dot = name.rfind(L'.');
        // Only the last dot counts: "tool.v2.exe" gives "tool.v2". A file called ".exe" leaves an
        // empty name, and then the subkey is used.
        if (dot != std::wstring_view::npos) name = name.substr(0, dot);
        if (!name.empty()) return std::wstring(name);
    }
    return entry.SubKey;
}

}  // namespace Veltrane::Core::Journal
