// The three questions asked of an observed file index service, and the
// program path cut out of a service's binary path.
#include <gtest/gtest.h>

#include "core/Common/Utf.h"
#include "core/Index/ImagePathParser.h"
#include "core/Index/IndexServiceState.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Index;

namespace {

// The tests pass only this folder to the state, so the code under test has to build the full path
// in Exe from it by itself.
const std::wstring Pf = L"C:\\Program Files";
const std::wstring Exe = L"C:\\Program Files\\Kestrin\\KestrinIndex.exe";
// The letters are upper case so that a row below can give the same digest in lower case and still
// expect a match.
const std::wstring Hash = L"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
const std::wstring Other = L"1111111111111111111111111111111111111111111111111111111111111111";
const std::wstring Me = L"S-1-5-21-1-2-3-1001";

}  // namespace

TEST(IndexServiceStateTests, GoneInstalledAndUpdatable) {
    struct Case {
        const char* name;
        // Most rows fill this by position: service exists, its program path, program file exists,
        // that file's hash, owner SID. A member inserted in between would shift the values of
        // those rows.
        IndexServiceState state;
        // At most one of the three is true in a row. All three are false where something is there
        // that is neither this build nor replaceable by this user, such as a service that runs
        // another program.
        bool gone, installed, updatable;
    } cases[] = {
        {"nothing there", {}, true, false, false},
        {"only the program file", {.ProgramExeExists = true, .ProgramExeSha256 = Hash}, false, false, false},
        {"installed as this build", {true, Exe, true, Hash, Me}, false, true, false},
        {"paths, hashes and SIDs ignore case",
         {true, L"c:\\program files\\KESTRIN\\kestrinindex.EXE", true,
          L"abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789", L"s-1-5-21-1-2-3-1001"},
         false, true, false},
        {"another build", {true, Exe, true, Other, Me}, false, false, true},
        {"another build without an owner", {true, Exe, true, Other, std::nullopt}, false, false, true},
        {"the program file missing", {true, Exe, false, std::nullopt, std::nullopt}, false, false, true},
        {"a hash that could not be read", {true, Exe, true, std::nullopt, Me}, false, false, true},
        {"another user's service at this build", {true, Exe, true, Hash, L"S-1-5-21-9-9-9-1001"}, false, true, false},
        {"another user's service at another build", {true, Exe, true, Other, L"S-1-5-21-9-9-9-1001"}, false, false,
         false},
        {"a service that runs another program", {true, L"C:\\elsewhere\\KestrinIndex.exe", true, Hash, Me}, false,
         false, false},
        {"a service without a binary path", {true, std::nullopt, true, Hash, Me}, false, false, false},
        {"a path with a trailing blank is another path", {true, Exe + L" ", true, Hash, Me}, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.IsGone(), c.gone) << c.name;
        // No user is passed here, so another user's service with the same path and hash still
        // counts as installed.
        EXPECT_EQ(c.state.IsInstalledAs(Hash, Pf), c.installed) << c.name;
        // A known owner other than Me blocks the update, while an unknown owner does not. With the
        // right path, the hash Other, a missing file or an unreadable hash each make the service
        // updatable for Me.
        EXPECT_EQ(c.state.IsUpdatableTo(Hash, Pf, Me), c.updatable) << c.name;
    }
    // Empty optionals print as nothing after the equals sign, and the computed IsGone follows the
    // stored members.
    EXPECT_EQ(IndexServiceState{}.ToString(),
              L"IndexServiceState { ServiceExists = False, ImageExe = , ProgramExeExists = False, ProgramExeSha256 = , "
              L"OwnerSid = , IsGone = True }");
}

// A quoted path runs to the closing quote, or to the end if there is none. An unquoted one stops
// at the first blank or tab, so "C:\Program Files\..." yields "C:\Program".
TEST(IndexServiceStateTests, TheProgramIsCutOutOfTheBinaryPath) {
    struct Case {
        const char* name;
        std::optional<std::wstring> binaryPath;
        std::optional<std::wstring> exe;
    } cases[] = {
        {"quoted with an argument", L"\"C:\\Program Files\\Kestrin\\KestrinIndex.exe\" --service", Exe},
        {"leading blanks and tabs", L" \t \"C:\\Program Files\\Kestrin\\KestrinIndex.exe\"", Exe},
        {"a quote that never closes", L"\"C:\\Program Files\\Kestrin\\KestrinIndex.exe --service",
         L"C:\\Program Files\\Kestrin\\KestrinIndex.exe --service"},
        {"unquoted with a blank in the path", L"C:\\Program Files\\Kestrin\\KestrinIndex.exe --service",
         L"C:\\Program"},
        {"unquoted, cut at a tab", L"C:\\x.exe\t--service", L"C:\\x.exe"},
        {"unquoted alone", L"C:\\x.exe", L"C:\\x.exe"},
        {"nothing is expanded", L"%ProgramFiles%\\Kestrin\\KestrinIndex.exe", L"%ProgramFiles%\\Kestrin\\KestrinIndex.exe"},
        {"an empty quote", L"\"\" --service", std::nullopt},
        {"empty", L"", std::nullopt},
        {"white space only", L" \t\r\n", std::nullopt},
        {"none", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The view points into the string held by the table row, which outlives the call. A
        // missing path stays missing and does not become an empty view.
        const auto view = c.binaryPath ? std::optional<std::wstring_view>(*c.binaryPath) : std::nullopt;
        EXPECT_EQ(ImagePathParser::Exe(view), c.exe) << c.name;
    }
}
