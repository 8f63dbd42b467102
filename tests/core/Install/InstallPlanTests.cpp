// The install plan: steps in their fixed order, journal entries made or
// reused from pending ones, the listing lines, and the elevation decision.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallPlan.h"
#include "core/Text/Tx.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using Veltrane::Core::Notifications::IdentityRoute;
using Veltrane::Tests::UiLanguageScope;
using Veltrane::Tests::TestFolder;

namespace {

std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

// Writes n into the last byte only, so ids are distinct for n from 0 to 255; the cast would make
// 257 equal to 1. The cases stay within 1 to 104.
Guid IdOf(int n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 0xA0;
    bytes[15] = static_cast<std::uint8_t>(n);
    return Guid(bytes);
}

// At is handed to Build as the plan's time, and Earlier stamps the pending entries. They must
// differ: a pending entry wrongly attached to a step would otherwise pass the time check in the
// listing test.
const DateTimeOffset At = DateTimeOffset::FromCivil({2025, 3, 7, 9, 5, 1}, 180);
const DateTimeOffset Earlier = DateTimeOffset::FromCivil({2024, 1, 2, 3, 4, 5}, 180);

const InstallTargets Real = InstallTargets::RealFor(L"C:\\Users\\a\\AppData\\Local", L"C:\\Users\\a\\AppData\\Roaming");
// With this root the expected files lie under D:\sb and the expected keys under
// Software\Kestrin-sandbox\sb, so a sandbox case that falls back to a real location shows up in
// its listing lines.
const InstallTargets Sandbox = InstallTargets::SandboxedFor(L"D:\\sb");

// Three bare flags that are easy to swap: the parameters run identity, fast search, start, while
// the initializer follows the struct's member order and sets StartShell before FastSearch.
// Options(false, false, true) therefore asks for the start step alone.
InstallOptions Options(bool identity, bool fastSearch, bool start) {
    return {.Version = L"1.4.0", .PayloadBytes = 2048, .Today = {2025, 3, 7}, .Identity = identity,
            .StartShell = start, .FastSearch = fastSearch};
}

// Gives 1, 2, 3 ... and counts the calls.
struct Ids {
    int next = 1;
    // The returned function holds a pointer to this object, so the Ids must outlive the Build call
    // that uses it and must not be replaced by a copy, whose count would not move.
    InstallPlan::IdSource Source() {
        return [this] { return IdOf(next++); };
    }
    // next is the id not yet given out. After ids 1 to 4 it stands at 5, which makes 4 used.
    int Used() const { return next - 1; }
};

// The four entries an earlier install left, written as the case gives them.
std::vector<JournalEntry> Pending(const std::wstring& folder, const std::wstring& appsKey,
                                  const std::wstring& shortcut, const std::wstring& runKey,
                                  const std::wstring& valueName) {
    // Ids 101 to 104 stay clear of the 1, 2, 3 that Ids gives, so a token in the expected text
    // tells whether the Apps entry was reused (102) or made anew (2).
    return {
        InstallFolderCreated{.Path = folder, .Adopted = false, .Id = IdOf(101), .At = Earlier},
        UninstallEntryRegistered{.KeyPath = appsKey, .Id = IdOf(102), .At = Earlier},
        ShortcutCreated{.Path = shortcut, .PreviousBase64 = std::nullopt, .Id = IdOf(103), .At = Earlier},
        AutostartRegistered{.RunKey = runKey, .ValueName = valueName, .PreviousCommand = std::nullopt,
                            .ApprovedKey = Real.ApprovedKey, .PreviousApprovedHex = std::nullopt,
                            .Id = IdOf(104), .At = Earlier},
    };
}

// Spelled out by hand instead of read from Real.InstallDir, so the expected lines also check the
// folder that RealFor works out from the local data path.
const std::wstring Dir = L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin";
const std::wstring StartMenu = L"C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
// Ends with the arrow and a space; each case adds its own target folder, which lets the sandbox
// case share the text.
const std::wstring Copy = L"Copy files: Kestrin.exe, KestrinWatchdog.exe, KestrinPreview.exe, KestrinMedia.exe, "
                          L"KestrinTools.exe, KestrinIndex.exe, KestrinRestore.exe \u2192 ";

// Gives one line per step in plan order, so line i always belongs to plan[i] and a moved step
// fails at its index.
std::vector<std::wstring> Lines(const std::vector<InstallStep>& plan) {
    std::vector<std::wstring> lines;
    for (const auto& step : plan) lines.push_back(InstallSteps::Describe(step));
    return lines;
}

}  // namespace

TEST(InstallPlanTests, PlansAndTheirListingLines) {
    UiLanguageScope language;
    Text::Tx::Use(true);
    const std::wstring uninstallLine = L"Shortcut: " + StartMenu + L"\\Uninstall Kestrin.lnk \u2192 " + Dir +
                                       L"\\KestrinRestore.exe --uninstall --token ";
    const std::wstring runLine = L"Registry: HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Kestrin = \"" +
                                 Dir + L"\\Kestrin.exe\" --autostart";

    struct Case {
        const char* name;
        InstallTargets targets;
        ExistingInstall existing;
        InstallOptions options;
        int newIds;
        std::vector<std::wstring> lines;
        // What stood before, as the new shortcut and autostart entries keep it.
        Journal::Text previousBase64 = std::nullopt;
        Journal::Text previousCommand = std::nullopt;
        Journal::Text previousApprovedHex = std::nullopt;
    } cases[] = {
        {"fresh install, everything asked for",
         Real,
         {},
         Options(true, true, true),
         4,
         {L"Create folder: " + Dir + L" [journal: installFolderCreated]", Copy + Dir,
          L"Apps entry: HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin "
          L"[journal: uninstallEntryRegistered]",
          L"Shortcut: " + StartMenu + L"\\Kestrin.lnk \u2192 " + Dir + L"\\Kestrin.exe [journal: shortcutCreated]",
          uninstallLine + IdOf(2).ToCompact(), runLine + L" [journal: autostartRegistered]",
          L"Identity: local certificate + signed package",
          L"Fast file search: KestrinIndex service (asks for administrator permission)",
          L"Start: " + Dir + L"\\Kestrin.exe"}},
        {"reinstall: the four pending entries are reused",
         Real,
         {.Pending = Pending(Dir, Real.UninstallKey, Real.ShortcutPath(), Real.RunKey, L"Kestrin")},
         Options(false, false, true),
         0,
         {L"Create folder: " + Dir, Copy + Dir,
          L"Apps entry: HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin",
          L"Shortcut: " + StartMenu + L"\\Kestrin.lnk \u2192 " + Dir + L"\\Kestrin.exe",
          uninstallLine + IdOf(102).ToCompact(), runLine, L"Start: " + Dir + L"\\Kestrin.exe"}},
        {"pending entries differing in case, trailing separators and backslashes around keys",
         Real,
         {.Pending = Pending(L"c:\\USERS\\a\\appdata\\local\\programs\\KESTRIN\\",
                             L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\kestrin\\",
                             L"C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\START MENU\\Programs\\kestrin.LNK\\",
                             L"\\\\Software\\Microsoft\\Windows\\CurrentVersion\\RUN\\", L"KESTRIN")},
         Options(false, false, false),
         0,
         {L"Create folder: " + Dir, Copy + Dir,
          L"Apps entry: HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin",
          L"Shortcut: " + StartMenu + L"\\Kestrin.lnk \u2192 " + Dir + L"\\Kestrin.exe",
          uninstallLine + IdOf(102).ToCompact(), runLine}},
        {"pending entries of other items are not reused",
         Real,
         {.Pending = Pending(Dir + L"2", L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin2",
                             StartMenu + L"\\Other.lnk", Real.RunKey, L"KestrinOther")},
         Options(false, false, false),
         4,
         {L"Create folder: " + Dir + L" [journal: installFolderCreated]", Copy + Dir,
          L"Apps entry: HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin "
          L"[journal: uninstallEntryRegistered]",
          L"Shortcut: " + StartMenu + L"\\Kestrin.lnk \u2192 " + Dir + L"\\Kestrin.exe [journal: shortcutCreated]",
          uninstallLine + IdOf(2).ToCompact(), runLine + L" [journal: autostartRegistered]"}},
        {"a foreign shortcut and Run value are kept in the new entries",
         Real,
         {.RunCommand = L"\"C:\\Other\\app.exe\" --tray", .Approved = std::string("\x02\x00\xab", 3),
          .ShortcutBytes = std::string("lnk"), .ShortcutTarget = L"C:\\Other\\app.exe"},
         Options(false, false, false),
         4,
         {L"Create folder: " + Dir + L" [journal: installFolderCreated]", Copy + Dir,
          L"Apps entry: HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin "
          L"[journal: uninstallEntryRegistered]",
          L"Shortcut: " + StartMenu + L"\\Kestrin.lnk \u2192 " + Dir + L"\\Kestrin.exe [journal: shortcutCreated]",
          uninstallLine + IdOf(2).ToCompact(), runLine + L" [journal: autostartRegistered]"},
         L"bG5r", L"\"C:\\Other\\app.exe\" --tray", L"0200AB"},
        {"sandbox: no identity, fast file search or start step whatever the options",
         Sandbox,
         {},
         Options(true, true, true),
         4,
         {L"Create folder: D:\\sb\\Programs\\Kestrin [journal: installFolderCreated]",
          Copy + L"D:\\sb\\Programs\\Kestrin",
          L"Apps entry: HKCU\\Software\\Kestrin-sandbox\\sb\\Uninstall\\Kestrin [journal: uninstallEntryRegistered]",
          L"Shortcut: D:\\sb\\StartMenu\\Kestrin.lnk \u2192 D:\\sb\\Programs\\Kestrin\\Kestrin.exe "
          L"[journal: shortcutCreated]",
          L"Shortcut: D:\\sb\\StartMenu\\Uninstall Kestrin.lnk \u2192 D:\\sb\\Programs\\Kestrin\\KestrinRestore.exe "
          L"--uninstall --token " +
              IdOf(2).ToCompact(),
          L"Registry: HKCU\\Software\\Kestrin-sandbox\\sb\\Run\\Kestrin = "
          L"\"D:\\sb\\Programs\\Kestrin\\Kestrin.exe\" --autostart [journal: autostartRegistered]"}},
    };
    for (const auto& c : cases) {
        Ids ids;
        const auto plan = InstallPlan::Build(c.targets, c.existing, c.options, ids.Source(), At);
        EXPECT_EQ(ids.Used(), c.newIds) << c.name;
        const auto lines = Lines(plan);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Narrow(lines[i]), Narrow(c.lines[i])) << c.name;

        // Every new entry has the plan's time; the Apps entry's commands carry the token.
        for (const auto& step : plan) {
            if (const auto entry = step.Entry()) {
                EXPECT_EQ(entry->At(), At) << c.name;
            }
        }
        const auto* apps = plan[2].As<WriteUninstallEntry>();
        ASSERT_NE(apps, nullptr) << c.name;
        const std::wstring token = c.newIds ? IdOf(2).ToCompact() : IdOf(102).ToCompact();
        EXPECT_EQ(apps->Info.UninstallString,
                  L"\"" + c.targets.InstallDir + L"\\KestrinRestore.exe\" --uninstall --token " + token)
            << c.name;
        EXPECT_EQ(apps->Info.QuietUninstallString, apps->Info.UninstallString + L" --quiet") << c.name;
        if (const auto& shortcut = plan[3].As<CreateShortcut>()->Entry) {
            EXPECT_EQ(shortcut->PreviousBase64, c.previousBase64) << c.name;
        }
        if (const auto& autostart = plan[5].As<WriteAutostart>()->Entry) {
            EXPECT_EQ(autostart->PreviousCommand, c.previousCommand) << c.name;
            EXPECT_EQ(autostart->PreviousApprovedHex, c.previousApprovedHex) << c.name;
        }
    }
}

// Compares members that the listing lines don't show, such as entry ids, times and the approval
// key. Ids go to folder 1, Apps entry 2, shortcut 3 and autostart 4.
TEST(InstallPlanTests, FreshEntriesTakeTheIdsInOrder) {
    Ids ids;
    const auto plan = InstallPlan::Build(Real, {}, Options(false, false, true), ids.Source(), At);
    // Six fixed steps plus the start step. The fixed indexes below depend on this length, so the
    // test ends here if it is wrong.
    ASSERT_EQ(plan.size(), 7u);
    EXPECT_EQ(*plan[0].As<CreateFolder>(),
              (CreateFolder{Dir, InstallFolderCreated{.Path = Dir, .Adopted = false, .Id = IdOf(1), .At = At}}));
    // Entry is optional, and comparing it with a plain value is true only if it holds one, so a
    // step without an entry fails as well.
    EXPECT_EQ(plan[2].As<WriteUninstallEntry>()->Entry,
              (UninstallEntryRegistered{.KeyPath = Real.UninstallKey, .Id = IdOf(2), .At = At}));
    EXPECT_EQ(plan[3].As<CreateShortcut>()->Entry,
              (ShortcutCreated{.Path = Real.ShortcutPath(), .PreviousBase64 = std::nullopt, .Id = IdOf(3), .At = At}));
    // Autostart is the sixth step but takes id 4: the copy step and the uninstall shortcut before
    // it take no id. With nothing there before, both previous values are empty, while the approval
    // key is still recorded.
    EXPECT_EQ(*plan[5].As<WriteAutostart>(),
              (WriteAutostart{Real.RunKey, L"Kestrin", L"\"" + Dir + L"\\Kestrin.exe\" --autostart",
                              AutostartRegistered{.RunKey = Real.RunKey, .ValueName = L"Kestrin",
                                                  .PreviousCommand = std::nullopt, .ApprovedKey = Real.ApprovedKey,
                                                  .PreviousApprovedHex = std::nullopt, .Id = IdOf(4), .At = At}}));
    // This step has no entry of its own. It borrows the Apps entry's id 2 as its token, so Build
    // must settle that id before it makes this step.
    EXPECT_EQ(*plan[4].As<CreateUninstallShortcut>(),
              (CreateUninstallShortcut{Real.UninstallShortcutPath(), Dir + L"\\KestrinRestore.exe",
                                       L"--uninstall --token " + IdOf(2).ToCompact(), Dir + L"\\Kestrin.exe", Dir}));
    EXPECT_EQ(*plan[6].As<StartShell>(), StartShell{Dir + L"\\Kestrin.exe"});
}

// Of the four pending entries, 50 and 52 name this install's key, 52 with a leading backslash that
// the key comparison ignores. 51 has another key and 53 has none, so being last in the list is not
// enough: the last match, 52, wins.
TEST(InstallPlanTests, TheLastPendingAppsEntryGivesTheToken) {
    ExistingInstall existing;
    existing.Pending = {
        UninstallEntryRegistered{.KeyPath = Real.UninstallKey, .Id = IdOf(50), .At = Earlier},
        UninstallEntryRegistered{.KeyPath = L"Software\\Other", .Id = IdOf(51), .At = Earlier},
        UninstallEntryRegistered{.KeyPath = L"\\" + Real.UninstallKey, .Id = IdOf(52), .At = Earlier},
        UninstallEntryRegistered{.KeyPath = std::nullopt, .Id = IdOf(53), .At = Earlier},
    };
    Ids ids;
    const auto plan = InstallPlan::Build(Real, existing, Options(false, false, false), ids.Source(), At);
    EXPECT_FALSE(plan[2].Entry().has_value());
    EXPECT_EQ(plan[4].As<CreateUninstallShortcut>()->Arguments, L"--uninstall --token " + IdOf(52).ToCompact());
    // Folder, shortcut and autostart have no pending entry and take ids 1 to 3; the reused Apps
    // entry takes none.
    EXPECT_EQ(ids.Used(), 3);
}

// An entry records what it replaces only if that belonged to something else. Shortcut bytes are
// kept as base64, the Run command as it stood, and approval bytes as upper-case hex, two digits a
// byte. Approval bytes follow the Run value: when the command is this install's own, they are left
// out even though they exist. A shortcut whose target is unknown counts as foreign, so its bytes
// are kept.
TEST(InstallPlanTests, WhatStoodBeforeIsKeptOnlyWhenForeign) {
    // The length is given because the bytes contain zeros; without it the string would end after
    // the first letter. Eight bytes make twelve base64 characters, the last one padding.
    const std::string lnk("L\0\0\0\x01\x14\x02\x00", 8);
    struct Case {
        const char* name;
        ExistingInstall existing;
        Journal::Text previousBase64;
        Journal::Text previousCommand;
        Journal::Text previousApprovedHex;
    } cases[] = {
        {"nothing stood there", {}, std::nullopt, std::nullopt, std::nullopt},
        {"a foreign shortcut and Run value with approval bytes",
         {.RunCommand = L"\"C:\\Other\\app.exe\" --tray", .Approved = std::string("\x02\x00\xab\x10", 4),
          .ShortcutBytes = lnk, .ShortcutTarget = L"C:\\Other\\app.exe"},
         L"TAAAAAEUAgA=", L"\"C:\\Other\\app.exe\" --tray", L"0200AB10"},
        {"a foreign shortcut whose target could not be read",
         {.ShortcutBytes = std::string("abc")}, L"YWJj", std::nullopt, std::nullopt},
        {"a foreign Run value without approval bytes",
         {.RunCommand = L"C:\\Other\\app.exe"}, std::nullopt, L"C:\\Other\\app.exe", std::nullopt},
        {"this install's own shortcut (quoted, other case) and Run value (other arguments)",
         {.RunCommand = L"  \"" + Dir + L"\\KESTRIN.exe\" --something-else", .Approved = std::string("\x03", 1),
          .ShortcutBytes = lnk, .ShortcutTarget = L"\"c:\\users\\a\\appdata\\local\\programs\\kestrin\\Kestrin.exe\""},
         std::nullopt, std::nullopt, std::nullopt},
        {"the shell of another install folder is foreign",
         {.RunCommand = L"\"C:\\Elsewhere\\Kestrin\\Kestrin.exe\" --autostart", .ShortcutBytes = std::string("x"),
          .ShortcutTarget = L"C:\\Elsewhere\\Kestrin\\Kestrin.exe"},
         L"eA==", L"\"C:\\Elsewhere\\Kestrin\\Kestrin.exe\" --autostart", std::nullopt},
    };
    for (const auto& c : cases) {
        Ids ids;
        // None of the cases has pending entries, so the shortcut and autostart steps always get
        // new entries to look into.
        const auto plan = InstallPlan::Build(Real, c.existing, Options(false, false, false), ids.Source(), At);
        const auto& shortcut = plan[3].As<CreateShortcut>()->Entry;
        const auto& autostart = plan[5].As<WriteAutostart>()->Entry;
        // Both are optional and are read through the arrow below, which is undefined on an empty
        // one, so the test stops here first.
        ASSERT_TRUE(shortcut && autostart) << c.name;
        EXPECT_EQ(shortcut->PreviousBase64, c.previousBase64) << c.name;
        EXPECT_EQ(autostart->PreviousCommand, c.previousCommand) << c.name;
        EXPECT_EQ(autostart->PreviousApprovedHex, c.previousApprovedHex) << c.name;
    }
}

TEST(InstallPlanTests, AnotherSpellingOfTheSameFolderReusesThePendingEntries) {
    TestFolder scratch(L"plan-spellings");
    const std::wstring parent = scratch / L"A rather long parent folder";
    const std::wstring root = parent + L"\\sandbox";
    const InstallTargets first = InstallTargets::SandboxedFor(root);
    Files::CreateDirectories(first.InstallDir);
    Files::CreateDirectories(first.StartMenuDir);
    ASSERT_TRUE(Veltrane::Tests::MakeFolderLink(scratch / L"link", parent));
    std::wstring shortParent(1024, L'\0');
    shortParent.resize(::GetShortPathNameW(parent.c_str(), shortParent.data(), static_cast<DWORD>(shortParent.size())));
    ASSERT_FALSE(shortParent.empty());
    const std::vector<JournalEntry> pending = Pending(first.InstallDir, first.UninstallKey, first.ShortcutPath(),
                                                      first.RunKey, L"Kestrin");
    struct Case {
        const char* name;
        std::wstring root;
        bool reused;
    } cases[] = {
        {"the same spelling", root, true},
        {"a device prefix", L"\\\\?\\" + root, true},
        {"a short name", shortParent + L"\\sandbox", true},
        {"a folder link", scratch / L"link\\sandbox", true},
        {"another folder", scratch / L"other\\sandbox", false},
    };
    for (const auto& c : cases) {
        const InstallTargets t = InstallTargets::SandboxedFor(c.root);
        Ids ids;
        const auto plan = InstallPlan::Build(t, ExistingInstall{.Pending = pending}, Options(false, false, false),
                                             ids.Source(), At);
        EXPECT_EQ(plan[0].As<CreateFolder>()->Entry.has_value(), !c.reused) << c.name;
        EXPECT_EQ(plan[3].As<CreateShortcut>()->Entry.has_value(), !c.reused) << c.name;
        // The steps themselves keep the spelling the run was given.
        EXPECT_EQ(plan[0].As<CreateFolder>()->Path, t.InstallDir) << c.name;
    }
}

TEST(InstallPlanTests, ComparisonsOfPathsKeysAndTargets) {
    EXPECT_TRUE(InstallPlan::SamePath(L"C:\\A\\b\\", L"c:\\a\\B"));
    // The ".." is folded before comparing: C:\A\x\..\b becomes C:\A\b. Both trailing backslashes
    // on the other side are dropped.
    EXPECT_TRUE(InstallPlan::SamePath(L"C:\\A\\x\\..\\b", L"C:\\a\\b\\\\"));
    EXPECT_FALSE(InstallPlan::SamePath(std::nullopt, L"C:\\a"));
    // Two blank paths are not the same path, although their text is equal. Otherwise two unknown
    // locations would count as a match.
    EXPECT_FALSE(InstallPlan::SamePath(L"   ", L"   "));
    // The length 6 keeps the zero character and the b after it. A comparison that stopped at the
    // zero would see C:\a and wrongly match.
    EXPECT_FALSE(InstallPlan::SamePath(std::wstring(L"C:\\a\0b", 6), L"C:\\a"));
    // Longer than the roughly 32,767 characters Windows allows for a path. The answer must be a
    // plain no, not an exception.
    EXPECT_FALSE(InstallPlan::SamePath(L"C:\\" + std::wstring(40000, L'a'), L"C:\\a"));

    // Keys ignore case and any backslashes at either end, but a subkey is a different key, as X\Y
    // against X shows.
    EXPECT_TRUE(InstallPlan::SameKey(L"\\Software\\X\\", L"software\\x"));
    EXPECT_TRUE(InstallPlan::SameKey(L"Software\\X", L"\\\\SOFTWARE\\X\\\\"));
    EXPECT_FALSE(InstallPlan::SameKey(L"Software\\X\\Y", L"Software\\X"));
    EXPECT_FALSE(InstallPlan::SameKey(std::nullopt, L"Software\\X"));

    EXPECT_TRUE(InstallPlan::IsOwnTarget(Dir + L"\\Kestrin.exe", Dir));
    // Two opening quotes against one closing quote: surplus quotes are stripped, and they need not
    // balance.
    EXPECT_TRUE(InstallPlan::IsOwnTarget(L"\"\"" + Dir + L"\\Kestrin.exe\"", Dir));
    // An unquoted path with a space is taken whole. Cutting it at the space would leave C:\Users\a
    // and make the install's own shell look foreign.
    EXPECT_TRUE(InstallPlan::IsOwnTarget(L"C:\\Users\\a b\\Kestrin\\Kestrin.exe", L"C:\\Users\\a b\\Kestrin"));
    // Being in the install folder is not enough; the program has to be Kestrin.exe. The next line
    // shows that the bare name without its folder fails too.
    EXPECT_FALSE(InstallPlan::IsOwnTarget(Dir + L"\\KestrinTools.exe", Dir));
    EXPECT_FALSE(InstallPlan::IsOwnTarget(L"Kestrin.exe", Dir));
    EXPECT_FALSE(InstallPlan::IsOwnTarget(L"  ", Dir));
    EXPECT_FALSE(InstallPlan::IsOwnTarget(std::nullopt, Dir));
}

TEST(InstallPlanTests, AMissingIdSourceIsRefused) {
    try {
        InstallPlan::Build(Real, {}, Options(false, false, false), {}, At);
        // Without this line, a Build that accepted the empty source would let the test pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const ArgumentNullError& e) {
        // The message is the parameter's name alone, so renaming that parameter means changing
        // this text.
        EXPECT_EQ(e.Message(), L"newId");
    }
}

// Pins the exact spelling, which the listing lines show in their journal tags. Five names start in
// lower case and the last two with a capital; making them uniform would change that output.
TEST(InstallStepsTests, JournalKindNames) {
    const Guid id = IdOf(1);
    const std::pair<JournalEntry, const wchar_t*> cases[] = {
        {InstallFolderCreated{.Id = id, .At = At}, L"installFolderCreated"},
        {UninstallEntryRegistered{.Id = id, .At = At}, L"uninstallEntryRegistered"},
        {ShortcutCreated{.Id = id, .At = At}, L"shortcutCreated"},
        {AutostartRegistered{.Id = id, .At = At}, L"autostartRegistered"},
        {CertificateTrusted{.Id = id, .At = At}, L"certificateTrusted"},
        {IndexServiceInstalled{.Id = id, .At = At}, L"IndexServiceInstalled"},
        {ExplorerVerbsRegistered{.Id = id, .At = At}, L"ExplorerVerbsRegistered"},
    };
    for (const auto& [entry, name] : cases) EXPECT_EQ(InstallSteps::KindOf(entry), name) << Narrow(name);
}

// The first two steps hold the same path and differ only in kind, and that must make them unequal.
// The two folder steps share kind and path and differ only in having an entry.
TEST(InstallStepsTests, StepsCompareByKindAndMembersAndShowThem) {
    const InstallStep identity = EnableIdentity{L"C:\\P\\Kestrin.exe"};
    const InstallStep start = StartShell{L"C:\\P\\Kestrin.exe"};
    EXPECT_FALSE(identity == start);
    EXPECT_EQ(start, InstallStep(StartShell{L"C:\\P\\Kestrin.exe"}));
    EXPECT_EQ(start.ToString(), L"StartShell { ShellExe = C:\\P\\Kestrin.exe }");
    const InstallStep folder = CreateFolder{L"C:\\P", std::nullopt};
    // An absent entry prints as nothing, which leaves two spaces before the closing brace.
    EXPECT_EQ(folder.ToString(), L"CreateFolder { Path = C:\\P, Entry =  }");
    EXPECT_FALSE(folder.Entry().has_value());
    const InstallStep withEntry = CreateFolder{L"C:\\P", InstallFolderCreated{.Path = L"C:\\P", .Id = IdOf(1), .At = At}};
    EXPECT_FALSE(folder == withEntry);
    EXPECT_EQ(withEntry.ToString(), L"CreateFolder { Path = C:\\P, Entry = " +
                                        JournalEntry(*withEntry.As<CreateFolder>()->Entry).ToString() + L" }");
}

// Without the step, or in a sandbox, the result is 0 whatever the rest says. Otherwise it is 1
// only when the route is TrustThenRegister and identity is on; dropping either one gives 2.
TEST(FastSearchPlanTests, HowTheServiceGetsAdministratorRights) {
    struct Case {
        bool step, sandbox;
        // No route at all and IdentityRoute::None are separate inputs, and both lead to 2.
        std::optional<IdentityRoute> route;
        bool identity;
        int expected;
    } cases[] = {
        {false, false, IdentityRoute::TrustThenRegister, true, 0},
        {true, true, IdentityRoute::TrustThenRegister, true, 0},
        {true, false, IdentityRoute::TrustThenRegister, true, 1},
        {true, false, IdentityRoute::TrustThenRegister, false, 2},
        {true, false, IdentityRoute::Register, true, 2},
        {true, false, std::nullopt, true, 2},
        {true, false, IdentityRoute::None, false, 2},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The cases have no names, so the message gives the index, counted from 0.
        EXPECT_EQ(FastSearchPlan::Decide(c.step, c.sandbox, c.route, c.identity), c.expected) << "case " << i;
    }
}
