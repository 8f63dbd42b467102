// What the installer tests share: one install's targets in a test folder and
// a test registry key, a real journal file, payload releases made by the
// test-only ZIP writer, and the product's own change applier over those
// targets for the rollback, so a rollback here is what a user's would be.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/Utf.h"
#include "core/Install/ExistingInstall.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/InstallNames.h"
#include "core/Install/InstallPlan.h"
#include "core/Install/InstallTargets.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Text/Tx.h"
#include "native/Install/AutostartRegistry.h"
#include "native/Install/InstallProbe.h"
#include "native/Install/Installer.h"
#include "native/Shell/NativeChangeApplier.h"
#include "support/PayloadRelease.h"
#include "support/SandboxInstall.h"
#include "support/TestRegistryKey.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

namespace Veltrane::Tests::Installing {

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using Veltrane::Native::Install::Installer;
using Veltrane::Native::Install::ShellRegistrations;

inline std::string Lines(const std::vector<std::wstring>& lines) {
    std::string out;
    for (const auto& line : lines) out += WideToUtf8(line) + "\n";
    return out;
}

// The install folder after a complete install of the release: its files and the marker.
inline FolderBytes Installed(const Release& release) {
    FolderBytes folder = release.Files;
    folder[L".kestrin"] = "";
    return folder;
}

// The marker's bytes are the folder entry's id; compare them apart.
inline FolderBytes WithoutMarkerBytes(FolderBytes folder) {
    if (folder.contains(L".kestrin")) folder[L".kestrin"] = "";
    return folder;
}

// The product's change applier, proving each entry against the harness's
// targets as they are at the moment of the undo (a test may move a key
// after the harness is made), and remembering what it was asked to undo, in
// order. Its log lines go to the data folder's "setup.log".
class RecordingApplier final : public IChangeApplier {
public:
    RecordingApplier(const InstallTargets& targets, std::wstring logPath)
        : targets_(targets), logPath_(std::move(logPath)) {}

    std::vector<std::wstring> Asked;

    void Undo(const JournalEntry& entry) override {
        Asked.emplace_back(entry.TypeName());
        Veltrane::Native::Shell::NativeChangeApplier(
            {.LogPath = logPath_, .TrayKeyRoot = L"Control Panel\\NotifyIconSettings"})
            .WithInstallTargets(targets_)
            .Undo(entry);
    }

private:
    const InstallTargets& targets_;
    std::wstring logPath_;
};

// The three late steps' callbacks; by default each does nothing and gives no note.
struct Callbacks {
    Installer::IdentityCallback Identity = [](const std::wstring&) {
        return Threading::StartTask([] { return std::optional<std::wstring>(); });
    };
    Installer::FastSearchCallback FastSearch = [](const std::wstring&) {
        return Threading::StartTask([] { return std::optional<std::wstring>(); });
    };
    Installer::StartCallback Start = [](const std::wstring&) { return std::optional<std::wstring>(); };
};

// One install's world: a test folder with the install folder, the Start
// menu folder and the data folder's journal file, and a test registry key
// holding the Apps entry and the autostart keys.
struct Harness {
    UiLanguageScope Language;
    TestFolder Root;
    TestRegistryKey Key = TestRegistryKey::Unique(L"installer");
    InstallTargets Targets;
    std::shared_ptr<FileJournalStore> Store;
    std::unique_ptr<ChangeJournal> Journal;
    RecordingApplier Applier;
    std::vector<std::wstring> Log;
    // Other processes holding files open for the test.
    std::vector<std::unique_ptr<ChildProcess>> Holders;

    // Sandboxed, so the plan holds no fast file search or start step.
    Harness() : Targets(TestInstallTargets(Root, Key, true)), Applier(Targets, Root / L"data\\setup.log") {
        Text::Tx::Use(true);
        Files::CreateDirectories(Root / L"data");
        Store = std::make_shared<FileJournalStore>(JournalPath());
        Journal = std::make_unique<ChangeJournal>(Store);
    }

    // The journal over another store (a wrapper of the file store, say).
    void UseStore(std::shared_ptr<IJournalStore> store) { Journal = std::make_unique<ChangeJournal>(std::move(store)); }

    std::wstring JournalPath() const { return Root / L"data\\journal.jsonl"; }
    std::wstring InstallDir() const { return Targets.InstallDir; }

    // The plan of one install of the release, reusing what the journal holds.
    std::vector<InstallStep> Plan(const Release& release) const {
        const ExistingInstall existing = Veltrane::Native::Install::InstallProbe::Read(Targets, *Journal);
        InstallOptions options;
        options.Version = release.Version;
        options.PayloadBytes = release.Payload->PayloadBytes();
        options.Today = CalendarDate::Today();
        options.StartShell = false;
        return InstallPlan::Build(Targets, existing, options, [] { return Guid::New(); }, DateTimeOffset::Now());
    }

    InstallResult Run(const std::vector<InstallStep>& steps, const Release& release, const ShellRegistrations& shell,
                      const Callbacks& callbacks = Callbacks(), const PayloadLay::StepObserver& observer = {}) {
        const Installer installer(shell);
        return installer.Run(steps, Journal.get(), release.Payload.get(), &Applier, callbacks.Identity,
                             callbacks.FastSearch, callbacks.Start,
                             [this](const std::wstring& line) { Log.push_back(line); }, false, observer);
    }

    InstallResult Install(const Release& release, const ShellRegistrations& shell = ShellRegistrations::Native()) {
        return Run(Plan(release), release, shell);
    }

    std::vector<std::wstring> PendingKinds() const {
        std::vector<std::wstring> kinds;
        for (const auto& entry : Journal->Pending()) kinds.emplace_back(entry.TypeName());
        return kinds;
    }

    std::optional<std::wstring> AppsValue(const std::wstring& name) const {
        return ReadUserString(Targets.UninstallKey, name);
    }
    std::optional<std::wstring> RunValue() const { return ReadUserString(Targets.RunKey, L"Kestrin"); }
    // The applier's log ("setup.log" of the data folder).
    std::string ApplierLog() const {
        const std::wstring path = Root / L"data\\setup.log";
        return Files::FileExists(path) ? ReadFileBytes(path) : std::string();
    }
};

}  // namespace Veltrane::Tests::Installing
