// One install run's context over a sandbox of its own, in this process and in
// English, with the payload of the built KestrinSetup.exe: the sandbox folder and
// its registry roots (SandboxInstall), QVRN_DATA_DIR pointing into it, and
// readers of what the run left there. For tests only.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Veltrane.Setup/SetupFlow.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/InstallNames.h"
#include "core/Install/SetupArgs.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Settings/SettingsStore.h"
#include "core/Text/Tx.h"
#include "native/Install/AutostartRegistry.h"
#include "support/SandboxInstall.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"
#include "Veltrane.Setup/SetupPayload.h"

namespace Veltrane::Tests {

inline Core::Install::SetupArgs SandboxArgs(const std::wstring& root, bool quiet) {
    Core::Install::SetupArgs args;
    args.SandboxRoot = root;
    args.Quiet = quiet;
    return args;
}

struct SandboxRun : SandboxInstall {
    UiLanguageScope language;
    ScopedEnvironment dataDir{L"QVRN_DATA_DIR", Folder / L"data"};
    Setup::SetupFlow::Context context;

    // A quiet run by default; windowed tests pass false.
    explicit SandboxRun(std::wstring_view tag = L"run", bool quiet = true)
        : SandboxInstall(tag), context(SandboxArgs(Folder.Path(), quiet)) {
        Core::Diagnostics::AppPaths::Refresh();
        Core::Text::Tx::Use(true);
        int status = -1;
        context.Payload = OpenSetupPayload(status);
        context.Targets = Current;
        context.LegacyTargets = Legacy;
    }
    ~SandboxRun() { Core::Diagnostics::AppPaths::Refresh(); }

    std::string Log() const { return Core::Files::FileExists(LogPath()) ? ReadFileBytes(LogPath()) : ""; }
    bool Logged(const std::wstring& line) const {
        return Log().find(Core::WideToUtf8(line) + "\r\n") != std::string::npos;
    }
    std::vector<Core::Journal::JournalEntry> Pending() const {
        return Core::Journal::ChangeJournal(std::make_shared<Core::Journal::FileJournalStore>(Data(L"journal.jsonl")))
            .Pending();
    }
    Setup::SetupFlow::Outcome Install() { return Setup::SetupFlow::Install(context, false, false); }
    bool Installed() const {
        for (const auto name : Core::Install::InstallNames::PayloadFiles)
            if (!Core::Files::FileExists(Core::Paths::Combine(Current.InstallDir, name))) return false;
        return true;
    }
    std::optional<std::wstring> RunValue() const {
        return Native::Install::AutostartRegistry::Read(Current.RunKey, Current.ApprovedKey, L"Kestrin").Command;
    }
    bool HasSettings() const { return Core::Files::FileExists(Data(L"settings.json")); }
    Core::Settings::ShellSettings Saved() const { return Core::Settings::SettingsStore(Data(L"settings.json")).Load(); }
};

}  // namespace Veltrane::Tests
