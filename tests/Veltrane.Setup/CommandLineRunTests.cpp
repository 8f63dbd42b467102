// Runs of the real KestrinSetup.exe with bad command lines.
#include <gtest/gtest.h>

#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"

using namespace Veltrane::Tests;
using namespace Veltrane::Core;

namespace {

// The tests compare standard error as a whole with a first line plus this text, so a flag added to
// the usage output, or a changed line break, has to be changed here too.
const std::string UsageLine =
    "Usage: KestrinSetup.exe [--sandbox <root>] [--dry-run] [--quiet] [--identity | --no-identity] "
    "[--fast-search | --no-fast-search] [--no-start] [--real-install <token>] [--upgrade [--from-app]] "
    "[--no-rooms | --rooms-pack <zip>]\r\n";

}  // namespace

TEST(CommandLineRunTests, BadCommandLineWritesErrorAndUsageAndExitsTwoWithoutLog) {
    struct Case {
        std::vector<std::wstring> args;
        // Expected UTF-8 bytes. In the last case the literal is split after \xA2 because a hex
        // escape takes in all hex digits that follow, so the c of "ck.zip" would become part of
        // it.
        std::string firstLine;
    } cases[] = {
        {{L"--bogus"}, "Bilinmeyen bayrak: --bogus\r\n"},
        {{L"--no-fast-search", L"--fast-search"}, "--fast-search ile --no-fast-search birlikte verilemez\r\n"},
        {{L"--sandbox", L"C:\\"}, "--sandbox cannot be a drive root: C:\\\r\n"},
        {{L"--from-app"}, "--from-app is only valid with --upgrade\r\n"},
        {{L"--rooms-pack", L"p\u00e2ck.zip"}, "--rooms-pack needs a full path: p\xC3\xA2" "ck.zip\r\n"},
    };
    for (const auto& c : cases) {
        TestFolder data(L"cli");
        // A fresh data folder for each case, the same one in which the last check looks for
        // setup.log, so one case's log cannot fail another.
        const auto result = RunSetup(c.args, {.Language = std::nullopt, .DataDir = data.Path()});
        EXPECT_EQ(result.ExitCode, 2u) << c.firstLine;
        EXPECT_EQ(result.StdErr, c.firstLine + UsageLine);
        EXPECT_EQ(result.StdOut, "");
        EXPECT_FALSE(Files::FileExists(data / L"setup.log")) << c.firstLine;
    }
}
