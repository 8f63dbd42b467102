// The product's tools in Explorer's context menus (shell verbs under the
// user's classes root) and in the Send To folder, and the undo of their
// registration ("explorerVerbsRegistered" journal entry).
//
// The undo first proves that the record's classes root is an allowed one,
// that every key it names is one of the product's fourteen verb keys (either
// generation's prefix) and that every shortcut it names is a "Kestrin - "
// shortcut in an allowed Send To folder; only then is anything removed. A
// verb whose command now starts another program stays as it is, and a key
// still holding anything (a value, the default one included, or a subkey)
// is never deleted. Stateless; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Journal/JournalEntryKinds.h"
#include "core/Tweaks/IRegistryAccess.h"

namespace Veltrane::Core::Tools {

struct ExplorerVerbs {
    struct Verb {
        std::wstring Name;                  // part of the key name
        std::wstring Title;                 // the menu text, in the UI language
        std::wstring Tool;                  // the tool's word on the command line
        std::vector<std::wstring> Classes;  // class keys below the classes root

        bool operator==(const Verb&) const = default;
        std::wstring ToString() const;
    };

    static constexpr std::wstring_view KeyPrefix = L"\\shell\\Kestrin.";
    static constexpr std::wstring_view LegacyKeyPrefix = L"\\shell\\TarnelKestrin.";
    static constexpr std::wstring_view LinkPrefix = L"Kestrin - ";

    // The verbs, titles in the UI language.
    static std::vector<Verb> Verbs();
    // Every verb key of every class with either generation's prefix.
    static std::vector<std::wstring> OwnedKeys();

    // All checks before any change; InvalidOperationError naming what is not ours.
    static void Undo(const Journal::ExplorerVerbsRegistered& entry, Tweaks::IRegistryAccess& registry,
                     std::span<const std::wstring> allowedRoots, std::span<const std::wstring> allowedSendToFolders);
    // The verb key has no command, or one that starts the product's tools.
    static bool IsOurs(Tweaks::IRegistryAccess& registry, std::wstring_view verbKeyPath);
    // A "Kestrin - *.lnk" file directly in one of the folders, which is no
    // link: behind a link the file lies in a folder that is not ours.
    static bool IsOurLink(std::wstring_view path, std::span<const std::wstring> folders) noexcept;
    // Removes the command, the verb's values and the keys left empty, for
    // every key that is still ours.
    static void RemoveKeys(Tweaks::IRegistryAccess& registry, std::wstring_view root,
                           std::span<const std::wstring> keys);
    // Deletes each file that exists.
    static void RemoveLinks(std::span<const std::wstring> files);
};

}  // namespace Veltrane::Core::Tools
