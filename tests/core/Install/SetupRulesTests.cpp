// The setup's start-up rules: versions, the mode, the lock name, the
// development-build guard and the data-folder rule.
#include <gtest/gtest.h>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Install/AppVersion.h"
#include "core/Install/DataDirRule.h"
#include "core/Install/SetupGuard.h"
#include "core/Install/SetupModes.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

// The failure messages below are built from narrow text, so the wide strings are converted first.
std::string Narrow(std::wstring_view s) { return WideToUtf8(s); }

// Goes through the real parser, so the cases can hold just option sets it accepts. For instance
// --from-app has to come with --upgrade.
SetupArgs Args(std::vector<std::wstring> args) { return SetupArgs::Parse(args); }

// An exists test over a fixed set of paths, compared ignoring case.
SetupGuard::ExistsTest ExistsIn(std::vector<std::wstring> paths) {
    // The list is captured by value because the returned function outlives the parameter it came
    // from.
    return [paths](const std::wstring& path) {
        for (const auto& p : paths)
            if (Veltrane::Core::Paths::SamePath(p, path)) return true;
        return false;
    };
}

// For cases in which the program's path alone must decide, with no repository marker on disk.
const SetupGuard::ExistsTest Nothing = [](const std::wstring&) { return false; };
// A fixed temporary folder passed to the guard, so the results do not depend on the machine the
// tests run on.
const std::wstring Temp = L"C:\\Users\\a\\AppData\\Local\\Temp";

}  // namespace

TEST(AppVersionTests, ParseAndCompare) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    } cases[] = {
        {L"1.4", L"1.4.0", 0},        {L"1.4.0-beta", L"1.4.0", 0}, {L"1.4.0.1", L"1.4.0", 1},
        {L"", L"0.0.1", -1},          {L"abc", L"", 0},             {L"1.10.0", L"1.4.0", 1},
        {L"1.3.9", L"1.4.0", -1},     {L" 2 ", L"2.0.0", 0},        {L"1.4.0+abc", L"1.4.0", 0},
        {L"1.4.0.0", L"1.4.0", 1},    {L"1.2.3.4.5", L"0.0.1", -1}, {L"-1.0", L"0.0.0", -1},
        {L"99999999999.0", L"1.0", -1},
    };
    // Reduces the result to -1, 0 or 1, so the test relies on the sign of Compare and not on its
    // size.
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(AppVersion::Compare(c.a, c.b)), c.sign) << Narrow(c.a) << " vs " << Narrow(c.b);
        // The swapped call must give the opposite sign, otherwise an upgrade could also look like
        // an upgrade from the other side.
        EXPECT_EQ(sign(AppVersion::Compare(c.b, c.a)), -c.sign) << Narrow(c.b) << " vs " << Narrow(c.a);
    }
    EXPECT_EQ(AppVersion::Parse(L"1"), (AppVersion::Version{1, 0, 0, -1}));
    EXPECT_EQ(AppVersion::Parse(L"1.2.3.4"), (AppVersion::Version{1, 2, 3, 4}));
    // An empty part between two dots is refused, not read as 0.
    EXPECT_FALSE(AppVersion::Parse(L"1..2"));
}

TEST(AppVersionTests, CurrentVersionOfTheBuild) {
    // Tied to the version of the build, so this line has to change together with it.
    EXPECT_EQ(AppVersion::Current(), L"1.4.0");
    EXPECT_EQ(AppVersion::ReadCurrent(L"1.4.0+0a1b2c3", L"9.9.9.9"), L"1.4.0");
    EXPECT_EQ(AppVersion::ReadCurrent(L"  +0a1b2c3", L"2.5.7.1"), L"2.5.7");
    EXPECT_EQ(AppVersion::ReadCurrent(L"", L""), L"0.0.0");
}

// No installed version means Fresh, but a version that is there and cannot be read means Upgrade,
// because it ranks below 1.4.0. The comparison goes by number: 1.10.0 is a Downgrade to 1.4.0,
// although as text it would sort before it.
TEST(SetupModesTests, DecideByVersion) {
    struct Case {
        std::optional<std::wstring> installed;
        SetupMode mode;
    } cases[] = {
        {std::nullopt, SetupMode::Fresh},          {L"1.3.9", SetupMode::Upgrade},
        {L"1.4.0", SetupMode::Reinstall},          {L"1.4", SetupMode::Reinstall},
        {L"1.10.0", SetupMode::Downgrade},         {L"", SetupMode::Upgrade},
        {L"not a version", SetupMode::Upgrade},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupModes::Decide(c.installed, L"1.4.0"), c.mode) << Narrow(c.installed.value_or(L"<none>"));
    EXPECT_EQ(NameOf(SetupMode::Downgrade), L"Downgrade");
}

// Two setups exclude each other just when they compute the same name, so letter case, slashes,
// trailing separators, .. parts and a device prefix must be gone before the hash.
// D:/sb/x/../Programs/Kestrin and D:\\sb\\Programs\\Kestrin/ therefore share a name. The Global
// prefix is the Windows object namespace shared between sessions, and the 32 hex digits are half
// the length of a full SHA-256.
TEST(SetupModesTests, LockNamesMatchValuesComputedOutside) {
    // SHA-256 of the upper-cased UTF-8 full path, computed with another tool.
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin", L"Global\\Kestrin.Setup.22CB464D7D12E647909DE133AB8E9615"},
        {L"c:\\users\\A\\appdata\\local\\programs\\kestrin\\\\",
         L"Global\\Kestrin.Setup.22CB464D7D12E647909DE133AB8E9615"},
        // The same folder behind a device prefix: one lock for every spelling.
        {L"\\\\?\\C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin",
         L"Global\\Kestrin.Setup.22CB464D7D12E647909DE133AB8E9615"},
        {L"C:\\Users\\G\u00fcl\u015fen \u00c7a\u011flar\\\u0130stanbul\\Programs\\Kestrin",
         L"Global\\Kestrin.Setup.FB22E4220F5CEF8F9392D07B07F2E203"},
        {L"c:\\users\\g\u00fcl\u015fen \u00e7a\u011flar\\\u0130stanbul\\programs\\kestrin\\",
         L"Global\\Kestrin.Setup.FB22E4220F5CEF8F9392D07B07F2E203"},
        {L"D:\\sb\\Programs\\Kestrin/", L"Global\\Kestrin.Setup.6A08A264E7F8916672C4273707E3FBDB"},
        {L"D:/sb/x/../Programs/Kestrin", L"Global\\Kestrin.Setup.6A08A264E7F8916672C4273707E3FBDB"},
    };
    for (const auto& c : cases) EXPECT_EQ(SetupModes::LockName(c.folder), c.name) << Narrow(c.folder);
    // A blank folder has no full path to hash, so it is refused instead of getting a name.
    EXPECT_THROW(SetupModes::LockName(L"  "), ArgumentError);
}

// A run without windows from a build folder is refused, and --upgrade counts as such a run even
// without --quiet. The token, --dry-run, --sandbox and the update started from its own temporary
// folder are let through. Folder names match as a whole and ignore case, so BIN counts and
// binaries does not. The update cases place .git at C:\\, which makes the whole drive look like a
// repository, so the exemption alone can let them pass.
TEST(SetupGuardTests, QuietRunsFromBuildFolders) {
    const std::wstring token(SetupGuard::ConfirmationToken);
    struct Case {
        const char* name;
        std::vector<std::wstring> args;
        // One case gives the length 6 explicitly to keep a null character inside the path. Without
        // it the string would end at C:\\a, an ordinary path. A path that is blank or cannot be
        // resolved counts as a build folder.
        std::wstring program;
        SetupGuard::ExistsTest exists;
        bool refused;
    } cases[] = {
        {"quiet below Bin", {L"--quiet"}, L"C:\\src\\BIN\\Release\\KestrinSetup.exe", Nothing, true},
        {"quiet below obj", {L"--quiet"}, L"C:\\src\\obj\\KestrinSetup.exe", Nothing, true},
        {"quiet below artifacts", {L"--quiet"}, L"C:\\Artifacts\\KestrinSetup.exe", Nothing, true},
        {"quiet below a .git folder", {L"--quiet"}, L"C:\\src\\out\\KestrinSetup.exe", ExistsIn({L"C:\\src\\.git"}),
         true},
        {"quiet below the solution", {L"--quiet"}, L"C:\\src\\out\\KestrinSetup.exe",
         ExistsIn({L"C:\\src\\Veltrane.slnx"}), true},
        {"quiet from a plain folder", {L"--quiet"}, L"C:\\Downloads\\KestrinSetup.exe", Nothing, false},
        {"a folder named binaries is not bin", {L"--quiet"}, L"C:\\binaries\\KestrinSetup.exe", Nothing, false},
        {"blank program path", {L"--quiet"}, L"", Nothing, true},
        {"unresolvable program path", {L"--quiet"}, std::wstring(L"C:\\a\0b", 6), Nothing, true},
        {"token given", {L"--quiet", L"--real-install", token}, L"C:\\src\\bin\\KestrinSetup.exe", Nothing, false},
        {"token in another letter case", {L"--quiet", L"--real-install", L"ZQ7K-apply-on-thisbox"},
         L"C:\\src\\bin\\KestrinSetup.exe", Nothing, true},
        {"windowed run", {}, L"C:\\src\\bin\\KestrinSetup.exe", Nothing, false},
        {"dry run", {L"--quiet", L"--dry-run"}, L"C:\\src\\bin\\KestrinSetup.exe", Nothing, false},
        {"sandbox run", {L"--quiet", L"--sandbox", L"C:\\sb"}, L"C:\\src\\bin\\KestrinSetup.exe", Nothing, false},
        {"update run from a build folder", {L"--upgrade", L"--from-app"}, L"C:\\src\\bin\\KestrinSetup.exe", Nothing,
         true},
        {"update run without --from-app from Kestrin-update", {L"--upgrade"},
         Temp + L"\\Kestrin-update\\KestrinSetup.exe", ExistsIn({L"C:\\.git"}), true},
        {"the product's update", {L"--upgrade", L"--from-app"}, Temp + L"\\Kestrin-update\\KestrinSetup.exe",
         ExistsIn({L"C:\\.git"}), false},
        {"the product's update, other letter case", {L"--upgrade", L"--from-app", L"--quiet"},
         L"c:\\USERS\\a\\appdata\\local\\temp\\KESTRIN-UPDATE\\KestrinSetup.exe", ExistsIn({L"C:\\.git"}), false},
    };
    for (const auto& c : cases) {
        const auto refusal = SetupGuard::QuietRefusal(Args(c.args), c.program, c.exists, Temp);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
        // A case that should have been refused but was not has no text to read, and the line above
        // has already reported it.
        if (refusal) {
            EXPECT_EQ(*refusal,
                      L"This development build would do a real install; for a silent setup pass --real-install "
                      L"zq7k-apply-on-thisbox or use --sandbox <root> / --dry-run.")
                << c.name;
        }
    }
    // The temporary folder written with a trailing separator.
    EXPECT_FALSE(SetupGuard::QuietRefusal(Args({L"--upgrade", L"--from-app"}),
                                          Temp + L"\\Kestrin-update\\KestrinSetup.exe", ExistsIn({L"C:\\.git"}),
                                          Temp + L"\\"));
    // The folder compares without regard to case and to the trailing separator of the temporary
    // folder.
    EXPECT_TRUE(SetupGuard::IsAppUpgrade(Args({L"--upgrade", L"--from-app"}),
                                         Temp + L"\\kestrin-update\\KestrinSetup.exe", Temp + L"\\"));
    // The program must lie directly in the update folder. One level deeper does not count.
    EXPECT_FALSE(SetupGuard::IsAppUpgrade(Args({L"--upgrade", L"--from-app"}),
                                          Temp + L"\\Kestrin-update\\sub\\KestrinSetup.exe", Temp));
}

TEST(SetupGuardTests, DefaultExistsSeesARealGitFolder) {
    TestFolder folder(L"guard");
    Files::CreateDirectories(folder / L"repo\\.git");
    Files::CreateDirectories(folder / L"repo\\out");
    // The program lies in out, which has no marker of its own. The .git folder is found one level
    // up, in repo.
    EXPECT_TRUE(SetupGuard::IsDevelopmentBuild(folder / L"repo\\out\\KestrinSetup.exe", SetupGuard::DefaultExists));
    WriteFileBytes(folder / L"plain.git", "");
    EXPECT_FALSE(SetupGuard::DefaultExists(folder / L"none"));
    // A plain file counts as existing too, which the solution marker needs because it is a file
    // and not a folder.
    EXPECT_TRUE(SetupGuard::DefaultExists(folder / L"plain.git"));
    // The quiet refusal with the built-in defaults (real exists test, real temporary folder).
    EXPECT_TRUE(SetupGuard::QuietRefusal(Args({L"--quiet"}), folder / L"repo\\out\\KestrinSetup.exe"));
}

// A sandbox decides the folder by itself, so a value given beside it is not reported as ignored.
// Without a sandbox there is no folder, and the flag is set just when the value holds more than
// blanks.
TEST(DataDirRuleTests, SandboxFolderOrNone) {
    struct Case {
        const char* name;
        std::optional<std::wstring> root;
        std::optional<std::wstring> value;
        std::optional<std::wstring> folder;
        bool ignored;
    } cases[] = {
        {"sandbox with an outside value", L"C:\\sb", L"C:\\elsewhere", L"C:\\sb\\data", false},
        {"sandbox alone", L"C:\\sb", std::nullopt, L"C:\\sb\\data", false},
        {"outside value ignored", std::nullopt, L"C:\\elsewhere", std::nullopt, true},
        {"blank value", std::nullopt, L"  \t", std::nullopt, false},
        {"empty value", std::nullopt, L"", std::nullopt, false},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so a call that leaves it untouched fails
        // the case.
        bool ignored = !c.ignored;
        EXPECT_EQ(DataDirRule::ForSetup(c.root, c.value, ignored), c.folder) << c.name;
        EXPECT_EQ(ignored, c.ignored) << c.name;
    }
}
