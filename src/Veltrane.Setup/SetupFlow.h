// The whole setup run: parse the command line, run the start-up checks in
// their fixed order, fill the run's context, take the setup lock and hand
// the run to a front end (the update run, the quiet run or the windowed
// pages); a dry run prints its listing before the lock. Run's result is the
// process exit code.
//
// The front ends and the optional pieces (fast file search, the voice rooms
// pack, identity) plug in through SetupFlow::Hooks; a hook left empty takes
// its default. The main thread (a single-threaded COM apartment) runs the
// whole start-up; the context is then read by the front ends and the
// install, which may change the few members that say so.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/UniqueResource.h"
#include "core/Install/DataFolderMigration.h"
#include "core/Install/ExistingInstall.h"
#include "core/Install/InstallStep.h"
#include "core/Install/InstallTargets.h"
#include "core/Install/PayloadArchive.h"
#include "core/Install/RoomsPackSetup.h"
#include "core/Install/SetupArgs.h"
#include "core/Install/SetupModes.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/IJournalStore.h"
#include "core/Notifications/IdentityRoute.h"
#include "core/Notifications/PreparedTrust.h"
#include "core/Notifications/TrustOutcome.h"
#include "core/Rooms/RoomsPackPins.h"
#include "core/Settings/ShellSettings.h"
#include "core/Threading/ProgressCounter.h"
#include "core/Threading/Task.h"
#include "native/Windowing/TaskDialogPage.h"

namespace Veltrane::Core::Rooms {
class IPackTransport;
}
namespace Veltrane::Native::Install {
class FastSearchStep;
}

namespace Veltrane::Setup {

// Exit codes of the process.
enum ExitCode : int {
    ExitOk = 0,          // installed, or a dry run printed its listing
    ExitStopped = 1,     // a start-up check stopped the run, the install failed or was left
    ExitBadCommandLine = 2,
    ExitRefused = 3,     // a development build refused a silent real install
};

// The console steps of AttachParentConsole, replaceable in tests (a process
// started from Linux under Wine always has valid standard handles).
class IConsoleAttach {
public:
    virtual ~IConsoleAttach() = default;
    virtual bool HasStandardOutput() = 0;
    virtual bool AttachToParent() = 0;
    virtual void UseUtf8Output() = 0;
};

class SetupFlow {
public:
    class Context;
    struct Hooks;
    class EmptyJournal;

    // The tray icon settings key under HKEY_CURRENT_USER that the setup's
    // change applier restores tray entries under.
    static constexpr std::wstring_view TrayKeyRoot = L"Control Panel\\NotifyIconSettings";

    // The answer of one install to the front ends.
    struct Outcome {
        bool Ok = false;
        // The result page's content: the success guide with the notes, or the failure text.
        std::wstring Text;
        // What quiet and update runs log: the notes after a success, the failure text alone after a failure.
        std::vector<std::wstring> Lines;

        static Outcome Failed(std::wstring text);
        // "Outcome { Ok = False, Text = ..., Lines = [...] }"
        std::wstring ToString() const;
        bool operator==(const Outcome&) const = default;
    };

    static int Run(const std::vector<std::wstring>& args);
    static int Run(const std::vector<std::wstring>& args, const Hooks& hooks);

    // Quiet, dry and update runs: the text as one line on standard error.
    // Runs that are neither quiet nor dry (windowed ones, an update run
    // without --quiet): one page with the text and a Close button (102). Then,
    // except in a dry run, the text goes to the log. Returns 1.
    static int Stop(const Context& context, std::wstring_view text);
    // A failure that escaped the run: its type and message on standard error in
    // quiet, dry and update runs, on a stop page in windowed ones, and in the log
    // except in a dry run, which writes no file. Returns 1; never raises.
    static int Escaped(const Core::Install::SetupArgs& args, const Hooks& hooks, const Core::CaughtError& error) noexcept;
    // One line of the run's log ("setup.log" in the data folder); nothing in
    // a dry run; a quiet run also writes it to standard output.
    static void Log(const Context& context, std::wstring_view line);
    // Makes console output reach the console the program was started from,
    // in UTF-8: when standard output is usable or the parent's console can be
    // attached. Otherwise does nothing.
    static void AttachParentConsole();
    static void AttachParentConsole(IConsoleAttach& console);
    // The Windows build number (RtlGetVersion, else what the platform reports).
    static std::uint32_t WindowsBuild();
    // QVRN_DATA_DIR when it is not blank, else "Kestrin" in the local
    // application-data folder (or "veltrane" while only that one exists).
    // Not created.
    static std::wstring DataDirPath();
    // Read-only: a journal over "journal.jsonl" of DataDirPath when the file
    // exists, else over the shared EmptyJournal; nothing is created or
    // written. Writable: over "journal.jsonl" in AppPaths::DataDir (created),
    // with what rewrites cut off by a kill left beside it removed.
    // Each journal has a lock of its own; none keeps a file open.
    static std::unique_ptr<Core::Journal::ChangeJournal> OpenJournal(bool readOnly);
    // The probe's Apps-entry version when not blank; else the empty text
    // when the install folder exists or a pending entry created it; else none.
    static std::optional<std::wstring> InstalledVersionOf(const Core::Install::ExistingInstall& probe,
                                                          std::wstring_view installDir);
    static bool SamePath(std::wstring_view a, std::wstring_view b) noexcept;
    // The named setup mutex of the install folder, opened or created without
    // owning it; none when it cannot be opened.
    static std::optional<Core::UniqueHandle> OpenLock(std::wstring_view installDir);
    // Takes the mutex without waiting; a mutex left abandoned by a setup
    // that ended counts as taken.
    static bool Acquire(HANDLE mutex) noexcept;
    // The settings of DataDirPath for reading: the default record when the
    // file is missing or cannot be read.
    static Core::Settings::ShellSettings ReadSettings();
    // The install plan of this run over a probe of the current install.
    static std::vector<Core::Install::InstallStep> Plan(const Context& context,
                                                        const Core::Install::ExistingInstall& existing, bool identity,
                                                        bool fastSearch);
    // The dry run's lines: the plan, the previous generation's migration
    // and, when the hook gives one, the voice rooms line.
    static std::vector<std::wstring> DryRunLines(const Context& context, const Core::Install::ExistingInstall& probe);

    // One install for every front end: closes the running product, moves
    // the previous generation's data folder, runs the plan through the
    // installer (which rolls back before its point of no return), then
    // removes the previous generation's pieces, places the voice rooms pack
    // and starts the shell. Runs on the calling thread; blocks for seconds.
    static Outcome Install(Context& context, bool identityRequested, bool fastSearchWanted);
    // The migration of the data folder, tried up to five times 400 ms apart
    // while it fails with an input/output or access error.
    static Core::Install::DataFolderMigrationResult MoveDataFolder(const std::wstring& legacyDir,
                                                                  const std::wstring& currentDir);
    // Undoes the previous generation's pending entries through the change
    // applier; a note naming what could not be undone, or none.
    static std::optional<std::wstring> RemoveLegacyPieces(Context& context, Core::Journal::ChangeJournal& journal);
    // Starts the shell program directly, from its own folder and without
    // QVRN_DATA_DIR (the shell always uses the real data folder), and lets
    // it run. None when it started, else the error's text.
    static std::optional<std::wstring> StartShell(const std::wstring& program);
    // The settings writes: load for update, copy with one member changed,
    // save; a settings file that exists but cannot be read is left as it is
    // and the skipped write logged. Input/output and access failures are
    // logged; the two writes made after a successful install log every
    // failure, so that none turns a finished install into a failure.
    static void RecordLanguage(Context& context, std::wstring_view language);
    static void RecordUpdateCheckOff(Context& context);
    static void RecordRoomsChoice(Context& context, std::optional<bool> skipped);
    // The quiet run: installs what the command line and the earlier install
    // ask for and logs every outcome line (to the log and standard output).
    static int QuietRun(Context& context);
    // The update run: installs without the identity and fast file search
    // steps, logs the outcome and shows the result page after a failure
    // unless the run is quiet.
    static int UpdateRun(Context& context);
    // The windowed pages; 0 when the install succeeded, else 1.
    static int Windowed(Context& context);
    // The result page of an install's outcome (windowed and update runs).
    static Native::Windowing::TaskDialogPage ResultPage(const Outcome& outcome);

    // The voice rooms pack; every decision rule is RoomsPackSetup's.
    // Fills RoomsPins, RoomsPackInstalled, SavedRoomsSkipped and SavedRoomsOff; makes no request.
    static void ProbeRoomsPack(Context& context);
    static bool RoomsOffered(const Context& context);
    // The first page's two radios (108 with the pack and its size, 109
    // without), in the current UI language; none when the pack is not offered.
    static std::optional<std::vector<Native::Windowing::TaskDialogButton>> RoomsRadios(const Context& context);
    // 109 when "--no-rooms" was given or the pack was skipped before, else 108.
    static std::int32_t RoomsRadioDefault(const Context& context);
    // Records the first page's answer when the pack is offered; the answer, else false.
    static bool TakeRoomsAnswer(Context& context, const Native::Windowing::TaskDialogResult& result);
    static Core::Install::RoomsPackDecision RoomsDecision(const Context& context);
    // The voice rooms line of the dry run and of the log.
    static std::wstring RoomsDryRunLine(const Context& context);
    // The installing page's progress while the pack downloads; none otherwise.
    static std::optional<Native::Windowing::TaskDialogLive> RoomsLive(const Context& context);
    // After a successful install: records the choice, then places the pack
    // as decided (import, download within the run's limit); a note or none.
    // Blocks the calling thread while the pack downloads.
    static std::optional<std::wstring> PlaceRoomsPack(Context& context);
    // Fast file search: whether the previous generation's file index service
    // still stands; whether our own service stands at another build that can
    // be updated in place; the install's step with the setup's callbacks
    // (the elevated runner, the observation, the confirmation page, the log).
    // An observation that fails answers false.
    static bool LegacyServiceStands();
    static bool OwnServiceIsAnotherBuild(const Context& context);
    static std::unique_ptr<Native::Install::FastSearchStep> NewFastSearch(const Context& context,
                                                                           Core::Journal::ChangeJournal& journal);

    // The identity road's glue, which this setup never starts (no identity
    // is offered). EnableIdentityAsync runs the whole road for the install
    // folder over the identity enabler, with the fast file search step's
    // lines on its confirmation page and its fragment in the elevated
    // script when one step and the machine-wide store take part: a task of
    // the note, none when the identity stands or was registered (and
    // NotificationsOptIn written). TrustAndNote trusts the prepared
    // certificate, with the step's fragment, and hands the outcome to the
    // step as its batched outcome; its errors fault the task. The parts
    // (SetupFlowIdentity.h) replace the package manager, the identity
    // package and its signing; every empty one is the setup's own.
    // REQUIRES: the journal and the step outlive the task.
    struct IdentityParts;
    static Core::Threading::Task<std::optional<std::wstring>> EnableIdentityAsync(
        Core::Journal::ChangeJournal& journal, std::wstring installFolder, Native::Install::FastSearchStep* step);
    static Core::Threading::Task<std::optional<std::wstring>> EnableIdentityAsync(
        Core::Journal::ChangeJournal& journal, std::wstring installFolder, Native::Install::FastSearchStep* step,
        const IdentityParts& parts);
    static Core::Threading::Task<Core::Notifications::TrustOutcome> TrustAndNote(
        const Core::Guid& entryId, const Core::Notifications::PreparedTrust& prepared,
        Native::Install::FastSearchStep* step);

    // The lines the run writes for itself.
    static std::wstring IgnoredDataDirLine(std::wstring_view dataDir);
    static std::wstring StartLine(const Context& context);
};

// The pieces that plug into the run. Each one left empty takes its default.
struct SetupFlow::Hooks {
    // The front ends, run while the lock is held; each result is the exit
    // code. By default UpdateRun, QuietRun and Windowed of SetupFlow.
    std::function<int(Context&)> UpdateRun;
    std::function<int(Context&)> QuietRun;
    std::function<int(Context&)> Windowed;
    // The dry run's listing; by default DryRunLines.
    std::function<std::vector<std::wstring>(const Context&, const Core::Install::ExistingInstall&)> DryRunListing;

    // The voice rooms probe and its placing after a successful install (a
    // note or none); by default SetupFlow's own.
    std::function<void(Context&)> ProbeRoomsPack;
    std::function<std::optional<std::wstring>(Context&)> PlaceRoomsPack;
    // What the voice rooms pieces work with: the pins (by default the
    // program's embedded ones), the transport (by default WinHTTP) and the
    // download's limit in all (by default 180 s).
    std::function<std::optional<Core::Rooms::RoomsPackPins>()> RoomsPins;
    std::function<std::shared_ptr<Core::Rooms::IPackTransport>()> RoomsTransport;
    std::optional<std::chrono::milliseconds> RoomsDownloadLimit;

    // The verified payload with PayloadArchive's status; by default the
    // program's own embedded payload.
    std::function<std::unique_ptr<Core::Install::PayloadArchive>(int& status)> OpenPayload;
    // The console of AttachParentConsole; null for the real one.
    IConsoleAttach* Console = nullptr;

    // The defaults of every empty member.
    Hooks WithDefaults() const;
};

// The per-run state, made by Run and read by the front ends, the install
// and the hooks.
class SetupFlow::Context {
public:
    explicit Context(Core::Install::SetupArgs args) : Args(std::move(args)) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Core::Install::SetupArgs Args;
    std::shared_ptr<const Core::Install::PayloadArchive> Payload;
    Core::Install::InstallTargets Targets;
    // None: nothing installed; the empty text: installed, version unknown.
    std::optional<std::wstring> InstalledVersion;
    Core::Install::InstallTargets LegacyTargets;
    std::shared_ptr<const Core::Rooms::RoomsPackPins> RoomsPins;
    // Bytes of the voice rooms pack received while it downloads; -1 otherwise.
    Core::Threading::ProgressCounter RoomsBytes{-1};
    Core::Install::SetupMode Mode = Core::Install::SetupMode::Fresh;
    bool LegacyPresent = false;
    bool LegacyKeepsService = false;
    bool OwnServiceOtherBuild = false;
    bool RoomsPackInstalled = false;
    bool SavedRoomsSkipped = false;
    bool SavedRoomsOff = false;
    // Never set: this setup offers no identity.
    std::optional<Core::Notifications::IdentityRoute> IdentityOffer;
    // The first page's voice rooms answer (true: with the pack).
    std::optional<bool> RoomsAnswer;
    // The hooks of the run.
    Hooks RunHooks;

    bool IdentityOffered() const noexcept { return IdentityOffer.has_value(); }
    // The fast file search page is shown.
    bool FastSearchOffered() const noexcept;
    // Fast file search where no page asks.
    bool FastSearchWanted() const noexcept;
};

// The store of a read-only journal when there is no journal file: nothing
// to load, and every write refused.
class SetupFlow::EmptyJournal final : public Core::Journal::IJournalStore {
public:
    static const std::shared_ptr<EmptyJournal>& Shared();

    std::vector<Core::Journal::JournalEntry> Load() override { return {}; }
    // InvalidOperationError "read-only journal".
    void Append(const Core::Journal::JournalEntry& entry) override;
    void Rewrite(const std::vector<Core::Journal::JournalEntry>& entries, const Core::Journal::IdSet& loaded) override;
};

}  // namespace Veltrane::Setup
