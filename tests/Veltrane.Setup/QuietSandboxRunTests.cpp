// A quiet sandbox install through the real KestrinSetup.exe under Wine: the
// seven programs and the hidden marker, the Start menu and uninstall
// shortcuts, the Apps entry and the Run value under the sandbox's key, the
// journal's four entries in their line format, and the lines of the log.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Install/AppVersion.h"
#include "core/Install/InstallFolders.h"
#include "core/Install/InstallNames.h"
#include "core/Install/InstallStep.h"
#include "core/Journal/FileJournalStore.h"
#include "native/Install/AutostartRegistry.h"
#include "support/SandboxInstall.h"
#include "support/SetupRuns.h"
#include "native/Install/ShellLinks.h"
#include "native/Install/UninstallRegistry.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Tests;
using Veltrane::Native::Install::AutostartRegistry;
using Veltrane::Native::Install::ShellLinks;
using Veltrane::Native::Install::UninstallRegistry;

namespace {

// A path as the journal's line format writes it: each backslash doubled.
std::string JsonPath(const std::wstring& path) {
    std::string text;
    for (const char c : WideToUtf8(path)) {
        if (c == '\\') text += '\\';
        text += c;
    }
    return text;
}

const std::string IdAt = R"("Id":"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",)"
                         R"("At":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,7})?[+-]\d\d:\d\d"\})";

std::string Escaped(const std::string& text) { return std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)"); }

}  // namespace

TEST(QuietSandboxRunTests, InstallsEverythingJournalFirstAndLogsEachStep) {
    SandboxInstall place(L"quiet");
    const InstallTargets& t = place.Current;
    const ProcessResult result = RunSetup({L"--quiet", L"--sandbox", place.Root()});
    ASSERT_EQ(result.ExitCode, 0u) << result.StdOut << result.StdErr;

    // The seven programs and the hidden marker naming the folder's entry.
    for (const auto name : InstallNames::PayloadFiles)
        EXPECT_TRUE(Files::Length(Paths::Combine(t.InstallDir, name)).value_or(0) > 0) << WideToUtf8(name);
    const std::wstring marker = t.InstallDir + L"\\.kestrin";
    ASSERT_TRUE(Files::FileExists(marker));
    EXPECT_TRUE(::GetFileAttributesW(marker.c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // The journal: exactly the plan's four entries, each a line of its format.
    const std::wstring journal = place.Folder / L"data\\journal.jsonl";
    const auto lines = FileJournalStore(journal).ReadLines();
    ASSERT_EQ(lines.size(), 4u) << ReadFileBytes(journal);
    const std::string expected[] = {
        R"(\{"\$kind":"installFolderCreated","Path":")" + Escaped(JsonPath(t.InstallDir)) + R"(","Adopted":false,)",
        R"(\{"\$kind":"uninstallEntryRegistered","KeyPath":")" + Escaped(JsonPath(t.UninstallKey)) + R"(",)",
        R"(\{"\$kind":"shortcutCreated","Path":")" + Escaped(JsonPath(t.ShortcutPath())) + R"(","PreviousBase64":null,)",
        R"(\{"\$kind":"autostartRegistered","RunKey":")" + Escaped(JsonPath(t.RunKey)) +
            R"(","ValueName":"Kestrin","PreviousCommand":null,"ApprovedKey":")" + Escaped(JsonPath(t.ApprovedKey)) +
            R"(","PreviousApprovedHex":null,)",
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string raw = WideToUtf8(lines[i].Raw);
        EXPECT_EQ(lines[i].Kind, FileJournalStore::LineKind::Entry) << raw;
        EXPECT_TRUE(std::regex_match(raw, std::regex(expected[i] + IdAt))) << raw;
    }
    const JournalEntry& folder = *lines[0].Entry;
    EXPECT_TRUE(InstallFolders::MarkerMatches(t.InstallDir, folder.Id()));
    // The Apps entry's id as its line holds it, without its hyphens: the token of the uninstall command.
    std::smatch id;
    const std::string appsLine = WideToUtf8(lines[1].Raw);
    ASSERT_TRUE(std::regex_search(appsLine, id, std::regex(R"re("Id":"([0-9a-f-]{36})")re"))) << appsLine;
    const std::string token = std::regex_replace(id[1].str(), std::regex("-"), "");

    // The shortcuts, the Apps entry with the uninstall command carrying the
    // Apps entry's id, and the Run value.
    EXPECT_EQ(ShellLinks::TargetOf(t.ShortcutPath()), t.InstallDir + L"\\Kestrin.exe");
    EXPECT_EQ(ShellLinks::TargetOf(t.UninstallShortcutIn(true)), t.InstallDir + L"\\KestrinRestore.exe");
    EXPECT_EQ(UninstallRegistry::StringOf(t.UninstallKey, L"UninstallString"),
              L"\"" + t.InstallDir + L"\\KestrinRestore.exe\" --uninstall --token " + Utf8ToWide(token));
    EXPECT_EQ(UninstallRegistry::StringOf(t.UninstallKey, L"DisplayVersion"), AppVersion::Current());
    const std::wstring autostart = L"\"" + t.InstallDir + L"\\Kestrin.exe\" --autostart";
    EXPECT_EQ(AutostartRegistry::Read(t.RunKey, t.ApprovedKey, L"Kestrin").Command, autostart);

    // The log: the start line, then each step's line; standard output has the same lines.
    const std::string log = ReadFileBytes(place.Folder / L"data\\setup.log");
    const std::string start = "KestrinSetup " + WideToUtf8(AppVersion::Current()) +
                              ": Fresh (installed: none), folder " + WideToUtf8(t.InstallDir) + ", sandbox True";
    std::vector<std::string> wanted = {start, "Create folder: " + WideToUtf8(t.InstallDir) + " [journal: installFolderCreated]",
                                       "Apps entry: HKCU\\" + WideToUtf8(t.UninstallKey) + " [journal: uninstallEntryRegistered]",
                                       "Registry: HKCU\\" + WideToUtf8(t.RunKey) + "\\Kestrin = " +
                                           WideToUtf8(autostart) + " [journal: autostartRegistered]"};
    std::size_t from = 0;
    for (const auto& line : wanted) {
        const std::size_t at = log.find(" " + line + "\r\n", from);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        if (at != std::string::npos) from = at;
        EXPECT_NE(result.StdOut.find(line + "\r\n"), std::string::npos) << line << "\n" << result.StdOut;
    }
    EXPECT_EQ(log.find("could not"), std::string::npos) << log;
}
