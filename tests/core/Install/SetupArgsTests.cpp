/*
 * Checks how SetupArgs::Parse turns a command line into a SetupArgs value or refuses it with an
 * ArgumentError. Accepted lines are compared with a whole expected value, so an option that also
 * changes some other member is noticed. Refused lines are compared by their exact message, which
 * also shows which check comes first when a line has several mistakes. The last test covers the
 * text form, equality and hash that the other comparisons and their failure output lean on.
 */
#include <gtest/gtest.h>

#include "core/Common/Errors.h"
#include "core/Install/SetupArgs.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;

namespace {

using Args = std::vector<std::wstring>;

// Starts from a default SetupArgs and applies one change, so an expected value states just the
// members its command line should touch. A new member with a default needs no edit in the existing
// cases.
SetupArgs With(std::function<void(SetupArgs&)> change) {
    SetupArgs a;
    change(a);
    return a;
}

}  // namespace

// Values are treated by option. The folder and the zip lose outer blanks and quotes, and the
// folder also loses a trailing separator, while the token stays exactly as given, even when blank.
// A value of one dash is taken as a value. A repeated option is no error: the last token wins, and
// --no-identity after --identity gives false.
TEST(SetupArgsTests, AcceptedCommandLines) {
    struct Case {
        const char* name;
        Args args;
        SetupArgs expected;
    } cases[] = {
        {"nothing", {}, SetupArgs{}},
        {"options ignore case", {L"--QUIET", L"--Dry-Run"}, With([](auto& a) { a.Quiet = a.DryRun = true; })},
        {"sandbox keeps its case", {L"--sandbox", L"D:\\SB"}, With([](auto& a) { a.SandboxRoot = L"D:\\SB"; })},
        {"sandbox trailing separator", {L"--sandbox", L"C:\\sb\\"}, With([](auto& a) { a.SandboxRoot = L"C:\\sb"; })},
        {"sandbox behind a device prefix", {L"--sandbox", L"\\\\?\\C:\\sb"},
         With([](auto& a) { a.SandboxRoot = L"\\\\?\\C:\\sb"; })},
        {"sandbox quoted with blanks", {L"--sandbox", L" \"C:\\sb\" "},
         With([](auto& a) { a.SandboxRoot = L"C:\\sb"; })},
        {"identity: the last wins", {L"--identity", L"--no-identity"}, With([](auto& a) { a.Identity = false; })},
        {"fast search twice", {L"--fast-search", L"--FAST-SEARCH"}, With([](auto& a) { a.FastSearch = true; })},
        {"no fast search", {L"--no-fast-search"}, With([](auto& a) { a.FastSearch = false; })},
        {"token kept as given", {L"--real-install", L" Tok en "},
         With([](auto& a) { a.RealInstallToken = L" Tok en "; })},
        {"blank token accepted", {L"--real-install", L""}, With([](auto& a) { a.RealInstallToken = L""; })},
        {"a single dash is a value", {L"--real-install", L"-"}, With([](auto& a) { a.RealInstallToken = L"-"; })},
        {"the last value wins", {L"--real-install", L"a", L"--real-install", L"b"},
         With([](auto& a) { a.RealInstallToken = L"b"; })},
        {"update from the app", {L"--upgrade", L"--from-app", L"--no-start"},
         With([](auto& a) { a.Upgrade = a.FromApp = a.NoStart = true; })},
        {"rooms pack quoted with blanks", {L"--rooms-pack", L"  \"C:\\p.zip\"  "},
         With([](auto& a) { a.RoomsPack = L"C:\\p.zip"; })},
        {"rooms pack UNC", {L"--rooms-pack", L"\\\\srv\\share\\p.zip"},
         With([](auto& a) { a.RoomsPack = L"\\\\srv\\share\\p.zip"; })},
        {"no rooms", {L"--no-rooms"}, With([](auto& a) { a.NoRooms = true; })},
    };
    for (const auto& c : cases) {
        // The try sits inside the loop, so a line that is wrongly refused fails under its own name
        // and the remaining cases still run.
        try {
            EXPECT_EQ(SetupArgs::Parse(c.args), c.expected) << c.name;
        } catch (const Error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// Some mistakes are found while the arguments are read and some after the last one. The fast
// search conflict is reported before a later --bogus is reached. The --from-app rule wins over the
// rooms conflict although both rooms options stand earlier in the line, so those two checks wait
// until the whole line is read.
TEST(SetupArgsTests, RefusedCommandLines) {
    struct Case {
        const char* name;
        Args args;
        std::wstring message;
    } cases[] = {
        {"unknown option", {L"--bogus"}, L"Bilinmeyen bayrak: --bogus"},
        {"no leading dashes", {L"install"}, L"Bilinmeyen bayrak: install"},
        {"empty argument", {L""}, L"Bilinmeyen bayrak: "},
        {"one dash", {L"-quiet"}, L"Bilinmeyen bayrak: -quiet"},
        {"unknown kept as given", {L"--QUIET", L"--Bogus"}, L"Bilinmeyen bayrak: --Bogus"},
        {"sandbox without value", {L"--sandbox"}, L"--sandbox needs a folder: --sandbox <root>"},
        {"sandbox then option", {L"--sandbox", L"--dry-run"}, L"--sandbox needs a folder: --sandbox <root>"},
        {"sandbox blank", {L"--sandbox", L"   "}, L"--sandbox needs a folder: --sandbox <root>"},
        {"sandbox drive root", {L"--sandbox", L"C:\\"}, L"--sandbox cannot be a drive root: C:\\"},
        {"sandbox drive root with blanks", {L"--sandbox", L" C:\\ "}, L"--sandbox cannot be a drive root:  C:\\ "},
        {"sandbox share root", {L"--sandbox", L"\\\\server\\share"},
         L"--sandbox cannot be a drive root: \\\\server\\share"},
        {"sandbox invalid", {L"--sandbox", L"\"\""}, L"--sandbox: invalid folder: \"\""},
        {"sandbox with a bar", {L"--sandbox", L"C:\\sb\\a|b"}, L"--sandbox: invalid folder: C:\\sb\\a|b"},
        {"sandbox with a quote inside", {L"--sandbox", L"C:\\sb\\a\"b"}, L"--sandbox: invalid folder: C:\\sb\\a\"b"},
        {"sandbox with a wildcard", {L"--sandbox", L"C:\\sb\\*"}, L"--sandbox: invalid folder: C:\\sb\\*"},
        {"sandbox with angle brackets", {L"--sandbox", L"C:\\<sb>"}, L"--sandbox: invalid folder: C:\\<sb>"},
        {"sandbox with a line break", {L"--sandbox", L"C:\\sb\nx"}, L"--sandbox: invalid folder: C:\\sb\nx"},
        {"sandbox with a stream name", {L"--sandbox", L"C:\\sb:x"}, L"--sandbox: invalid folder: C:\\sb:x"},
        {"token without value", {L"--real-install"}, L"--real-install needs a token: --real-install <token>"},
        {"token then option", {L"--real-install", L"--quiet"}, L"--real-install needs a token: --real-install <token>"},
        {"rooms pack without value", {L"--rooms-pack"}, L"--rooms-pack needs the zip: --rooms-pack <zozuve-pack.zip>"},
        {"rooms pack relative", {L"--rooms-pack", L"pack.zip"}, L"--rooms-pack needs a full path: pack.zip"},
        {"rooms pack drive relative", {L"--rooms-pack", L"C:p.zip"}, L"--rooms-pack needs a full path: C:p.zip"},
        {"rooms pack rooted without drive", {L"--rooms-pack", L" \\p.zip "},
         L"--rooms-pack needs a full path: \\p.zip"},
        {"fast search conflict", {L"--no-fast-search", L"--fast-search"},
         L"--fast-search ile --no-fast-search birlikte verilemez"},
        {"conflict beats a later unknown", {L"--fast-search", L"--no-fast-search", L"--bogus"},
         L"--fast-search ile --no-fast-search birlikte verilemez"},
        {"from app without upgrade", {L"--from-app"}, L"--from-app is only valid with --upgrade"},
        {"rooms both ways", {L"--rooms-pack", L"C:\\p.zip", L"--no-rooms"},
         L"--no-rooms ile --rooms-pack birlikte verilemez"},
        {"from app checked before rooms", {L"--rooms-pack", L"C:\\p.zip", L"--no-rooms", L"--from-app"},
         L"--from-app is only valid with --upgrade"},
        {"first bad argument wins", {L"--bogus", L"--sandbox"}, L"Bilinmeyen bayrak: --bogus"},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped because a correct run leaves this line by the exception. The
            // next line is reached just when Parse returned.
            SetupArgs::Parse(c.args);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ArgumentError& e) {
            // Only ArgumentError is caught, so a refusal by another exception type escapes the
            // loop and fails the test.
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
    }
}

TEST(SetupArgsTests, TextFormAndHashFollowTheMembers) {
    const SetupArgs a = SetupArgs::Parse({L"--sandbox", L"C:\\sb", L"--quiet", L"--no-identity"});
    // An optional member without a value prints as nothing after its equals sign, which is why the
    // text ends with two blanks before the brace. Identity was given, so it prints False instead
    // of staying empty.
    EXPECT_EQ(a.ToString(),
              L"SetupArgs { SandboxRoot = C:\\sb, DryRun = False, Quiet = True, Identity = False, NoStart = False, "
              L"FastSearch = , RealInstallToken = , Upgrade = False, FromApp = False, NoRooms = False, "
              L"RoomsPack =  }");
    // The second line differs in letter case, in the order of its options and in a trailing
    // separator. Parsing removes these differences, so the two values must hash alike.
    EXPECT_EQ(std::hash<SetupArgs>{}(a), std::hash<SetupArgs>{}(SetupArgs::Parse(
                                             {L"--SANDBOX", L"C:\\sb\\", L"--no-identity", L"--quiet"})));
    EXPECT_NE(a, SetupArgs{});
}
