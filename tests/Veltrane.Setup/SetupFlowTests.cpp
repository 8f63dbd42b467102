// The setup flow in this process: where its stops and refusals go, what the
// start-up leaves open, the run context's rules, the journal it reads and
// the setup lock.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <sstream>
#include <thread>

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "Veltrane.Setup/SetupFlow.h"
#include "Veltrane.Setup/SetupPayload.h"
#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Install/DataFolderMigration.h"
#include "core/Journal/JournalJsonContext.h"
#include "native/Windowing/TaskDialogHooks.h"
#include "Veltrane.Setup/SetupPayload.h"
#include "core/Common/Sha256.h"
#include "core/Install/PayloadArchive.h"
#include "support/FakeConsole.h"
#include "support/PayloadRelease.h"
#include "support/ZipWriter.h"
#include "support/SandboxInstall.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Tests;

namespace {

std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

// A fixed time with a zero offset, 2024-01-02 03:04:05, so the journal entries built here carry
// the same time in every run. Their ids come from Guid::New and still differ.
const DateTimeOffset At = DateTimeOffset::FromCivil({2024, 1, 2, 3, 4, 5}, 0);

// A run in this process changes the process's data-folder variable, the
// cached data folder and the UI language; all of them go back afterwards.
class RunScope {
public:
    // The members below are initialised before this body runs, so the refresh works out the data
    // folder with the override of QVRN_DATA_DIR already in place, not with a value left in the
    // caller's environment.
    RunScope() { Diagnostics::AppPaths::Refresh(); }
    ~RunScope() { Diagnostics::AppPaths::Refresh(); }

private:
    ScopedEnvironment data_{L"QVRN_DATA_DIR", std::nullopt};
    ScopedEnvironment languages_{L"QVRN_UI_LANGS", L"en"};
    // Declared last on purpose of order: members are built from top to bottom and destroyed in
    // reverse, so this scope begins after QVRN_UI_LANGS has been set to "en" and ends before that
    // variable is put back.
    UiLanguageScope language_;
};

// Hooks whose payload is the real setup's (this program embeds none).
SetupFlow::Hooks WithPayload() {
    SetupFlow::Hooks hooks;
    // The status goes through by reference, so the flow sees the opener's own code. Hooks made
    // without this function leave OpenPayload unset, which is how the payload test gets a setup
    // with no payload.
    hooks.OpenPayload = [](int& status) { return OpenSetupPayload(status); };
    return hooks;
}

// Records the one-shot pages instead of showing them.
struct RecordedPage {
    // The strings are copies of the dialog's text, so a test can read them after the dialog call
    // has returned and its configuration is gone.
    std::wstring Title, Main, Content;
    std::vector<std::pair<int, std::wstring>> Buttons;
    // Counts the dialog calls, while the other fields describe the last page only. A test that
    // expects one page has to check this count as well as the text.
    int Pages = 0;
};
// The dialog function has a fixed signature without room for a test's own pointer, so the target
// is reached through this global. It must point to a live RecordedPage whenever a run may show a
// dialog; the tests set it before Run and clear it afterwards.
RecordedPage* recorded = nullptr;

// Takes the arguments of TaskDialogIndirect and returns at once as if a button had been chosen, so
// a run that shows a page goes on without a user.
HRESULT WINAPI RecordPage(const TASKDIALOGCONFIG* config, int* button, int*, BOOL*) {
    ++recorded->Pages;
    recorded->Title = config->pszWindowTitle;
    recorded->Main = config->pszMainInstruction;
    recorded->Content = config->pszContent;
    // A second page replaces the buttons of the first instead of adding to them, in line with the
    // strings above.
    recorded->Buttons.clear();
    for (UINT i = 0; i < config->cButtons; ++i)
        recorded->Buttons.emplace_back(config->pButtons[i].nButtonID, config->pButtons[i].pszButtonText);
    // Answers with 102, the id that the tests expect on the page's Close button. The button
    // pointer is an optional output of the platform's call, hence the check.
    if (button) *button = 102;
    return S_OK;
}

}  // namespace

TEST(SetupFlowTests, TheRefusalReachesTheConsoleInEveryRunThatWritesIt) {
    // This test program runs from the build tree, a development build.
    const std::vector<std::wstring> runs[] = {{L"--upgrade"}, {L"--upgrade", L"--from-app"}, {L"--quiet"},
                                              {L"--quiet", L"--upgrade"}};
    for (const auto& args : runs) {
        // Built anew for each argument list, so a variable or cached folder changed by one run
        // does not carry over into the next.
        RunScope scope;
        FakeConsole console;
        SetupFlow::Hooks hooks;
        hooks.Console = &console;
        // Exit code 3 belongs to the refusal; the stops tested further down end with 1. The label
        // joins the first argument and the argument count, because two lists start alike:
        // {--upgrade} reads "--upgrade1" and {--upgrade, --from-app} reads "--upgrade2".
        EXPECT_EQ(SetupFlow::Run(args, hooks), 3) << Narrow(args[0]) << args.size();
        EXPECT_EQ(console.attaches, 1) << Narrow(args[0]) << args.size();
    }
    // A windowed run that is not refused attaches to no console.
    RunScope scope;
    FakeConsole console;
    SetupFlow::Hooks hooks = WithPayload();
    hooks.Console = &console;
    SandboxInstall sandbox(L"flow");
    int windowed = 0;
    // The comma expression counts the call and then yields 0, which Run hands back as its exit
    // code below. The other front ends in these tests use the same form.
    hooks.Windowed = [&](SetupFlow::Context&) { return ++windowed, 0; };
    EXPECT_EQ(SetupFlow::Run({L"--sandbox", sandbox.Root()}, hooks), 0);
    EXPECT_EQ(windowed, 1);
    EXPECT_EQ(console.attaches, 0);
}

TEST(SetupFlowTests, AWindowedStopShowsOnePageWithACloseButtonAndLogsTheText) {
    RunScope scope;
    SandboxInstall sandbox(L"flow");
    RecordedPage page;
    recorded = &page;
    // The override stays in place until the end of the test, which is longer than `recorded` is
    // set, so no dialog may be shown after the pointer is cleared.
    Veltrane::Native::Windowing::TaskDialogApi::ScopedOverride dialogs(&RecordPage);
    int frontEnds = 0;
    SetupFlow::Hooks hooks = WithPayload();
    hooks.UpdateRun = [&](SetupFlow::Context&) { return ++frontEnds, 0; };

    // Nothing has been installed in the new sandbox, so --upgrade has nothing to work on and ends
    // with 1. Without --quiet the reason appears as a page.
    EXPECT_EQ(SetupFlow::Run({L"--sandbox", sandbox.Root(), L"--upgrade"}, hooks), 1);
    recorded = nullptr;
    EXPECT_EQ(frontEnds, 0);
    EXPECT_EQ(page.Pages, 1);
    EXPECT_EQ(page.Title, L"Kestrin setup");
    EXPECT_EQ(page.Main, L"Setup could not finish");
    EXPECT_EQ(page.Content, L"There is no installation to update.");
    ASSERT_EQ(page.Buttons.size(), 1u);
    EXPECT_EQ(page.Buttons[0], (std::pair<int, std::wstring>{102, L"Close"}));
    // The check covers only the end of the log. The space before the text marks it off from
    // whatever the log line starts with, so that part may vary.
    const std::string log = ReadFileBytes(sandbox.DataDir() + L"\\setup.log");
    EXPECT_TRUE(log.ends_with(" There is no installation to update.\r\n")) << log;
}

TEST(SetupFlowTests, EveryUpdateRunThatWouldDowngradeStopsAndAWindowedOneShowsTheStopAsAPage) {
    const std::wstring text =
        L"A newer version is installed (9.0.0). Silent setup does not install an older version; open setup with its "
        L"window and choose \"Install anyway\".";
    // `page` is true exactly for the cases without --quiet. --from-app makes no difference to the
    // outcome in either group.
    const struct {
        const char* name;
        std::vector<std::wstring> args;
        bool page;
    } cases[] = {
        {"an update run", {L"--upgrade"}, true},
        {"the installed product's own update", {L"--upgrade", L"--from-app"}, true},
        {"a quiet update run", {L"--upgrade", L"--quiet"}, false},
        {"the installed product's own quiet update", {L"--upgrade", L"--from-app", L"--quiet"}, false},
    };
    for (const auto& c : cases) {
        RunScope scope;
        SandboxInstall sandbox(L"flow");
        // The Apps entry alone makes 9.0.0 count as installed; no program folder is created, which
        // lets the last check of the loop show that the run created none either.
        WriteUserValue(sandbox.CurrentKeys.Path() + L"\\Uninstall\\Kestrin", L"DisplayVersion", REG_SZ,
                       StringBytes(L"9.0.0"));
        RecordedPage page;
        recorded = &page;
        Veltrane::Native::Windowing::TaskDialogApi::ScopedOverride dialogs(&RecordPage);
        FakeConsole console;
        int frontEnds = 0;
        SetupFlow::Hooks hooks = WithPayload();
        hooks.Console = &console;
        // All three front ends share one counter, so the check for 0 fails whichever of them
        // starts. The lambda holds the counter by reference, which is sound because the hooks do
        // not outlive this pass of the loop.
        hooks.UpdateRun = hooks.QuietRun = hooks.Windowed = [&](SetupFlow::Context&) { return ++frontEnds, 0; };
        std::vector<std::wstring> args = {L"--sandbox", sandbox.Root()};
        args.insert(args.end(), c.args.begin(), c.args.end());

        EXPECT_EQ(SetupFlow::Run(args, hooks), 1) << c.name;
        // Cleared before `page` goes out of scope at the end of this pass, so the global never
        // points to a destroyed record.
        recorded = nullptr;
        EXPECT_EQ(frontEnds, 0) << c.name << ": no front end runs, so nothing is installed";
        EXPECT_EQ(page.Pages, c.page ? 1 : 0) << c.name;
        if (c.page) {
            EXPECT_EQ(page.Main, L"Setup could not finish") << c.name;
            EXPECT_EQ(page.Content, text) << c.name;
            EXPECT_EQ(page.Buttons, (std::vector<std::pair<int, std::wstring>>{{102, L"Close"}})) << c.name;
        }
        // The stop also reaches a console the update was started from.
        EXPECT_EQ(console.attaches, 1) << c.name;
        const std::string log = ReadFileBytes(sandbox.LogPath());
        EXPECT_TRUE(log.ends_with(" " + Narrow(text) + "\r\n")) << c.name << ": " << log;
        EXPECT_FALSE(Files::DirectoryExists(sandbox.Current.InstallDir)) << c.name;
    }
}

TEST(SetupFlowTests, APayloadThatIsMissingIncompleteOrDamagedStopsTheStartUp) {
    const std::string missing = "The setup file is missing or damaged.";
    // Only a well-formed digest that differs from the archive's hash gives this text. A digest
    // that is no hash at all, such as "abc", counts as missing.
    const std::string damaged = "The setup file is damaged: its SHA-256 hash does not match. Download the setup file again.";
    // An archive of the release's programs but the one named, with the digest of what the archive holds.
    const auto without = [](const std::wstring& name, const std::string& replacement = "-") {
        std::vector<ZipWriterEntry> entries;
        for (const auto& [file, bytes] : Release::Make(L"2.0.0").Files) {
            // The default "-" means that the named program is left out. An empty replacement could
            // not carry that meaning, because it is a case of its own: without(L"Kestrin.exe", "")
            // keeps the entry but gives it no bytes.
            if (file != name) entries.push_back({.Name = WideToUtf8(file), .Data = bytes});
            else if (replacement != "-") entries.push_back({.Name = WideToUtf8(file), .Data = replacement});
        }
        return MakeZip(entries);
    };
    // The hash is taken of the altered archive itself, so it matches in the cases with a missing
    // or empty program. The stop there is due to the contents and not to the hash.
    const auto digestOf = [](const std::string& bytes) { return WideToUtf8(Sha256::ToHex(Sha256::Of(bytes))); };
    const auto source = [](std::optional<std::string> bytes) -> StreamSource {
        // Each call makes a new stream that starts at the first byte, so a source can be opened
        // more than once. The bytes are captured by value and outlive the function that built the
        // source; without bytes the source gives a null stream.
        return [bytes]() -> std::unique_ptr<std::istream> {
            if (!bytes) return nullptr;
            return std::make_unique<std::istringstream>(*bytes);
        };
    };
    const std::string good = Release::Make(L"2.0.0").Zip;
    // Two levels of "none" are kept apart: no pair at all leaves the OpenPayload hook unset, while
    // an empty half of a pair sets the hook but makes that one source open nothing.
    struct Case {
        const char* name;
        // None: this program's own resources, which hold no payload.
        std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> archiveAndDigest;
        std::string text;
    } cases[] = {
        {"a setup built without its payload", std::nullopt, missing},
        {"no digest", std::pair{std::optional(good), std::optional<std::string>()}, missing},
        {"no archive", std::pair{std::optional<std::string>(), std::optional(digestOf(good))}, missing},
        {"a digest that is not 64 hexadecimal digits", std::pair{std::optional(good), std::optional<std::string>("abc")},
         missing},
        {"not a ZIP archive", std::pair{std::optional<std::string>("not a zip"), std::optional(digestOf("not a zip"))},
         missing},
        {"a program missing from the archive",
         std::pair{std::optional(without(L"KestrinTools.exe")), std::optional(digestOf(without(L"KestrinTools.exe")))},
         missing},
        {"an empty program", std::pair{std::optional(without(L"Kestrin.exe", "")),
                                       std::optional(digestOf(without(L"Kestrin.exe", "")))},
         missing},
        {"the digest of another archive", std::pair{std::optional(good), std::optional(digestOf(good + "x"))}, damaged},
    };
    for (const auto& c : cases) {
        RunScope scope;
        SandboxInstall sandbox(L"flow");
        RecordedPage page;
        recorded = &page;
        Veltrane::Native::Windowing::TaskDialogApi::ScopedOverride dialogs(&RecordPage);
        SetupFlow::Hooks hooks;
        if (c.archiveAndDigest) {
            const StreamSource archive = source(c.archiveAndDigest->first), digest = source(c.archiveAndDigest->second);
            // Both sources are captured by copy because the locals end with this block, while the
            // hook is called later, inside Run.
            hooks.OpenPayload = [archive, digest](int& status) { return PayloadArchive::Open(archive, digest, status); };
        }
        int frontEnds = 0;
        hooks.Windowed = [&](SetupFlow::Context&) { return ++frontEnds, 0; };

        EXPECT_EQ(SetupFlow::Run({L"--sandbox", sandbox.Root()}, hooks), 1) << c.name;
        recorded = nullptr;
        EXPECT_EQ(frontEnds, 0) << c.name;
        EXPECT_EQ(page.Pages, 1) << c.name;
        EXPECT_EQ(page.Main, L"Setup could not finish") << c.name;
        EXPECT_EQ(WideToUtf8(page.Content), c.text) << c.name;
        const std::string log = ReadFileBytes(sandbox.LogPath());
        EXPECT_TRUE(log.ends_with(" " + c.text + "\r\n")) << c.name << ": " << log;
        EXPECT_FALSE(Files::DirectoryExists(sandbox.Current.InstallDir)) << c.name;
    }
}

TEST(SetupFlowTests, TheStartUpLeavesNoFileOpenInTheDataFolder) {
    RunScope scope;
    SandboxInstall sandbox(L"flow");
    const std::wstring data = sandbox.DataDir();
    Files::CreateDirectories(data);
    const std::wstring installDir = sandbox.Root() + L"\\Programs\\Kestrin";
    // The journal names the program folder but the folder itself is never created, so the Upgrade
    // mode expected below comes from this pending entry alone.
    WriteFileBytes(data + L"\\journal.jsonl",
                   JournalJsonContext::Serialize(InstallFolderCreated{.Path = installDir, .Id = Guid::New(), .At = At}) +
                       "\n");
    WriteFileBytes(data + L"\\settings.json", "{\"language\":\"en\",\"roomsPackSkipped\":true}");
    WriteFileBytes(data + L"\\setup.log", "earlier\r\n");

    int rooms = 0;
    bool checkedFiles = false;
    std::optional<DataFolderMigrationResult> moved;
    SetupFlow::Hooks hooks = WithPayload();
    // Reads the settings during the start-up, so settings.json is among the files that must be
    // closed again when the front end starts. The saved true then shows up in the context.
    hooks.ProbeRoomsPack = [&](SetupFlow::Context& context) {
        ++rooms;
        context.SavedRoomsSkipped = SetupFlow::ReadSettings().RoomsPackSkipped();
    };
    hooks.QuietRun = [&](SetupFlow::Context& context) {
        // The start-up read the journal, the settings and wrote the log; none of them is open now.
        EXPECT_EQ(context.InstalledVersion, std::optional<std::wstring>(L""));
        EXPECT_EQ(context.Mode, SetupMode::Upgrade);
        EXPECT_TRUE(context.SavedRoomsSkipped);
        for (const auto& name : FolderEntries(data)) {
            // Share mode 0 asks for the file alone, so the call fails while any other handle has
            // it open for reading, writing or deleting, even one of this same process. Each handle
            // closes at the end of its pass, before the folder is moved.
            UniqueFileHandle alone(::CreateFileW((data + L"\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                                 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            EXPECT_TRUE(alone) << Narrow(name) << " is held open: " << ::GetLastError();
        }
        checkedFiles = true;
        // Moved from inside the front end, while the run is still going, so a handle that the flow
        // kept until its end would get in the way here.
        moved = DataFolderMigration::Run(data, sandbox.Root() + L"\\moved");
        return 0;
    };
    EXPECT_EQ(SetupFlow::Run({L"--sandbox", sandbox.Root(), L"--quiet"}, hooks), 0);
    EXPECT_EQ(rooms, 1);
    // The expectations inside QuietRun count only if the hook ran, and this flag proves that it
    // did.
    EXPECT_TRUE(checkedFiles);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->Done, DataFolderMove::Move);
    EXPECT_EQ(FolderEntries(sandbox.Root() + L"\\moved"),
              (std::vector<std::wstring>{L"journal.jsonl", L"settings.json", L"setup.log"}));
}

TEST(SetupFlowTests, TheContextDecidesFastFileSearch) {
    // The rows follow one rule. It is offered outside a sandbox when neither service flag is set.
    // It is wanted outside a sandbox when the option says so or, without an option, when either
    // flag is set: --no-fast-search with both flags gives false, no option with one flag gives
    // true.
    struct Case {
        const char* name;
        bool sandbox;
        std::optional<bool> option;
        bool legacyKeeps, otherBuild;
        bool offered, wanted;
    } cases[] = {
        {"nothing stands", false, std::nullopt, false, false, true, false},
        {"--fast-search", false, true, false, false, true, true},
        {"--no-fast-search", false, false, true, true, false, false},
        {"the previous generation keeps its service", false, std::nullopt, true, false, false, true},
        {"the own service is another build", false, std::nullopt, false, true, false, true},
        {"--fast-search beside the previous generation's service", false, true, true, false, false, true},
        {"a sandbox run", true, true, true, true, false, false},
    };
    for (const auto& c : cases) {
        SetupArgs args;
        args.FastSearch = c.option;
        SetupFlow::Context context(args);
        // The fields are set by hand after construction, so each row tests the decision alone,
        // without a probe of the machine.
        context.Targets.Sandbox = c.sandbox;
        context.LegacyKeepsService = c.legacyKeeps;
        context.OwnServiceOtherBuild = c.otherBuild;
        EXPECT_EQ(context.FastSearchOffered(), c.offered) << c.name;
        EXPECT_EQ(context.FastSearchWanted(), c.wanted) << c.name;
        EXPECT_FALSE(context.IdentityOffered()) << c.name;
        EXPECT_EQ(context.RoomsBytes.Load(), -1) << c.name;
    }
}

TEST(SetupFlowTests, AWishForTheIdentityPlansNoIdentityStep) {
    SetupArgs args;
    args.Identity = true;
    SetupFlow::Context context(args);
    // Targets of a real install, built from made-up profile paths, so the missing step cannot be
    // put down to a sandbox run.
    context.Targets = InstallTargets::RealFor(L"C:\\Users\\a\\AppData\\Local", L"C:\\Users\\a\\AppData\\Roaming");
    EXPECT_FALSE(context.IdentityOffered());
    const auto lines = SetupFlow::DryRunLines(context, {});
    // An empty listing would let the loop below pass without checking a line.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with(L"Identity:")) << WideToUtf8(line);
    // A plan that is asked for the step does hold it, so its absence above is the flow's decision.
    const auto steps = SetupFlow::Plan(context, {}, true, false);
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const InstallStep& s) { return s.Is<EnableIdentity>(); }));
}

TEST(SetupFlowTests, InstalledVersionOfAProbe) {
    const std::wstring dir = L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin";
    struct Case {
        const char* name;
        ExistingInstall probe;
        std::optional<std::wstring> version;
    } cases[] = {
        {"nothing", {}, std::nullopt},
        {"an Apps entry", {.InstalledVersion = L"1.3.0"}, L"1.3.0"},
        {"a blank Apps-entry version and the folder", {.InstallDirExists = true, .InstalledVersion = L" "}, L""},
        {"the folder alone", {.InstallDirExists = true}, L""},
        {"a pending entry of this folder",
         {.Pending = {InstallFolderCreated{.Path = L"c:\\users\\A\\AppData\\Local\\Programs\\KESTRIN\\", .Id = Guid::New(),
                                           .At = At}}},
         L""},
        {"a pending entry of another folder",
         {.Pending = {InstallFolderCreated{.Path = dir + L"2", .Id = Guid::New(), .At = At}}}, std::nullopt},
    };
    // No value means that nothing is installed, and an empty string means installed with an
    // unknown version. A pending entry matches in any letter case and with a trailing backslash,
    // but as a whole path: the same folder with "2" added does not count.
    for (const auto& c : cases) EXPECT_EQ(SetupFlow::InstalledVersionOf(c.probe, dir), c.version) << c.name;
}

TEST(SetupFlowTests, TheReadOnlyJournalNeverWritesOrCreates) {
    RunScope scope;
    TestFolder root(L"flow");
    const std::wstring data = root / L"data";
    // Set directly, after RunScope has saved the earlier value, so the scope still puts that value
    // back at the end.
    Veltrane::Core::Environment::Set(L"QVRN_DATA_DIR", data);

    auto empty = SetupFlow::OpenJournal(true);
    EXPECT_TRUE(empty->Pending().empty());
    try {
        empty->Record(InstallFolderCreated{.Path = L"C:\\x", .Id = Guid::New(), .At = At});
        FAIL() << "an empty read-only journal took an entry";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.Message(), L"read-only journal");
    }
    // Neither opening the empty journal nor the refused entry may create the folder, which did not
    // exist before.
    EXPECT_FALSE(Files::DirectoryExists(data));

    const JournalEntry entry = ShortcutCreated{.Path = L"C:\\s.lnk", .Id = Guid::New(), .At = At};
    Files::CreateDirectories(data);
    WriteFileBytes(data + L"\\journal.jsonl", JournalJsonContext::Serialize(entry) + "\n");
    EXPECT_EQ(SetupFlow::OpenJournal(true)->Pending(), std::vector<JournalEntry>{entry});
    EXPECT_EQ(SetupFlow::DataDirPath(), data);
}

TEST(SetupFlowTests, TheLockIsPerFolderAndAnAbandonedOneIsTakenOver) {
    TestFolder root(L"flow");
    const std::wstring dir = root / L"Programs\\Kestrin";
    auto first = SetupFlow::OpenLock(dir);
    ASSERT_TRUE(first.has_value());
    // Held by a thread that ends without releasing it: abandoned.
    std::thread([&] { EXPECT_TRUE(SetupFlow::Acquire(first->get())); }).join();

    // Upper case and a trailing backslash must still lead to the same mutex. If they named another
    // one, the attempt through `first` below would succeed while this handle's lock is held.
    auto second = SetupFlow::OpenLock(Strings::ToUpperInvariant(dir) + L"\\");
    ASSERT_TRUE(second.has_value());
    // The owning thread has ended, so Windows reports the mutex as abandoned to the next waiter
    // and also gives it ownership. The lock has to treat that as acquired.
    EXPECT_TRUE(SetupFlow::Acquire(second->get()));
    // Tried from another thread because a Windows mutex belongs to a thread and its owner may take
    // it again; on this thread the call would succeed and prove nothing.
    std::thread([&] { EXPECT_FALSE(SetupFlow::Acquire(first->get())); }).join();
    ::ReleaseMutex(second->get());
    std::thread([&] {
        auto other = SetupFlow::OpenLock(dir + L"2");
        ASSERT_TRUE(other.has_value());
        EXPECT_TRUE(SetupFlow::Acquire(other->get()));
        ::ReleaseMutex(other->get());
    }).join();

    // A name held by an object of another kind cannot be opened as the lock.
    TestFolder blocked(L"flow");
    const std::wstring blockedDir = blocked / L"Programs\\Kestrin";
    // Named events and mutexes share one namespace, so the lock's name is taken while this handle
    // is open. It must stay open until after the OpenLock call, as the name goes away with the
    // last handle.
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, SetupModes::LockName(blockedDir).c_str()));
    ASSERT_TRUE(event);
    EXPECT_FALSE(SetupFlow::OpenLock(blockedDir).has_value());
}
