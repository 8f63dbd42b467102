// The payload embedded in the real KestrinSetup.exe, read from the built
// program loaded as a data file.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "core/Common/Files.h"
#include "core/Common/Sha256.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallNames.h"
#include "native/Shell/ShellInstance.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Setup;
using namespace Veltrane::Tests;

namespace {

// The built setup, loaded as a data file.
HMODULE BuiltSetup() { return static_cast<HMODULE>(LoadedAsData(L"KestrinSetup.exe")); }

// The extra parentheses around the first iterator keep the line from being parsed as a function
// declaration. The stream is dereferenced without a check, so the resource asked for must exist.
std::string ReadStream(std::unique_ptr<std::istream> stream) {
    std::string bytes((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
    return bytes;
}

}  // namespace

TEST(EmbeddedPayloadTests, TheRealSetupCarriesAVerifiedPayload) {
    const HMODULE setup = BuiltSetup();
    ASSERT_NE(setup, nullptr);
    // Starts at a value that is neither of the results expected in these tests, so a 0 afterwards
    // shows that OpenFrom set it.
    int status = -1;
    const auto payload = EmbeddedPayload::OpenFrom(setup, status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(payload, nullptr);

    // The digest file: 64 upper-case hexadecimal digits and CR LF.
    const std::string digest = ReadStream(EmbeddedPayload::ResourceOf(setup, EmbeddedPayload::DigestName));
    // 64 digits plus CR LF make 66. This has to stop the test, because substr(64) throws on a text
    // shorter than 64.
    ASSERT_EQ(digest.size(), 66u);
    EXPECT_EQ(digest.substr(64), "\r\n");
    const std::string archive = ReadStream(EmbeddedPayload::ResourceOf(setup, EmbeddedPayload::ArchiveName));
    // The digest is that of the archive's raw bytes as embedded, not of the files inside it.
    EXPECT_EQ(WideToUtf8(Sha256::ToHex(Sha256::Of(archive))), digest.substr(0, 64));

    TestFolder folder(L"embedded");
    payload->ExtractTo(folder / L"x");
    // Sums the unpacked lengths, which PayloadBytes must equal. The set folds equal digests into
    // one, so seven in it means that no two programs are the same file.
    std::int64_t total = 0;
    std::set<std::wstring> digests;
    for (const auto name : InstallNames::PayloadFiles) {
        const auto length = Files::Length(folder / (L"x\\" + std::wstring(name)));
        ASSERT_TRUE(length.has_value()) << WideToUtf8(name);
        total += static_cast<std::int64_t>(*length);
        digests.insert(Sha256::ToHex(Sha256::OfFile(folder / (L"x\\" + std::wstring(name)))));
    }
    EXPECT_EQ(payload->PayloadBytes(), total);
    EXPECT_EQ(digests.size(), 7u) << "seven programs, each of its own";
    EXPECT_EQ(payload->Sha256Of(L"KestrinIndex.exe"), Sha256::ToHex(Sha256::OfFile(folder / L"x\\KestrinIndex.exe")));

    // A resource that is not there gives a null stream, not an empty one, so callers can tell the
    // two apart.
    EXPECT_FALSE(EmbeddedPayload::HasResource(setup, EmbeddedPayload::IdentityPackageName));
    EXPECT_EQ(EmbeddedPayload::ResourceOf(setup, EmbeddedPayload::IdentityPackageName), nullptr);
}

TEST(EmbeddedPayloadTests, AProgramWithoutThePayloadGivesStatusOne) {
    // The test program links the same code but embeds nothing.
    int status = -1;
    EXPECT_EQ(EmbeddedPayload::Open(status), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(EmbeddedPayload::HasIdentityPackage());
    EXPECT_EQ(EmbeddedPayload::OpenIdentityPackage(), nullptr);
    EXPECT_EQ(EmbeddedPayload::Resource(L"payload.zip"), nullptr);
}

// Needs a build with VELTRANE_PAYLOAD_STANDINS defined; without it the test skips before it starts
// a program.
TEST(EmbeddedPayloadTests, TheStandInShellClosesByItsWindowClass) {
#ifndef VELTRANE_PAYLOAD_STANDINS
    GTEST_SKIP() << "this build carries the real programs";
#else
    const HMODULE setup = BuiltSetup();
    int status = -1;
    const auto payload = EmbeddedPayload::OpenFrom(setup, status);
    ASSERT_EQ(status, 0);
    TestFolder folder(L"standin");
    payload->ExtractTo(folder / L"Programs\\Kestrin");
    // The only test that uses the product's own class name.
    ChildProcess shell(folder / L"Programs\\Kestrin\\Kestrin.exe", {L"--autostart"});
    // The quit looks for the window by its class, so the window must exist first. Without this
    // wait a slowly starting shell could miss it.
    ASSERT_TRUE(WaitUntil([] { return ::FindWindowW(L"Kestrin.Host", nullptr) != nullptr; }, 30000));
    EXPECT_TRUE(Veltrane::Native::Shell::ShellInstance::QuitByClass(L"Kestrin.Host", 30000));
    // The shell process has to end by itself with 0 after the quit; a closed window alone would
    // not show that.
    EXPECT_EQ(shell.Wait(10000), 0u);

    ChildProcess watchdog(folder / L"Programs\\Kestrin\\KestrinWatchdog.exe", {});
    EXPECT_EQ(watchdog.Wait(30000), 0u) << "the other stand-ins end at once";
#endif
}
