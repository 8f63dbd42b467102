/*
 * Lists the context-menu verbs and takes a recorded registration of them back out. Undo drives the
 * rest: it checks the recorded root against the allowed ones, the keys against OwnedKeys and the
 * shortcuts with IsOurLink, copying what passes into two lists. RemoveKeys and RemoveLinks then
 * work on those lists alone, and RemoveKeys also asks IsOurs about each key's present command.
 * OwnedKeys is computed from Verbs, so renaming a verb or dropping a class there makes Undo refuse
 * records that hold the old keys.
 */
#include "core/Tools/ExplorerVerbs.h"

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Text/Tx.h"

namespace Veltrane::Core::Tools {
namespace {

using Tweaks::RegHive;

std::wstring_view Trimmed(std::wstring_view path) noexcept { return Strings::TrimChar(path, L'\\'); }

// Matches anywhere in the text, so a path, quotes or arguments around the program name do not
// matter.
bool ContainsIgnoreCase(std::wstring_view text, std::wstring_view part) {
    return Strings::ToUpperInvariant(text).find(Strings::ToUpperInvariant(part)) != std::wstring::npos;
}

template <class Range>
bool AnyEqualIgnoreCase(const Range& range, std::wstring_view value) {
    for (const auto& candidate : range)
        if (Strings::EqualsIgnoreCase(candidate, value)) return true;
    return false;
}

}  // namespace

std::wstring ExplorerVerbs::Verb::ToString() const {
    return L"Verb { Name = " + Name + L", Title = " + Title + L", Tool = " + Tool + L", Classes = [" +
           Strings::Join(Classes, L", ") + L"] }";
}

std::vector<ExplorerVerbs::Verb> ExplorerVerbs::Verbs() {
    using Text::Tx;
    return {
        {L"Lock", Tx::Get(L"core2.verb.lock"), L"lock", {L"*", L"Directory"}},
        {L"Rename", Tx::Get(L"core2.verb.rename"), L"rename", {L"*", L"Directory"}},
        {L"Resize", Tx::Get(L"core2.verb.resize"), L"resize", {L"SystemFileAssociations\\image"}},
        {L"DiskMap", Tx::Get(L"p16disk.verb"), L"diskmap", {L"Directory", L"Drive"}},
    };
}

// Verbs has seven verb and class pairs (two each for Lock, Rename and DiskMap, one for Resize),
// and two prefixes make fourteen keys, such as *\shell\Kestrin.Lock.
std::vector<std::wstring> ExplorerVerbs::OwnedKeys() {
    std::vector<std::wstring> keys;
    for (const Verb& verb : Verbs())
        for (const auto& cls : verb.Classes)
            for (const std::wstring_view prefix : {KeyPrefix, LegacyKeyPrefix})
                keys.push_back(cls + std::wstring(prefix) + verb.Name);
    return keys;
}

void ExplorerVerbs::Undo(const Journal::ExplorerVerbsRegistered& entry, Tweaks::IRegistryAccess& registry,
                         std::span<const std::wstring> allowedRoots,
                         std::span<const std::wstring> allowedSendToFolders) {
    const std::wstring& recordedRoot = entry.ClassesRoot ? *entry.ClassesRoot : std::wstring();
    const std::wstring root(Trimmed(recordedRoot));
    bool rootAllowed = false;
    // Both sides are trimmed, so a backslash at the end makes no difference. With no allowed
    // roots, every record is refused.
    for (const auto& allowed : allowedRoots)
        rootAllowed = rootAllowed || Strings::EqualsIgnoreCase(root, Trimmed(allowed));
    if (!rootAllowed)
        throw InvalidOperationError(L"The registry root in the record is not ours, left untouched: " + recordedRoot);

    std::vector<std::wstring> keys;
    const std::vector<std::wstring> owned = OwnedKeys();
    for (const auto& key : Journal::Elements(entry.Keys)) {
        // A null element becomes an empty key, which equals no owned key, so the whole record is
        // refused.
        const std::wstring k = key.value_or(L"");
        if (!AnyEqualIgnoreCase(owned, k))
            throw InvalidOperationError(L"A key in the record is not ours, left untouched: " + k);
        keys.push_back(k);
    }
    std::vector<std::wstring> files;
    for (const auto& file : Journal::Elements(entry.SendToFiles)) {
        const std::wstring f = file.value_or(L"");
        if (!IsOurLink(f, allowedSendToFolders))
            throw InvalidOperationError(L"A shortcut in the record is not ours, not deleted: " + f);
        files.push_back(f);
    }

    // An error raised while removing keys leaves the later keys and all the shortcuts in place.
    RemoveKeys(registry, root, keys);
    RemoveLinks(files);
}

bool ExplorerVerbs::IsOurs(Tweaks::IRegistryAccess& registry, std::wstring_view verbKeyPath) {
    std::optional<Tweaks::RegValue> command;
    try {
        command = registry.Read(RegHive::CurrentUser, std::wstring(verbKeyPath) + L"\\command", L"");
    } catch (const FormatError&) {
        return false;  // a command of a kind we never write is someone else's
    }
    // A missing command counts as ours, so an undo that stopped after deleting the command can be
    // run again and finish the key.
    if (!command) return true;
    return ContainsIgnoreCase(command->Data, L"KestrinTools.exe") ||
           ContainsIgnoreCase(command->Data, L"TarnelTools.exe");
}

// Any failure, such as a path that cannot be made full, gives false, which makes Undo refuse the
// record.
bool ExplorerVerbs::IsOurLink(std::wstring_view path, std::span<const std::wstring> folders) noexcept {
    try {
        const std::wstring full = Paths::FullPath(path);
        const std::wstring_view name = Paths::FileName(full);
        // The prefix has 10 characters, so a name of 9 or fewer cannot match. The prefix is
        // compared with case, the extension without.
        if (name.size() <= 9 || name.substr(0, LinkPrefix.size()) != LinkPrefix ||
            !Strings::EndsWithIgnoreCase(name, L".lnk"))
            return false;
        // Only the direct parent is compared, so a file in a subfolder of an allowed folder does
        // not pass.
        const std::wstring folder(Paths::TrimTrailingSeparators(Paths::Parent(full)));
        bool allowed = false;
        for (const auto& candidate : folders) {
            // Caught per candidate, because the outer handler would reject the path even if
            // another folder matches.
            try {
                allowed = allowed || Strings::EqualsIgnoreCase(folder, Paths::Normalize(candidate));
            } catch (const Error&) {
                // An allowed folder that cannot be made full allows nothing.
            }
        }
        if (!allowed) return false;
        const auto attributes = Files::OwnAttributes(folder);
        return !attributes || !(*attributes & 0x400 /* FILE_ATTRIBUTE_REPARSE_POINT */);
    } catch (...) {
        return false;
    }
}

void ExplorerVerbs::RemoveKeys(Tweaks::IRegistryAccess& registry, std::wstring_view root,
                               std::span<const std::wstring> keys) {
    for (const auto& key : keys) {
        const std::wstring path = std::wstring(root) + L"\\" + key;
        if (!IsOurs(registry, path)) continue;  // its command starts another program now
        const std::wstring command = path + L"\\command";
        // Values go before their key and the command key before the verb key, since a key is
        // deleted only when empty. If the command key holds another value, both keys stay, but
        // MUIVerb and Icon are still removed.
        registry.DeleteValue(RegHive::CurrentUser, command, L"");
        registry.DeleteKeyIfEmpty(RegHive::CurrentUser, command);
        registry.DeleteValue(RegHive::CurrentUser, path, L"MUIVerb");
        registry.DeleteValue(RegHive::CurrentUser, path, L"Icon");
        registry.DeleteKeyIfEmpty(RegHive::CurrentUser, path);
    }
}

void ExplorerVerbs::RemoveLinks(std::span<const std::wstring> files) {
    for (const auto& file : files) {
        const auto attributes = Files::OwnAttributes(file);
        // A file that is already gone is skipped, so repeating the undo does no harm, and a
        // directory with a shortcut's name is left alone.
        if (!attributes || (*attributes & 0x10 /* FILE_ATTRIBUTE_DIRECTORY */)) continue;
        Files::RemoveItself(file);
    }
}

}  // namespace Veltrane::Core::Tools
