// The change applier of one test over a real journal file: install targets
// shaped like a real install in the test's own folder and under its own key
// "Software\Kestrin-tests\<unique>" (the previous generation's targets beside
// them), the log file in that folder, and builders of the install entries and
// of what they name (an install folder with its marker, shell links, values).
#pragma once

#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/InstallTargets.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Text/Tx.h"
#include "native/Install/ShellLinks.h"
#include "native/Shell/NativeChangeApplier.h"
#include "support/SandboxInstall.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

#include <gtest/gtest.h>

namespace Veltrane::Tests {

inline void SetUserString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    WriteUserValue(key, name, REG_SZ, StringBytes(value));
}
inline void SetUserBinary(const std::wstring& key, const std::wstring& name, std::string_view bytes) {
    WriteUserValue(key, name, REG_BINARY, bytes);
}
// A missing value and one of another type both give nullopt, so a test that has to tell them apart
// needs ReadUserValue. An empty binary value gives an empty string.
inline std::optional<std::string> UserBinary(const std::wstring& key, const std::wstring& name) {
    const auto value = ReadUserValue(key, name);
    if (!value || value->Type != REG_BINARY) return std::nullopt;
    return value->Bytes;
}

// Makes the parent folders first, so a test can name a deep path straight away. The default
// content is for files that merely have to exist.
inline void Write(const std::wstring& path, std::string_view bytes = "x") {
    Core::Files::CreateDirectories(Core::Paths::Parent(path));
    WriteFileBytes(path, bytes);
}


// The members are built in the order they are declared, and later ones use earlier ones: the
// targets need the folder and the key, the applier needs the log path and the targets, and the
// journal needs its path. They are destroyed in reverse, so the journal and the applier go before
// the folder and the key. Keep that order when adding a member.
struct ApplierFixture {
    UiLanguageScope language;
    TestFolder root{L"apply"};
    TestRegistryKey key = TestRegistryKey::Unique(L"apply");
    Core::Install::InstallTargets targets = TestInstallTargets(root, key, false);
    Core::Install::InstallTargets legacy = Core::Install::InstallTargets::LegacyOf(targets);
    std::wstring log = root / L"setup.log";
    Native::Shell::NativeChangeApplier applier =
        Native::Shell::NativeChangeApplier({.LogPath = log, .TrayKeyRoot = L"Control Panel\\NotifyIconSettings"})
            .WithInstallTargets(targets);
    std::wstring journalPath = root / L"data\\journal.jsonl";
    Core::Journal::ChangeJournal journal{std::make_shared<Core::Journal::FileJournalStore>(journalPath)};

    // Runs once the members are built, so the language scope is already open when the text
    // language is chosen here.
    ApplierFixture() { Core::Text::Tx::Use(true); }

    // Records the entry, undoes it through the journal and returns the report.
    Core::Journal::RestoreReport RecordAndUndo(const Core::Journal::JournalEntry& entry) {
        journal.Record(entry);
        // Undoes this entry alone, by its id. Others recorded earlier stay as they are, and a
        // failed undo can be tried again through the journal without recording the entry a second
        // time.
        return journal.UndoOne(entry.Id(), applier);
    }
    bool Pending(const Core::Journal::JournalEntry& entry) {
        for (const auto& e : journal.Pending())
            if (e.Id() == entry.Id()) return true;
        return false;
    }
    // Without a log file this gives an empty text, so a search in it finds nothing instead of
    // failing on a missing file.
    std::string Log() const { return Core::Files::FileExists(log) ? ReadFileBytes(log) : std::string(); }

    // A shell link at the path starting the target.
    static void Link(const std::wstring& path, const std::wstring& target) {
        // The target is written first, which also makes the folder that the link gets as its
        // working folder below.
        Write(target, "MZ");
        Native::Install::ShellLinks::Create(path, target, Core::Paths::Parent(target), L"test link", target,
                                            std::nullopt);
        // A failed ASSERT leaves only this function, and the calling test goes on after it.
        ASSERT_TRUE(Core::Files::FileExists(path)) << Core::WideToUtf8(path);
    }
    // The install folder made as the installer makes it, its marker naming the entry.
    void MakeInstallFolder(const Core::Install::InstallTargets& t, const Core::Guid& id) {
        for (const auto& name : t.Brand->PayloadFiles) Write(Core::Paths::Combine(t.InstallDir, name), "MZ");
        // Adds a staging folder with a file in it, so that the install folder holds more than the
        // payload and the marker.
        Write(Core::Paths::Combine(t.InstallDir, L".staging-" + std::wstring(32, L'0') + L"\\Kestrin.exe"));
        // The two generations mark their folder differently. The legacy marker is a plain file
        // holding the compact id, and the current one is written by the product's own code. In
        // both cases the id must be that of the entry under test, or the marker names another one.
        if (t.Brand->IsLegacy()) {
            Write(Core::Paths::Combine(t.InstallDir, t.Brand->FolderMarkerFile), Core::WideToUtf8(id.ToCompact()));
        } else {
            Core::Install::InstallFolders::WriteMarker(t.InstallDir, id);
        }
    }
};

inline Core::DateTimeOffset Now() { return Core::DateTimeOffset::Now(); }

// Each call makes a new id, so two entries for the same path are still separate ones. Keep the
// returned entry to ask Pending about it later.
inline Core::Journal::JournalEntry FolderEntry(const std::wstring& path, bool adopted = false) {
    return Core::Journal::InstallFolderCreated{.Path = path, .Adopted = adopted, .Id = Core::Guid::New(), .At = Now()};
}
inline Core::Journal::JournalEntry AppsEntry(const std::wstring& key) {
    return Core::Journal::UninstallEntryRegistered{.KeyPath = key, .Id = Core::Guid::New(), .At = Now()};
}
// Leaving out previous records that no earlier link was there to be put back.
inline Core::Journal::JournalEntry ShortcutEntry(const std::wstring& path,
                                                 Core::Journal::Text previous = std::nullopt) {
    return Core::Journal::ShortcutCreated{
        .Path = path, .PreviousBase64 = std::move(previous), .Id = Core::Guid::New(), .At = Now()};
}
// The run key and the value name come from the caller, but the approved key is taken from the
// targets, so pass the targets of the generation that the run key belongs to. An absent previous
// value means that there was none before.
inline Core::Journal::JournalEntry AutostartEntry(const Core::Install::InstallTargets& t, const std::wstring& runKey,
                                                  const std::wstring& valueName,
                                                  Core::Journal::Text previousCommand = std::nullopt,
                                                  Core::Journal::Text previousApprovedHex = std::nullopt) {
    return Core::Journal::AutostartRegistered{.RunKey = runKey,
                                              .ValueName = valueName,
                                              .PreviousCommand = std::move(previousCommand),
                                              .ApprovedKey = t.ApprovedKey,
                                              .PreviousApprovedHex = std::move(previousApprovedHex),
                                              .Id = Core::Guid::New(),
                                              .At = Now()};
}

}  // namespace Veltrane::Tests
