#include "core/Install/InstallPlan.h"

#include "core/Common/Base64.h"
#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/OwnArtifacts.h"

namespace Veltrane::Core::Install {
namespace {

using namespace Journal;

constexpr std::wstring_view RunValueName = L"Kestrin";

// Makes "\Software\X\" and "Software\X" compare equal; backslashes inside the key stay. The result
// is a view into the caller's text.
std::wstring_view TrimBackslashes(std::wstring_view key) noexcept {
    while (!key.empty() && key.front() == L'\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == L'\\') key.remove_suffix(1);
    return key;
}

// Of several matches the latest in file order wins. The pointer leads into pending and holds only
// while that vector is unchanged.
template <class K, class Match>
const K* LastPending(const std::vector<JournalEntry>& pending, Match match) {
    const K* found = nullptr;
    for (const auto& entry : pending)
        if (const K* k = entry.As<K>(); k && match(*k)) found = k;
    return found;
}

}  // namespace

bool InstallPlan::SamePath(const std::optional<std::wstring>& path, std::wstring_view other) noexcept {
    return path && !Strings::IsBlank(*path) && Paths::SamePlace(*path, other);
}

bool InstallPlan::SameKey(const std::optional<std::wstring>& key, std::wstring_view other) noexcept {
    return key && Strings::EqualsIgnoreCase(TrimBackslashes(*key), TrimBackslashes(other));
}

// Wraps the target in one pair of quotes, so that a path with spaces is read as a single program.
// Quotes already there are stripped first to avoid doubling them. The blank test must come first,
// since front() and back() need a non-empty text.
bool InstallPlan::IsOwnTarget(const std::optional<std::wstring>& target, std::wstring_view installDir) {
    if (!target || Strings::IsBlank(*target)) return false;
    std::wstring_view text = *target;
    if (text.front() == L'"' || text.back() == L'"') text = Strings::TrimChar(text, L'"');
    return OwnArtifacts::IsOwnCommand(L"\"" + std::wstring(text) + L"\"", installDir);
}

std::vector<InstallStep> InstallPlan::Build(const InstallTargets& t, const ExistingInstall& e, const InstallOptions& o,
                                            const IdSource& newId, const DateTimeOffset& at) {
    if (!newId) throw ArgumentNullError(L"newId");
    const std::wstring& d = t.InstallDir;
    const std::wstring shell = Paths::Combine(d, InstallBrand::Current().ShellExe);
    const std::vector<JournalEntry>& pending = e.Pending;
    std::vector<InstallStep> plan;

    CreateFolder folder{d, std::nullopt};
    // A pending entry for this folder means its creation is already recorded, so Entry stays empty
    // and no second id is drawn.
    if (!LastPending<InstallFolderCreated>(pending, [&](const auto& k) { return SamePath(k.Path, d); }))
        folder.Entry = InstallFolderCreated{.Path = d, .Adopted = false, .Id = newId(), .At = at};
    plan.emplace_back(std::move(folder));

    plan.emplace_back(CopyPayload{.InstallDir = d});

    WriteUninstallEntry apps{t.UninstallKey, {}, std::nullopt};
    Guid token;
    // The token is the id of the entry that registered the Apps key. Reusing a pending one keeps
    // the command line in step with the journal; otherwise the new entry's id serves. Both the
    // Apps information and the uninstall shortcut below must get this same value.
    if (const auto* reused = LastPending<UninstallEntryRegistered>(
            pending, [&](const auto& k) { return SameKey(k.KeyPath, t.UninstallKey); })) {
        token = reused->Id;
    } else {
        apps.Entry = UninstallEntryRegistered{.KeyPath = t.UninstallKey, .Id = newId(), .At = at};
        token = apps.Entry->Id;
    }
    apps.Info = UninstallInfo::For(d, o.Version, o.PayloadBytes, o.Today, token);
    plan.emplace_back(std::move(apps));

    const std::wstring shortcutPath = t.ShortcutPath();
    CreateShortcut shortcut{shortcutPath, shell, d, std::nullopt};
    if (!LastPending<ShortcutCreated>(pending, [&](const auto& k) { return SamePath(k.Path, shortcutPath); })) {
        // Only a shortcut that leads elsewhere is worth keeping: the bytes "abc" are stored as
        // "YWJj". One that already points to our own program is recorded as no previous shortcut.
        // A shortcut whose target is unknown counts as foreign, so its bytes are kept.
        Text previous;
        if (e.ShortcutBytes && !IsOwnTarget(e.ShortcutTarget, d)) previous = Base64::Encode(*e.ShortcutBytes);
        shortcut.Entry = ShortcutCreated{.Path = shortcutPath, .PreviousBase64 = previous, .Id = newId(), .At = at};
    }
    plan.emplace_back(std::move(shortcut));

    plan.emplace_back(CreateUninstallShortcut{t.UninstallShortcutPath(), Paths::Combine(d, L"KestrinRestore.exe"),
                                              UninstallArgs::HubArguments(token), shell, d});

    WriteAutostart autostart{t.RunKey, std::wstring(RunValueName), InstallCommands::Autostart(d), std::nullopt};
    if (!LastPending<AutostartRegistered>(pending, [&](const auto& k) {
            return SameKey(k.RunKey, t.RunKey) && k.ValueName && Strings::EqualsIgnoreCase(*k.ValueName, RunValueName);
        })) {
        // The command and its approval belong together. When the command found is already our own,
        // both are dropped, so the entry doesn't present our own value as the earlier state.
        // Otherwise approval bytes 0A 00 are kept as "0A00", even if there is no command.
        Text previousCommand = e.RunCommand;
        Text previousApproved;
        if (e.Approved) previousApproved = Hex::Encode(*e.Approved, Hex::Case::Upper);
        if (previousCommand && OwnArtifacts::IsOwnCommand(*previousCommand, d)) {
            previousCommand.reset();
            previousApproved.reset();
        }
        autostart.Entry = AutostartRegistered{.RunKey = t.RunKey,
                                              .ValueName = std::wstring(RunValueName),
                                              .PreviousCommand = previousCommand,
                                              .ApprovedKey = t.ApprovedKey,
                                              .PreviousApprovedHex = previousApproved,
                                              .Id = newId(),
                                              .At = at};
    }
    plan.emplace_back(std::move(autostart));

    // These steps are left out in a sandbox whatever the options say. The shell comes last, after
    // the steps that set up what was asked for.
    if (!t.Sandbox) {
        if (o.Identity) plan.emplace_back(EnableIdentity{shell});
        if (o.FastSearch) plan.emplace_back(EnableFastSearch{d});
        if (o.StartShell) plan.emplace_back(StartShell{shell});
    }
    return plan;
}

// Without the step, or in a sandbox, the answer is 0 before the route is looked at. 1 needs both a
// wanted identity and the TrustThenRegister route; an empty route compares unequal and so gives 2.
int FastSearchPlan::Decide(bool fastSearchStep, bool sandbox, const std::optional<Notifications::IdentityRoute>& route,
                           bool identityWanted) noexcept {
    if (!fastSearchStep || sandbox) return 0;
    if (identityWanted && route == Notifications::IdentityRoute::TrustThenRegister) return 1;
    return 2;
}

}  // namespace Veltrane::Core::Install
