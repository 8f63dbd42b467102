/*
 * Turns a command line into an exit code: Run parses it, Start makes the checks and fills one
 * Context, and a front end called through Hooks receives that Context while the setup mutex is
 * held. The data folder variable in the process environment is shared state: Start settles it
 * before it applies the saved language, logs or opens a journal, because DataDirPath reads it
 * afresh on each call. A failed check leaves through Stop and an escaped exception through
 * Escaped, and both give exit code 1. A dry run branches off after the probes and before the
 * mutex.
 */
#include "Veltrane.Setup/SetupFlow.h"

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "Veltrane.Setup/SetupTexts.h"
#include "core/Common/CalendarDate.h"
#include "core/Common/Console.h"
#include "core/Common/DateTimeOffset.h"
#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Diagnostics/AppLog.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/AppVersion.h"
#include "core/Install/DataDirRule.h"
#include "core/Install/DataFolderMigration.h"
#include "core/Install/InstallOptions.h"
#include "core/Install/InstallPlan.h"
#include "core/Install/LegacyInstallCleanup.h"
#include "core/Install/SetupGuard.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Settings/SettingsStore.h"
#include "core/Text/Tx.h"
#include "core/Text/UiLanguageStartup.h"
#include "native/Install/FastSearchStep.h"
#include "native/Install/InstallProbe.h"
#include "native/Text/UiLanguage.h"
#include "native/Windowing/TaskDialogs.h"

namespace Veltrane::Setup {
namespace {

using Core::Console::Stream;
using Core::Diagnostics::AppLog;
using Core::Diagnostics::AppPaths;
using Core::Install::DataFolderMigration;
using Core::Install::ExistingInstall;
using Core::Install::InstallTargets;
using Core::Install::LegacyInstallCleanup;
using Core::Install::SetupArgs;
using Core::Install::SetupMode;
using Core::Journal::ChangeJournal;
using Core::Text::Tx;
using Native::Install::InstallProbe;

// WindowsBuild answers 0 when no version can be read. That is below this bound, so an unknown
// Windows stops the run just as an unsupported one does.
constexpr std::uint32_t FirstSupportedBuild = 22621;
constexpr std::int32_t CloseButton = 102;

class RealConsoleAttach final : public IConsoleAttach {
public:
    bool HasStandardOutput() override { return Core::Console::HasHandle(Stream::Output); }
    // Fails when the parent has no console or when this process already has one;
    // AttachParentConsole then leaves the output code page alone.
    bool AttachToParent() override { return ::AttachConsole(ATTACH_PARENT_PROCESS) != FALSE; }
    void UseUtf8Output() override { ::SetConsoleOutputCP(CP_UTF8); }
};

// The console in the hooks is a borrowed pointer, so it must outlive the run.
void Attach(const SetupFlow::Hooks& hooks) {
    if (hooks.Console) {
        SetupFlow::AttachParentConsole(*hooks.Console);
    } else {
        SetupFlow::AttachParentConsole();
    }
}

// The words an install would end with because it cannot read the journal,
// where the start-up read none: something other than a file stands in its
// place (a folder). None when nothing or a file stands there, since the
// start-up read that.
std::optional<std::wstring> UnreadableJournal() {
    const std::wstring path = Core::Paths::Combine(SetupFlow::DataDirPath(), DataFolderMigration::JournalFileName);
    try {
        // A missing path has no attributes and a plain file passes the first test, so Load is
        // reached only for something else, such as a folder. Its exception is the expected result,
        // and the handler words it with the same text builder that Escaped uses.
        if (Core::Files::FileExists(path) || !Core::Files::OwnAttributes(path)) return std::nullopt;
        Core::Journal::FileJournalStore(path).Load();
        return std::nullopt;
    } catch (...) {
        const Core::CaughtError error = Core::DescribeCurrentException();
        return SetupTexts::Unexpected(error.TypeName, error.Message);
    }
}

// The running program's path; empty when it cannot be told (a development
// build by the guard's rule).
std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A truncated copy returns the buffer size itself, so only a smaller count proves that the
        // path is whole. With MAX_PATH at 260, a path of 300 characters first returns 260, the
        // buffer grows to 520, and the second call returns 300.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A variable holding only blanks counts as unset, the same rule as in DataDirPath; the two must
// agree, or a dry run could announce a migration for a folder the run does not use.
bool IsDataDirSet() {
    const auto value = Core::Environment::Get(AppPaths::DataDirVariable);
    return value && !Core::Strings::IsBlank(*value);
}

// Releases the setup lock when the run leaves, whatever the front end did.
class HeldLock {
public:
    // Takes over an ownership already gained through Acquire and does not close the handle. A
    // mutex can be released only by the thread that owns it, so this object has to be destroyed on
    // the thread that called Acquire.
    explicit HeldLock(HANDLE mutex) noexcept : mutex_(mutex) {}
    ~HeldLock() { ::ReleaseMutex(mutex_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    HANDLE mutex_;
};

// The one page of a stop: the text under "Setup could not finish", and a Close button.
void ShowStopPage(std::wstring_view text) {
    Native::Windowing::TaskDialogs::Page page;
    page.Title = Tx::Get(L"setup.text.title");
    page.MainInstruction = Tx::Get(L"setup.text.failureMain");
    page.Content = std::wstring(text);
    page.Buttons = {{CloseButton, Tx::Get(L"setup.text.close")}};
    Native::Windowing::TaskDialogs::Show(nullptr, page);
}

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

// The start-up after the parse; its result is the exit code.
int Start(SetupArgs args, const SetupFlow::Hooks& hooks) {
    // The automatic choice first: QVRN_UI_LANGS, else Windows' preferred languages.
    Native::Text::UiLanguage::Apply();
    // An update run without the quiet switch counts as windowed here. Its console is attached
    // later, by the refusal below, Stop or Escaped, when there is something to report.
    const bool console = args.Quiet || args.DryRun;
    if (console) Attach(hooks);

    if (const auto refusal = Core::Install::SetupGuard::QuietRefusal(args, ProgramPath())) {
        // The refusal reaches the console the program was started from in every run, windowed update runs too.
        if (!console) Attach(hooks);
        // The refusal is written directly and not through Stop: no context exists yet, no log line
        // is written, and the exit code must be 3 instead of 1.
        Core::Console::WriteLine(Stream::Error, *refusal);
        return ExitRefused;
    }

    bool outsideValueIgnored = false;
    const auto dataDir = Core::Install::DataDirRule::ForSetup(
        args.SandboxRoot, Core::Environment::Get(AppPaths::DataDirVariable), outsideValueIgnored);
    // The rule's answer goes back into the environment because later lookups read the variable and
    // not this local value. It has to be stored before the saved language is applied on the next
    // line.
    Core::Environment::Set(AppPaths::DataDirVariable, dataDir);
    Core::Text::UiLanguageStartup::ApplyFromSettings();

    // args is moved from here, so the rest of the function reads the command line through a. Log
    // also needs a context, which is why the line about the ignored variable waits until now.
    SetupFlow::Context context(std::move(args));
    context.RunHooks = hooks;
    const SetupArgs& a = context.Args;

    if (outsideValueIgnored) {
        const std::wstring line = SetupFlow::IgnoredDataDirLine(SetupFlow::DataDirPath());
        if (a.DryRun) {
            Core::Console::WriteLine(Stream::Output, line);
        } else {
            SetupFlow::Log(context, line);
        }
    }

    if (SetupFlow::WindowsBuild() < FirstSupportedBuild)
        return SetupFlow::Stop(context, Tx::Get(L"setup.text.unsupported"));

    // This starting value picks the message when the hook returns no payload and leaves status
    // alone: the payload is then reported as missing, not as corrupt.
    int status = Core::Install::PayloadArchive::StatusNoInput;
    std::shared_ptr<const Core::Install::PayloadArchive> payload = hooks.OpenPayload(status);
    if (!payload) {
        return SetupFlow::Stop(context, Tx::Get(status == Core::Install::PayloadArchive::StatusDigestMismatch
                                                    ? L"setup.text.payloadCorrupt"
                                                    : L"setup.text.missingPayload"));
    }
    context.Payload = std::move(payload);

    context.Targets = a.SandboxRoot ? InstallTargets::SandboxedFor(*a.SandboxRoot)
                                    : InstallTargets::RealFor(AppPaths::LocalAppData(), AppPaths::RoamingAppData());
    // Each probe's journal is closed when the probe returns: nothing stays open in the data folder.
    const ExistingInstall probe = InstallProbe::Read(context.Targets, *SetupFlow::OpenJournal(true));
    context.InstalledVersion = SetupFlow::InstalledVersionOf(probe, context.Targets.InstallDir);
    context.LegacyTargets = InstallTargets::LegacyOf(context.Targets);
    const ExistingInstall legacy = InstallProbe::Read(context.LegacyTargets, *SetupFlow::OpenJournal(true));
    // One trace is enough: the folder, a recorded version, or pending journal entries. A previous
    // generation whose folder is gone but whose entries remain therefore still counts as present.
    context.LegacyPresent = legacy.InstallDirExists || legacy.InstalledVersion.has_value() ||
                            !LegacyInstallCleanup::Records(legacy.Pending, context.LegacyTargets).empty();
    // An install of the previous generation is an install of the same product for the choice of mode.
    if (!context.InstalledVersion && context.LegacyPresent)
        context.InstalledVersion =
            SetupFlow::InstalledVersionOf(legacy, context.LegacyTargets.InstallDir).value_or(std::wstring());
    const bool sandbox = context.Targets.Sandbox;
    // The sandbox test comes first so that short-circuiting keeps a sandboxed run from asking
    // about the machine's real services. For the same reason the legacy service is looked up only
    // when a previous generation was found.
    context.LegacyKeepsService = !sandbox && context.LegacyPresent &&
                                 LegacyInstallCleanup::KeepsFastSearch(legacy.Pending, SetupFlow::LegacyServiceStands());
    context.OwnServiceOtherBuild = !sandbox && SetupFlow::OwnServiceIsAnotherBuild(context);
    // Has to follow the legacy fallback above: with only the previous generation on the machine,
    // InstalledVersion would otherwise still be none, and the mode would be chosen as if nothing
    // were installed.
    context.Mode = Core::Install::SetupModes::Decide(context.InstalledVersion, Core::Install::AppVersion::Current());
    // Without an offer IdentityOffered is false, so DryRunLines plans without identity even when
    // the command line asks for it.
    context.IdentityOffer.reset();
    // Runs ahead of the dry run branch so that the listing and the front ends both find the voice
    // rooms members filled.
    hooks.ProbeRoomsPack(context);

    if (a.DryRun) {
        for (const auto& line : hooks.DryRunListing(context, probe)) Core::Console::WriteLine(Stream::Output, line);
        // The listing is no promise: the install would stop at the journal, in these words.
        if (const auto unreadable = UnreadableJournal()) Core::Console::WriteLine(Stream::Error, *unreadable);
        // The result stays 0 even when the journal's error was printed, since the listing itself
        // was produced. The mutex has not been touched, so a dry run also works while another
        // setup is running.
        return ExitOk;
    }

    if (a.Upgrade && context.Mode == SetupMode::Fresh)
        return SetupFlow::Stop(context, Tx::Get(L"setup.upgrade.nothing"));
    // Only runs that show no pages to choose from are stopped here; a windowed run over a newer
    // version goes on to its front end with Mode set to Downgrade.
    if ((a.Quiet || a.Upgrade) && context.Mode == SetupMode::Downgrade)
        return SetupFlow::Stop(context, SetupTexts::QuietDowngrade(context.InstalledVersion.value_or(L"")));

    const auto mutex = SetupFlow::OpenLock(context.Targets.InstallDir);
    if (!mutex || !SetupFlow::Acquire(mutex->get())) return SetupFlow::Stop(context, Tx::Get(L"setup.text.anotherSetup"));
    // Declared after mutex and so destroyed before it: ownership is released first and the handle
    // closed second. The front ends below return through this scope, which keeps the lock for
    // their whole run.
    const HeldLock held(mutex->get());
    SetupFlow::Log(context, SetupFlow::StartLine(context));
    // Tested before Quiet, so a command line with both switches takes the update run, which then
    // looks at Quiet itself.
    if (a.Upgrade) return hooks.UpdateRun(context);
    if (a.Quiet) return hooks.QuietRun(context);
    return hooks.Windowed(context);
}

}  // namespace

// Fills a copy and leaves the caller's hooks unchanged. Start calls its hooks without testing
// them, and an empty std::function throws when called, so Run must resolve them first. The rooms
// pins, transport and download limit and the console pass through as they are.
SetupFlow::Hooks SetupFlow::Hooks::WithDefaults() const {
    Hooks h = *this;
    if (!h.UpdateRun) h.UpdateRun = &SetupFlow::UpdateRun;
    if (!h.QuietRun) h.QuietRun = &SetupFlow::QuietRun;
    if (!h.Windowed) h.Windowed = &SetupFlow::Windowed;
    if (!h.DryRunListing) h.DryRunListing = &SetupFlow::DryRunLines;
    if (!h.ProbeRoomsPack) h.ProbeRoomsPack = &SetupFlow::ProbeRoomsPack;
    if (!h.OpenPayload) h.OpenPayload = [](int& status) { return EmbeddedPayload::Open(status); };
    if (!h.PlaceRoomsPack) h.PlaceRoomsPack = &SetupFlow::PlaceRoomsPack;
    return h;
}

bool SetupFlow::Context::FastSearchOffered() const noexcept {
    // An optional equals false only when it holds false. With no switch given the comparison fails
    // and the page can still be offered; only an explicit refusal suppresses it here.
    if (Targets.Sandbox || Args.FastSearch == false) return false;
    return !LegacyKeepsService && !OwnServiceOtherBuild;
}

bool SetupFlow::Context::FastSearchWanted() const noexcept {
    if (Targets.Sandbox) return false;
    if (Args.FastSearch) return *Args.FastSearch;
    // With no switch given, an existing service decides. If LegacyKeepsService is true,
    // FastSearchOffered is false and this is true, so the service is carried over without a
    // question. An explicit false makes both answers false.
    return LegacyKeepsService || OwnServiceOtherBuild;
}

const std::shared_ptr<SetupFlow::EmptyJournal>& SetupFlow::EmptyJournal::Shared() {
    // One instance can serve any number of journals because it holds no state: loading gives an
    // empty list and both writes throw.
    static const std::shared_ptr<EmptyJournal> shared = std::make_shared<EmptyJournal>();
    return shared;
}

void SetupFlow::EmptyJournal::Append(const Core::Journal::JournalEntry&) {
    throw Core::InvalidOperationError(L"read-only journal");
}

void SetupFlow::EmptyJournal::Rewrite(const std::vector<Core::Journal::JournalEntry>&, const Core::Journal::IdSet&) {
    throw Core::InvalidOperationError(L"read-only journal");
}

void SetupFlow::AttachParentConsole(IConsoleAttach& console) {
    // The order of the tests matters: output that is already usable, such as a redirection to a
    // file, is kept, and the parent's console is tried only when there is none.
    if (console.HasStandardOutput() || console.AttachToParent()) console.UseUtf8Output();
}

void SetupFlow::AttachParentConsole() {
    RealConsoleAttach console;
    AttachParentConsole(console);
}

int SetupFlow::Run(const std::vector<std::wstring>& args) { return Run(args, Hooks{}); }

int SetupFlow::Run(const std::vector<std::wstring>& args, const Hooks& hooks) {
    const Hooks resolved = hooks.WithDefaults();
    SetupArgs parsed;
    // Only ArgumentError is handled around the parse. Any other exception raised there leaves Run,
    // so the caller needs a guard of its own.
    try {
        parsed = SetupArgs::Parse(args);
    } catch (const Core::ArgumentError& e) {
        // Also in a windowed start, so the error reaches a console the program was started from.
        Attach(resolved);
        Core::Console::WriteLine(Stream::Error, e.Message());
        Core::Console::WriteLine(Stream::Error, SetupArgs::Usage);
        return ExitBadCommandLine;
    }
    // parsed is moved into Start, so the handler below needs this separate copy to know which kind
    // of run failed.
    const SetupArgs kept = parsed;
    try {
        return Start(std::move(parsed), resolved);
    } catch (...) {
        // By now unwinding has destroyed Start's locals, so a setup lock it held is already
        // released and a stop page left open does not keep another setup out.
        return Escaped(kept, resolved, Core::DescribeCurrentException());
    }
}

int SetupFlow::Escaped(const SetupArgs& args, const Hooks& hooks, const Core::CaughtError& error) noexcept {
    try {
        Context context(args);
        context.RunHooks = hooks;
        // The type and the message: no text of the program's own words this failure.
        const std::wstring text = SetupTexts::Unexpected(error.TypeName, error.Message);
        // This inner handler lets the log line be written even when the console or the page fails.
        // The outer one covers building the text and the log itself, which keeps the noexcept
        // promise.
        try {
            if (args.Quiet || args.DryRun || args.Upgrade) {
                if (!args.Quiet && !args.DryRun) Attach(hooks);
                Core::Console::WriteLine(Stream::Error, text);
            }
            if (!args.Quiet && !args.DryRun) ShowStopPage(text);
        } catch (...) {
            // Nothing more can be shown; the log below still tells.
        }
        // A dry run writes no file, also when it fails.
        if (!args.DryRun) AppLog::Append(AppLog::SetupLogName, L"setup: unexpected error: " + text);
    } catch (...) {
    }
    return ExitStopped;
}

int SetupFlow::Stop(const Context& context, std::wstring_view text) {
    const SetupArgs& a = context.Args;
    // An update run's stop also reaches a console it was started from, with or without its page.
    if (a.Quiet || a.DryRun || a.Upgrade) {
        // Quiet and dry runs were attached at the beginning of Start, so only an update run with
        // pages still needs it here.
        if (a.Upgrade && !a.Quiet && !a.DryRun) Attach(context.RunHooks);
        Core::Console::WriteLine(Stream::Error, text);
    }
    if (!a.Quiet && !a.DryRun) ShowStopPage(text);
    // In a quiet run Log also prints to standard output, so the text then appears on both streams.
    if (!context.Args.DryRun) Log(context, text);
    return ExitStopped;
}

void SetupFlow::Log(const Context& context, std::wstring_view line) {
    if (context.Args.DryRun) return;
    AppLog::Append(AppLog::SetupLogName, line);
    if (context.Args.Quiet) Core::Console::WriteLine(Stream::Output, line);
}

std::uint32_t SetupFlow::WindowsBuild() {
    if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        // RtlGetVersion is looked up by name and preferred because GetVersionExW, the fallback
        // below, can report an older Windows to a program whose manifest does not declare support
        // for the running one.
        const auto rtlGetVersion =
            reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
        if (rtlGetVersion) {
            OSVERSIONINFOW info{};
            info.dwOSVersionInfoSize = sizeof info;
            // Neither severity bit: success or information.
            if ((static_cast<ULONG>(rtlGetVersion(&info)) & 0xC0000000u) == 0) return info.dwBuildNumber;
        }
    }
    OSVERSIONINFOW reported{};
    reported.dwOSVersionInfoSize = sizeof reported;
    return ::GetVersionExW(&reported) ? reported.dwBuildNumber : 0;
}

// Resolved anew on each call, so the answer can change during a run, for example once the variable
// is set or a folder appears. Do not keep it across such a step.
std::wstring SetupFlow::DataDirPath() {
    if (const auto value = Core::Environment::Get(AppPaths::DataDirVariable); value && !Core::Strings::IsBlank(*value))
        return *value;
    return DataFolderMigration::Resolve(AppPaths::LocalAppData(),
                                        [](const std::wstring& path) { return Core::Files::DirectoryExists(path); });
}

std::unique_ptr<ChangeJournal> SetupFlow::OpenJournal(bool readOnly) {
    using Core::Journal::FileJournalStore;
    if (!readOnly) {
        auto store = std::make_shared<FileJournalStore>(
            Core::Paths::Combine(AppPaths::DataDir(), DataFolderMigration::JournalFileName));
        // Removing leftovers changes the data folder, so it belongs to the writable branch only;
        // the start-up probes and the dry run take the other one.
        store->RemoveLeftTemporaries();
        return std::make_unique<ChangeJournal>(std::move(store));
    }
    const std::wstring path = Core::Paths::Combine(DataDirPath(), DataFolderMigration::JournalFileName);
    // A folder standing at this path is not a file, so the probes continue with the empty journal;
    // in a dry run UnreadableJournal is what reports it.
    if (Core::Files::FileExists(path)) return std::make_unique<ChangeJournal>(std::make_shared<FileJournalStore>(path));
    return std::make_unique<ChangeJournal>(EmptyJournal::Shared());
}

std::optional<std::wstring> SetupFlow::InstalledVersionOf(const ExistingInstall& probe, std::wstring_view installDir) {
    if (probe.InstalledVersion && !Core::Strings::IsBlank(*probe.InstalledVersion)) return probe.InstalledVersion;
    // Covers an install whose folder is gone while its journal entry is still pending: the answer
    // is the empty text, not none. Entries for other folders are passed over, which matters
    // because Start asks once for the current folder and once for the previous generation's.
    for (const auto& entry : probe.Pending) {
        const auto* folder = entry.As<Core::Journal::InstallFolderCreated>();
        if (folder && Core::Install::InstallPlan::SamePath(folder->Path, installDir)) return std::wstring();
    }
    if (probe.InstallDirExists) return std::wstring();
    return std::nullopt;
}

bool SetupFlow::SamePath(std::wstring_view a, std::wstring_view b) noexcept { return Core::Paths::SamePath(a, b); }

std::optional<Core::UniqueHandle> SetupFlow::OpenLock(std::wstring_view installDir) {
    const std::wstring name = Core::Install::SetupModes::LockName(installDir);
    // The mutex is created unowned because the initial owner flag has no effect on one that
    // already exists. Leaving ownership to Acquire treats a new and an existing mutex alike.
    Core::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    // Denied, a name held by another kind of object, or any other failure: no lock.
    if (!mutex) return std::nullopt;
    return mutex;
}

bool SetupFlow::Acquire(HANDLE mutex) noexcept {
    // A zero timeout turns a busy mutex into an immediate false, which Start reports as another
    // setup running. Each success has to be matched by one ReleaseMutex on the same thread.
    const DWORD result = ::WaitForSingleObject(mutex, 0);
    // An abandoned mutex is taken over: its setup has ended.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

Core::Settings::ShellSettings SetupFlow::ReadSettings() {
    const std::wstring path = Core::Paths::Combine(DataDirPath(), Core::Settings::SettingsStore::FileName);
    if (!Core::Files::FileExists(path)) return {};
    try {
        return Core::Settings::SettingsStore(path).Load();
    } catch (const std::exception& e) {
        // Only input/output and access failures fall back to the defaults; the bare throw passes
        // any other exception on with its original type.
        if (!Core::IsIoOrAccess(e)) throw;
        return {};
    }
}

std::vector<Core::Install::InstallStep> SetupFlow::Plan(const Context& context, const ExistingInstall& existing,
                                                        bool identity, bool fastSearch) {
    Core::Install::InstallOptions options;
    options.Version = Core::Install::AppVersion::Current();
    // A context without a payload plans with 0 bytes; Start sets the payload before it asks for
    // the listing, so its dry run shows the real size.
    options.PayloadBytes = context.Payload ? context.Payload->PayloadBytes() : 0;
    options.Today = Core::CalendarDate::Today();
    options.Identity = identity;
    options.StartShell = !context.Args.NoStart;
    options.FastSearch = fastSearch;
    return Core::Install::InstallPlan::Build(context.Targets, existing, options, &Core::Guid::New,
                                             Core::DateTimeOffset::Now());
}

std::vector<std::wstring> SetupFlow::DryRunLines(const Context& context, const ExistingInstall& probe) {
    std::vector<std::wstring> lines;
    // Needs both an offer and an explicit yes on the command line; a missing switch counts as no.
    const bool identity = context.IdentityOffered() && context.Args.Identity.value_or(false);
    for (const auto& step : Plan(context, probe, identity, context.FastSearchWanted()))
        lines.push_back(Core::Install::InstallSteps::Describe(step));

    std::optional<std::wstring> legacyDataDir, currentDataDir;
    // The data folder move is listed only for a real install with no folder set through the
    // variable. The two paths are filled together or not at all, and only when the previous
    // generation's folder exists.
    if (!context.Targets.Sandbox && !IsDataDirSet()) {
        const std::wstring local = AppPaths::LocalAppData();
        const std::wstring legacy = Core::Paths::Combine(local, DataFolderMigration::LegacyFolderName);
        if (Core::Files::DirectoryExists(legacy)) {
            legacyDataDir = legacy;
            currentDataDir = Core::Paths::Combine(local, DataFolderMigration::CurrentFolderName);
        }
    }
    const auto records = LegacyInstallCleanup::Records(probe.Pending, context.LegacyTargets);
    for (auto& line : LegacyInstallCleanup::DryRunLines(legacyDataDir, currentDataDir, records,
                                                        context.LegacyKeepsService && context.FastSearchWanted()))
        lines.push_back(std::move(line));
    lines.push_back(RoomsDryRunLine(context));
    return lines;
}

std::wstring SetupFlow::IgnoredDataDirLine(std::wstring_view dataDir) {
    return L"QVRN_DATA_DIR ignored (not a sandbox); using the real data folder: " + std::wstring(dataDir);
}

std::wstring SetupFlow::StartLine(const Context& context) {
    // An unknown version prints as nothing and an absent install as a word: the empty text gives
    // "(installed: )", while no value gives "(installed: none)".
    return L"KestrinSetup " + Core::Install::AppVersion::Current() + L": " +
           std::wstring(Core::Install::NameOf(context.Mode)) + L" (installed: " +
           context.InstalledVersion.value_or(L"none") + L"), folder " + context.Targets.InstallDir + L", sandbox " +
           (context.Targets.Sandbox ? L"True" : L"False");
}

}  // namespace Veltrane::Setup
