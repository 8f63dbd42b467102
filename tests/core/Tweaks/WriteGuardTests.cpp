// The registry write guard: which values a tweak record may name under
// HKEY_CURRENT_USER and, for elevated steps, under HKEY_LOCAL_MACHINE.
#include <gtest/gtest.h>

#include "core/Common/Utf.h"
#include "core/Text/Tx.h"
#include "core/Tweaks/WriteGuard.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Tweaks;
using Veltrane::Core::Text::Tx;
using Veltrane::Tests::UiLanguageScope;

namespace {

// Runs tables of hive, key and value name through the write guard and compares its answer, where
// no reason at all means the write may go ahead. Check rules over the user's hive and
// CheckElevated over the machine's, and each turns the other hive away. The reasons are translated
// texts, so both table tests choose the language before they compare. The last test takes the
// helpers for key depth and autorun names by themselves.
constexpr const wchar_t* Allowed = nullptr;
// These must equal the guard's English texts to the letter. They carry no path: the exceptions of
// the undo and of the elevated script show it after a colon, added to the reason.
constexpr const wchar_t* Hive = L"Nothing is written outside HKCU";
constexpr const wchar_t* Autorun = L"Startup keys (Run/RunOnce) aren't written";
constexpr const wchar_t* Policy = L"This policy value isn't written";
constexpr const wchar_t* Outside = L"This key isn't written (outside the allowed settings)";

// A row of either table. A null reason stands for a write that passes, and an empty value name is
// the key's default value.
struct Case {
    const char* name;
    RegHive hive;
    const wchar_t* path;
    const wchar_t* value;
    const wchar_t* reason;
};

}  // namespace

TEST(WriteGuardTests, UserWritesPassOnlyForListedKeysPolicyValuesAndPerAppValues) {
    UiLanguageScope language;
    Tx::Use(true);
    // A listed key matches only as a whole, in any letter case and without outer backslashes; its
    // parent and its subkeys stay outside. An autorun name as the last level gives the autorun
    // reason even below Control Panel, except under StartupApproved. Policy keys are judged by
    // value name as well. A per-app state needs two levels below SystemAppData, such as
    // Pkg_1\Task, and "..\Task" fails although it has two. A foreign hive is named as the reason
    // even for a listed path.
    const Case cases[] = {
        {"a listed key", RegHive::CurrentUser, L"Control Panel\\Desktop", L"MenuShowDelay", Allowed},
        {"a listed key in other letter case", RegHive::CurrentUser, L"control panel\\DESKTOP", L"x", Allowed},
        {"leading and trailing backslashes", RegHive::CurrentUser, L"\\Control Panel\\Desktop\\", L"x", Allowed},
        {"the last listed key", RegHive::CurrentUser, L"System\\GameConfigStore", L"GameDVR_Enabled", Allowed},
        {"a key with braces", RegHive::CurrentUser,
         L"Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32", L"", Allowed},
        {"a subkey of a listed key", RegHive::CurrentUser, L"Control Panel\\Desktop\\WindowMetrics", L"x", Outside},
        {"the parent of a listed key", RegHive::CurrentUser, L"Control Panel", L"x", Outside},
        {"the approved-startup key is no autorun key", RegHive::CurrentUser,
         L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", L"Kestrin", Allowed},
        {"the Run key", RegHive::CurrentUser, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"x", Autorun},
        {"RunOnce in other letter case", RegHive::CurrentUser, L"Software\\Microsoft\\Windows\\CurrentVersion\\runonce",
         L"x", Autorun},
        {"RunServicesOnce anywhere", RegHive::CurrentUser, L"Control Panel\\RunServicesOnce", L"x", Autorun},
        {"a listed policy value", RegHive::CurrentUser, L"Software\\Policies\\Microsoft\\Windows\\Explorer",
         L"DisableSearchBoxSuggestions", Allowed},
        {"a policy value in other letter case", RegHive::CurrentUser,
         L"software\\policies\\microsoft\\windows\\windowsai", L"disableclicktodo", Allowed},
        {"another value of a policy key", RegHive::CurrentUser, L"Software\\Policies\\Microsoft\\Windows\\Explorer",
         L"NoDriveTypeAutoRun", Policy},
        {"a per-app task state", RegHive::CurrentUser,
         L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData\\"
         L"Pkg_1\\Task",
         L"State", Allowed},
        {"a per-app state one level too high", RegHive::CurrentUser,
         L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData\\"
         L"Pkg_1",
         L"State", Outside},
        {"a per-app state with ..", RegHive::CurrentUser,
         L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData\\"
         L"..\\Task",
         L"State", Outside},
        {"background access of a package", RegHive::CurrentUser,
         L"Software\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications\\Pkg_1", L"DisabledByUser",
         Allowed},
        {"background access, another value", RegHive::CurrentUser,
         L"Software\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications\\Pkg_1", L"Other", Outside},
        {"a machine key", RegHive::LocalMachine, L"Control Panel\\Desktop", L"x", Hive},
        {"the classes root", RegHive::ClassesRoot, L"Control Panel\\Desktop", L"x", Hive},
        {"the product's test root is no exception here", RegHive::CurrentUser, L"Software\\QVRN.Tests\\x", L"x",
         Outside},
    };
    for (const auto& c : cases) {
        const auto reason = WriteGuard::Check(c.hive, c.path, c.value);
        // The null pointer has to be sorted out first, because building a std::wstring from it is
        // undefined behaviour.
        if (c.reason)
            EXPECT_EQ(reason, std::optional<std::wstring>(c.reason)) << c.name;
        else
            EXPECT_EQ(reason, std::nullopt) << c.name << ": " << WideToUtf8(reason.value_or(L""));
    }
    // The same refusal in the other language, Turkish: the text is picked when Check is called,
    // not once at startup.
    Tx::Use(false);
    EXPECT_EQ(
        WriteGuard::Check(RegHive::CurrentUser, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"x"),
        std::optional<std::wstring>(L"A\u00e7\u0131l\u0131\u015f anahtarlar\u0131na (Run/RunOnce) yaz\u0131lmaz"));
}

TEST(WriteGuardTests, ElevatedWritesPassOnlyForTheMachineValuesAndNamedStartupValues) {
    UiLanguageScope language;
    Tx::Use(true);
    // Here the value name counts as well as the key: Start of SysMain passes, ImagePath of the
    // same key doesn't. Under the StartupApproved keys another name will do, but not the empty
    // one, which would be the default value. The machine Run key gets the general reason, not the
    // autorun one that Check gives.
    const Case cases[] = {
        {"a listed machine value", RegHive::LocalMachine, L"SYSTEM\\CurrentControlSet\\Services\\SysMain", L"Start",
         Allowed},
        {"in other letter case, with backslashes", RegHive::LocalMachine,
         L"\\software\\policies\\microsoft\\windows\\windowsupdate\\au\\", L"noautorebootwithloggedonusers", Allowed},
        {"another value of a listed key", RegHive::LocalMachine, L"SYSTEM\\CurrentControlSet\\Services\\SysMain",
         L"ImagePath", Outside},
        {"a named startup value", RegHive::LocalMachine,
         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32", L"Anything", Allowed},
        {"the startup key's default value", RegHive::LocalMachine,
         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", L"", Outside},
        {"the machine Run key", RegHive::LocalMachine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"x",
         Outside},
        {"a user key", RegHive::CurrentUser, L"SYSTEM\\CurrentControlSet\\Services\\SysMain", L"Start", Hive},
    };
    for (const auto& c : cases) {
        // The user's hive is refused here even with a path and value that pass under the
        // machine's.
        const auto reason = WriteGuard::CheckElevated(c.hive, c.path, c.value);
        if (c.reason)
            EXPECT_EQ(reason, std::optional<std::wstring>(c.reason)) << c.name;
        else
            EXPECT_EQ(reason, std::nullopt) << c.name << ": " << WideToUtf8(reason.value_or(L""));
    }
}

TEST(WriteGuardTests, DepthCountsLevelsBelowTheRootOnly) {
    // The root is matched in any letter case, and only what follows it is counted: c and d make 2.
    EXPECT_EQ(WriteGuard::Depth(L"A\\B\\c\\d", L"a\\b"), 2u);
    EXPECT_EQ(WriteGuard::Depth(L"A\\B\\c\\\\d", L"A\\B"), 3u);  // an empty level counts
    // Zero means "not below the root", and it covers the root itself, with or without a trailing
    // backslash.
    EXPECT_EQ(WriteGuard::Depth(L"A\\B", L"A\\B"), 0u);
    EXPECT_EQ(WriteGuard::Depth(L"A\\B\\", L"A\\B"), 0u);
    // The root must end at a backslash: A\BC begins with the letters of A\B but is a sibling.
    EXPECT_EQ(WriteGuard::Depth(L"A\\BC\\d", L"A\\B"), 0u);
    // Two dots are enough for zero even inside a name like c..d, which is stricter than refusing
    // only a level that is exactly "..".
    EXPECT_EQ(WriteGuard::Depth(L"A\\B\\c..d", L"A\\B"), 0u);
    // The last level has to be an autorun name as a whole, so Runner is none, and a parent named
    // StartupApproved lifts the ban.
    EXPECT_TRUE(WriteGuard::IsAutorun(L"Run"));
    EXPECT_FALSE(WriteGuard::IsAutorun(L"Software\\X\\StartupApproved\\RunOnce"));
    EXPECT_FALSE(WriteGuard::IsAutorun(L"Software\\X\\Runner"));
}
