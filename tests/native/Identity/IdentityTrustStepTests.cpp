// The trust step: the two confirmation pages against a stand-in
// TaskDialogIndirect and as real pages under Wine and Xvfb; the signing
// step in a work folder of its own (the platform's signing call is missing
// under Wine, so a test signer stands in for it); the trust itself in a real
// store of the test's own for the current user and through the elevated
// runner's launcher hook for the local machine, with the command line of a
// real certificate's batch; and what the built-in store probe leaves shut.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"
#include "core/Index/IndexServiceCommands.h"
#include "core/Install/ElevatedCommands.h"
#include "core/Journal/CertificateMarker.h"
#include "core/Text/Tx.h"
#include "core/Threading/Task.h"
#include "drivers/TestCertificates.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/ElevatedPowerShell.h"
#include "native/Identity/IdentityCapability.h"
#include "native/Identity/IdentityTrustStep.h"
#include "native/Windowing/TaskDialogHooks.h"
#include "support/EncodedCommand.h"
#include "support/TestSupport.h"
#include "support/ThrownMessage.h"
#include "support/UiLanguageScope.h"
#include "support/ZipWriter.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Identity;
using namespace Veltrane::Tests;
using Veltrane::Core::Install::ElevatedCommands;
using Veltrane::Core::Journal::CertificateMarker;
using Veltrane::Core::Journal::CertificateTrusted;
using Veltrane::Core::Notifications::PreparedTrust;
using Veltrane::Core::Notifications::TrustOutcome;
using Veltrane::Core::Text::Tx;
using Veltrane::Native::Windowing::TaskDialogApi;
using Launched = ElevatedPowerShell::Launched;

namespace {

// What the stand-in saw and what it answers.
struct Shown {
    std::wstring title, instruction, content;
    std::vector<std::pair<int, std::wstring>> buttons;
    int defaultButton = 0;
    // Stays 0 as long as no page was shown, which a test below uses to prove that none was.
    DWORD thread = 0;
};
Shown shown;
int answer = 0;
HRESULT result = S_OK;

HRESULT WINAPI StandIn(const TASKDIALOGCONFIG* config, int* button, int*, BOOL*) {
    // The texts are copied, since the configuration belongs to the caller and need not outlive
    // this call.
    shown.title = config->pszWindowTitle;
    shown.instruction = config->pszMainInstruction;
    shown.content = config->pszContent;
    shown.buttons.clear();
    for (UINT i = 0; i < config->cButtons; ++i)
        shown.buttons.emplace_back(config->pButtons[i].nButtonID, config->pButtons[i].pszButtonText);
    shown.defaultButton = config->nDefaultButton;
    shown.thread = ::GetCurrentThreadId();
    // The page is recorded before a failure is returned, so its content can be checked in that
    // case too. The button is left unwritten, as there is no answer to report.
    if (FAILED(result)) return result;
    *button = answer;
    return S_OK;
}

// These lines stay Turkish even when the page is English: they are the caller's text and must come
// through unchanged.
const std::wstring FastLines = L"Kurulacak servis: KestrinIndex\nSHA-256: " + std::wstring(64, L'A');

// Both pages ask the same way: the instruction, Continue (the default) and
// Cancel, shown on the dialog thread, never the caller's.
void ExpectEnglishPage(const std::wstring& title, const std::wstring& content) {
    EXPECT_EQ(shown.title, title);
    EXPECT_EQ(shown.instruction, L"Windows will now ask for administrator permission");
    EXPECT_EQ(shown.content, content);
    // Continue has an id of its own, 100, while 2 is the platform's usual id for Cancel.
    EXPECT_EQ(shown.buttons, (std::vector<std::pair<int, std::wstring>>{{100, L"Continue"}, {2, L"Cancel"}}));
    EXPECT_EQ(shown.defaultButton, 100);
    EXPECT_NE(shown.thread, ::GetCurrentThreadId());
}

}  // namespace

TEST(IdentityTrustStepTests, TheConfirmationPageShowsTheLinesAndAnswersYesOnlyForContinue) {
    UiLanguageScope language;
    Tx::Use(true);
    const TaskDialogApi::ScopedOverride platform(&StandIn);
    // Only button 100 together with a successful call confirms. An unknown button such as 101
    // counts as a refusal, and so does a failed call, whatever answer was prepared.
    struct Case {
        int button;
        HRESULT hr;
        bool confirmed;
    } cases[] = {{100, S_OK, true}, {2, S_OK, false}, {101, S_OK, false}, {100, E_FAIL, false}};
    for (const auto& c : cases) {
        answer = c.button;
        result = c.hr;
        EXPECT_EQ(IdentityTrustStep::ConfirmElevation(L"Fast file search", FastLines), c.confirmed) << c.button;
        // The closing sentence about PowerShell is added by the page itself, after a line feed,
        // and is not part of what the caller passed.
        ExpectEnglishPage(L"Fast file search", FastLines + L"\nWindows PowerShell will ask for the permission.");
    }

    // The language switch is global, so the same call now gives the Turkish texts; the caller's
    // title and lines are again left alone.
    Tx::Use(false);
    answer = 2;
    result = S_OK;
    EXPECT_FALSE(IdentityTrustStep::ConfirmElevation(L"Hızlı dosya arama", FastLines));
    EXPECT_EQ(shown.instruction, L"Windows şimdi yönetici izni soracak");
    EXPECT_EQ(shown.content, FastLines + L"\nİzni Windows PowerShell isteyecek.");
    EXPECT_EQ(shown.buttons, (std::vector<std::pair<int, std::wstring>>{{100, L"Devam"}, {2, L"Vazgeç"}}));
}

TEST(IdentityTrustStepTests, AConfirmationPageThatCannotBeShownIsARefusalTheLogExplains) {
    UiLanguageScope language;
    Tx::Use(true);
    struct Case {
        const char* name;
        HRESULT hr;
        int button;
        std::optional<std::wstring> logged;
    } cases[] = {
        {"declined", S_OK, 2, std::nullopt},
        {"a failing call", E_FAIL, 0, L"the confirmation page could not be shown: TaskDialogIndirect: " +
                                           SystemMessage(static_cast<std::uint32_t>(E_FAIL))},
        {"no desktop", S_OK, -1, L"the confirmation page could not be shown: TaskDialogIndirect showed no page "
                                 L"(answer -1)"},
    };
    const TaskDialogApi::ScopedOverride platform(&StandIn);
    for (const auto& c : cases) {
        answer = c.button;
        result = c.hr;
        std::vector<std::wstring> log;
        EXPECT_FALSE(IdentityTrustStep::ConfirmElevation(L"Fast file search", FastLines, nullptr,
                                                         [&](const std::wstring& line) { log.push_back(line); }))
            << c.name;
        EXPECT_EQ(log, c.logged ? std::vector<std::wstring>{*c.logged} : std::vector<std::wstring>{}) << c.name;
    }
    // No Task Dialogs at all; and a log that fails changes no answer.
    const TaskDialogApi::ScopedOverride missing(nullptr);
    std::vector<std::wstring> log;
    EXPECT_FALSE(IdentityTrustStep::ConfirmElevation(L"Fast file search", FastLines, nullptr,
                                                     [&](const std::wstring& line) { log.push_back(line); }));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(L"the confirmation page could not be shown: ", 0), 0u) << WideToUtf8(log[0]);
    EXPECT_FALSE(IdentityTrustStep::ConfirmElevation(L"Fast file search", FastLines, nullptr,
                                                     [](const std::wstring&) { throw IoError(L"disk full"); }));
}

TEST(IdentityTrustStepTests, TheRealPageConfirmsWithContinueAndRefusesWhenClosed) {
    UiLanguageScope language;
    Tx::Use(true);
    for (const bool close : {true, false}) {
        // The process id keeps the title apart from windows of other test runs, and the suffix
        // keeps the two rounds apart, so the second search cannot hit a window of the first that
        // is still closing.
        const std::wstring title = L"Kestrin elevation " + std::to_wstring(::GetCurrentProcessId()) + (close ? L" x" : L"");
        // The call blocks until the page is answered, so it runs in a task while this thread finds
        // the window and answers it.
        const auto confirmed =
            Threading::StartTask([&] { return IdentityTrustStep::ConfirmElevation(title, FastLines); });
        HWND dialog = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (dialog = ::FindWindowW(L"#32770", title.c_str())) != nullptr; }, 30000));
        // The page is up and nobody has answered yet, so the call must still be waiting.
        EXPECT_FALSE(confirmed.IsFinished());
        if (close) {
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        } else {
            ::PostMessageW(dialog, TDM_CLICK_BUTTON, 100, 0);
        }
        // Waiting with a limit first means that a page which ignores the message fails the test
        // instead of hanging it.
        ASSERT_TRUE(confirmed.WaitFor(std::chrono::seconds(30)));
        EXPECT_EQ(confirmed.Get(), !close) << (close ? "closed" : "continued");
    }
}

namespace {

using StoreProbeOverride = IdentityCapability::StoreProbeHook::ScopedOverride;

// The caller must keep the returned object, because the probe goes back to its former answer when
// it is destroyed. The location is captured by value since the function outlives this parameter.
StoreProbeOverride ProbeFinds(StoreLocation location) {
    return IdentityCapability::StoreProbe().Override([location] { return StoreProbeAnswer{true, location}; });
}

template <class T>
T Await(const Threading::Task<T>& task) {
    EXPECT_TRUE(task.WaitFor(std::chrono::seconds(60)));
    return task.Get();
}

// A public identity certificate as the signing step leaves it.
PreparedTrust PreparedOf(const Certificate& certificate) { return {certificate.Thumbprint(), certificate.Der()}; }

const ZipWriterEntry Manifest{"AppxManifest.xml", "<Package>identity</Package>"};
const ZipWriterEntry BlockMap{"AppxBlockMap.xml", "<BlockMap/>"};
const ZipWriterEntry Signature{"AppxSignature.p7x", "PKCX signature bytes"};
// Built from the two entries above, which must stay defined before it: objects in one source file
// are initialised in the order of their definitions.
const std::string UnsignedPackage = MakeZip({Manifest, BlockMap});

IdentityTrustStep::PackageSource SourceOf(std::string bytes) {
    // The bytes are copied into the function and each call makes a new stream, so a source can be
    // opened again from the start.
    return [bytes] { return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(bytes)); };
}

// The signing step with a work folder of the test's own and a signer that
// writes the package it is told to (the platform's signing call is missing
// under Wine).
struct Signing {
    TestFolder temp{L"sign-temp"};
    TestFolder install{L"sign-install"};
    // Declared after the folder it points to, so it is destroyed first and the hook never hands
    // out a folder that is already gone. It holds a pointer to this object, which therefore has to
    // stay where it was created.
    IdentityTrustStep::TempRootHook::ScopedOverride root =
        IdentityTrustStep::TempRoot().Override([this] { return temp.Path(); });
    // What the signer writes back; a test changes this list to play a signer that alters the
    // package.
    std::vector<ZipWriterEntry> signedEntries{Manifest, BlockMap, Signature};
    // An empty path after a run means that the signer was never called.
    std::wstring signedPath, marker;
    DWORD signingThread = 0;
    std::optional<std::wstring> thumbprint;

    IdentityTrustStep::Signer Signer() {
        // The function writes into this object, so the object must outlive any step that uses the
        // signer.
        return [this](const std::wstring& path, const std::wstring& name) {
            signedPath = path;
            marker = name;
            signingThread = ::GetCurrentThreadId();
            // The signer must be given an exact copy of the source package, not yet changed in any
            // way.
            EXPECT_EQ(ReadFileBytes(path), UnsignedPackage);
            Certificate certificate = IdentityWithKey(name);
            thumbprint = certificate.Thumbprint();
            // The file is replaced in place, at the path the signer was given, as the step then
            // reads the signed package from there.
            WriteFileBytes(path, MakeZip(signedEntries));
            return certificate;
        };
    }
    std::wstring Placed() const { return install / L"Kestrin.Identity.msix"; }
};

}  // namespace

TEST(IdentityTrustStepTests, WithTheBuiltInStoreProbeTheRoadStopsAtTheStore) {
    UiLanguageScope language;
    Tx::Use(true);
    const Guid id = Guid::New();
    // The bytes are no certificate, which does not matter here: the road has to end before
    // anything would decode them.
    const PreparedTrust prepared{std::wstring(40, L'A'), "der"};
    // Atomic because the launcher may be called from another thread than the one that reads the
    // count.
    std::atomic<int> launches = 0;
    const auto launcher = ElevatedPowerShell::Launcher().Override(
        [&](const std::wstring&, const std::wstring&, std::chrono::nanoseconds) {
            ++launches;
            return Launched{.ExitCode = 0u};
        });
    // The asynchronous step reports the lack of a store as an outcome with an error text, while
    // asking for the journal entry further down throws instead.
    EXPECT_EQ(Await(IdentityTrustStep::TrustAsync(id, prepared, L"$trnIndex = 0")),
              (TrustOutcome{.Error = L"This Windows has no trust store for the identity certificate"}));
    // The refusal comes before any start of PowerShell, so no permission prompt could appear for a
    // trust that has nowhere to go.
    EXPECT_EQ(launches, 0);
    EXPECT_FALSE(IdentityTrustStep::StoreHas(prepared.Thumbprint, id));
    EXPECT_EQ(ThrownMessage<InvalidOperationError>([&] { IdentityTrustStep::EntryOf(id, DateTimeOffset::Now(), L"A"); }),
              L"no trust store for the identity certificate");
    // A probe that names no location it knows is no store either.
    {
        // The probe claims success but with a value outside the known locations; such an answer
        // has to be treated like no store and not passed on.
        const auto odd = IdentityCapability::StoreProbe().Override(
            [] { return StoreProbeAnswer{true, static_cast<StoreLocation>(3)}; });
        EXPECT_EQ(IdentityTrustStep::ProbedLocation(), StoreLocation::None);
    }

    // The machine-wide page is shown, since the user's own store is not at hand.
    const TaskDialogApi::ScopedOverride platform(&StandIn);
    // Emptied so that the title checked below can only come from this call.
    shown = {};
    answer = 100;
    result = S_OK;
    EXPECT_TRUE(Await(IdentityTrustStep::ConfirmAsync(prepared)));
    EXPECT_EQ(shown.title, L"Notification identity");
}

TEST(IdentityTrustStepTests, TheTrustPageNamesTheCertificateAndAnswersYesOnlyForContinue) {
    UiLanguageScope language;
    Tx::Use(true);
    const TaskDialogApi::ScopedOverride platform(&StandIn);
    const auto machine = ProbeFinds(StoreLocation::LocalMachine);
    const PreparedTrust prepared{L"0123456789ABCDEF0123456789ABCDEF01234567", "der"};
    // The full text is spelled out so that a change to what the user agrees to, above all the
    // subject and the thumbprint, cannot pass unnoticed.
    const std::wstring body =
        L"If you confirm, only this certificate is added to the Trusted People store:\n"
        L"Subject: CN=Morvik\n"
        L"Thumbprint: 0123456789ABCDEF0123456789ABCDEF01234567\n"
        L"Its private key is deleted; nothing else can be signed with this certificate. Windows PowerShell will ask "
        L"for the permission.";
    // The extra lines are optional. With them the body is followed by a line feed and the lines;
    // without them nothing is appended, not even an empty line.
    struct Case {
        int button;
        HRESULT hr;
        std::optional<std::wstring> lines;
        bool confirmed;
    } cases[] = {{100, S_OK, FastLines, true}, {100, S_OK, std::nullopt, true}, {2, S_OK, FastLines, false},
                 {101, S_OK, std::nullopt, false}, {100, E_FAIL, FastLines, false}};
    for (const auto& c : cases) {
        answer = c.button;
        result = c.hr;
        // Cleared for each case, otherwise a page that never appeared would pass on the record of
        // the case before.
        shown = {};
        EXPECT_EQ(Await(IdentityTrustStep::ConfirmAsync(prepared, nullptr, c.lines)), c.confirmed) << c.button;
        ExpectEnglishPage(L"Notification identity", c.lines ? body + L"\n" + *c.lines : body);
    }

    Tx::Use(false);
    answer = 2;
    result = S_OK;
    EXPECT_FALSE(Await(IdentityTrustStep::ConfirmAsync(prepared)));
    EXPECT_EQ(shown.title, L"Bildirim kimliği");
    // Only the first line is compared, cut off at the first line feed; it is enough to show that
    // the Turkish body was chosen.
    EXPECT_EQ(shown.content.substr(0, shown.content.find(L'\n')),
              L"Onaylarsan yalnız şu sertifika Güvenilir Kişiler deposuna eklenir:");

    // The user's own store needs no administrator: yes at once, no page.
    const auto user = ProbeFinds(StoreLocation::CurrentUser);
    shown = {};
    EXPECT_TRUE(Await(IdentityTrustStep::ConfirmAsync(prepared, nullptr, FastLines)));
    EXPECT_EQ(shown.thread, 0u);
}

TEST(IdentityTrustStepTests, TheRealTrustPageConfirmsWithContinueAndRefusesWhenClosed) {
    UiLanguageScope language;
    Tx::Use(true);
    const auto machine = ProbeFinds(StoreLocation::LocalMachine);
    const PreparedTrust prepared{L"0123456789ABCDEF0123456789ABCDEF01234567", "der"};
    // The page's title is fixed, so the window is told apart by its process.
    const auto findOwn = [] {
        // The callback has to be a function without captures, so the result travels through this
        // structure, passed as the callback's parameter.
        struct Search {
            HWND found = nullptr;
        } search;
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                DWORD process = 0;
                ::GetWindowThreadProcessId(window, &process);
                // Longer titles are cut to fit, which does no harm: a cut title of 63 characters
                // cannot equal the short one looked for.
                wchar_t title[64] = {};
                ::GetWindowTextW(window, title, 64);
                // Returning TRUE goes on to the next window, and FALSE ends the search at the
                // first match.
                if (process != ::GetCurrentProcessId() || std::wstring(title) != L"Notification identity") return TRUE;
                reinterpret_cast<Search*>(data)->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    };
    for (const bool close : {false, true}) {
        // This call returns a task at once, so unlike the elevation page it needs no extra task
        // around it.
        const auto confirmed = IdentityTrustStep::ConfirmAsync(prepared, nullptr, FastLines);
        HWND dialog = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (dialog = findOwn()) != nullptr; }, 30000));
        EXPECT_FALSE(confirmed.IsFinished());
        ::PostMessageW(dialog, close ? WM_CLOSE : TDM_CLICK_BUTTON, close ? 0 : 100, 0);
        ASSERT_TRUE(confirmed.WaitFor(std::chrono::seconds(30)));
        EXPECT_EQ(confirmed.Get(), !close) << (close ? "closed" : "continued");
        // Both rounds use the same title and process, so the first window must be gone before the
        // next search, or that search would find the old page.
        ASSERT_TRUE(WaitUntil([&] { return findOwn() == nullptr; }, 30000));
    }
}

TEST(IdentityTrustStepTests, PrepareSignsACopyInAWorkFolderOfItsOwnAndPlacesItInTheInstallFolder) {
    Signing s;
    // An older package is already in place, so the test also shows that the new one replaces it.
    WriteFileBytes(s.Placed(), "an older signed package");
    const Guid id = Guid::New();
    const PreparedTrust prepared =
        Await(IdentityTrustStep::PrepareAsync(id, s.install.Path(), SourceOf(UnsignedPackage), s.Signer()));

    // Signed where the hook says, on the thread pool, with the entry's marker.
    const std::wstring work = s.temp.Path() + L"\\kestrin-sign-";
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. It is asserted because the cuts below rely on the length of that prefix.
    ASSERT_EQ(s.signedPath.rfind(work, 0), 0u) << WideToUtf8(s.signedPath);
    // The folder name is the fixed prefix followed by 32 characters, a guid in compact form, and
    // then the file name.
    const std::wstring guid = s.signedPath.substr(work.size(), 32);
    EXPECT_TRUE(Guid::ParseCompact(guid).has_value()) << WideToUtf8(guid);
    EXPECT_EQ(s.signedPath.substr(work.size() + 32), L"\\Kestrin.Identity.msix");
    EXPECT_EQ(s.marker, L"Kestrin " + id.ToCompact());
    // Signing must not run on the caller's thread, which could be the one that keeps a window
    // alive.
    EXPECT_NE(s.signingThread, ::GetCurrentThreadId());

    // Asserted, since the value is read on the next line and is only set once the signer has run.
    ASSERT_TRUE(s.thumbprint.has_value());
    EXPECT_EQ(prepared.Thumbprint, *s.thumbprint);
    EXPECT_EQ(prepared.Thumbprint.size(), 40u);
    // Decoding the handed-out bytes shows that they are the signer's certificate and that its
    // private key did not come along.
    const Certificate publicPart = Certificate::FromDer(prepared.PublicDer);
    EXPECT_EQ(publicPart.Thumbprint(), prepared.Thumbprint);
    EXPECT_EQ(publicPart.Subject(), L"CN=Morvik");
    EXPECT_FALSE(publicPart.HasPrivateKey());

    EXPECT_EQ(ReadFileBytes(s.Placed()), MakeZip(s.signedEntries));
    // Exactly one entry: the placed package, with no temporary file left beside it.
    EXPECT_EQ(FolderEntries(s.install.Path()), std::vector<std::wstring>{L"Kestrin.Identity.msix"});
    // The whole work folder is removed after success, not just the package in it.
    EXPECT_TRUE(FolderEntries(s.temp.Path()).empty());
}

TEST(IdentityTrustStepTests, PrepareFailsWithoutTouchingTheInstallFolderAndRemovesItsWorkFolder) {
    UiLanguageScope language;
    Tx::Use(true);
    const Guid id = Guid::New();
    {
        Signing s;
        // The source yields no stream, and the step must fail before it calls the signer.
        EXPECT_EQ(ThrownMessage<InvalidOperationError>([&] {
                      IdentityTrustStep::Prepare(id, s.install.Path(), [] { return nullptr; }, s.Signer());
                  }),
                  L"the embedded identity package is missing");
        EXPECT_TRUE(s.signedPath.empty());
        EXPECT_TRUE(FolderEntries(s.temp.Path()).empty());
    }
    // A signed file that is not the package plus its signature.
    const struct {
        const char* name;
        std::vector<ZipWriterEntry> signedEntries;
    } differs[] = {
        {"one byte of the manifest", {{Manifest.Name, "<Package>identitz</Package>"}, BlockMap, Signature}},
        {"a member more", {Manifest, BlockMap, Signature, {"extra.dll", "MZ"}}},
        {"no signature", {Manifest, BlockMap}},
    };
    for (const auto& c : differs) {
        Signing s;
        s.signedEntries = c.signedEntries;
        WriteFileBytes(s.Placed(), "an older signed package");
        // Caught by hand so that a failure can name its case; an exception of another type still
        // escapes and fails the test.
        try {
            IdentityTrustStep::Prepare(id, s.install.Path(), SourceOf(UnsignedPackage), s.Signer());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CryptographicError& e) {
            EXPECT_EQ(e.Message(), L"the signed package is not the expected package") << c.name;
        }
        // The comparison has to come before the placing, so that a rejected file never replaces
        // the older package.
        EXPECT_EQ(ReadFileBytes(s.Placed()), "an older signed package") << c.name;
        EXPECT_TRUE(FolderEntries(s.temp.Path()).empty()) << c.name;
    }
    // A signing failure passes through as it is.
    {
        Signing s;
        // The return type is written out because the body only throws, so the compiler would
        // otherwise deduce void.
        const IdentityTrustStep::Signer failing = [](const std::wstring&, const std::wstring&) -> Certificate {
            throw CryptographicError(static_cast<std::int32_t>(0x80090016), L"keyset does not exist");
        };
        // The text arrives unchanged, so the caller sees the platform's reason and not a general
        // message; the work folder is cleaned up on this path as well.
        EXPECT_EQ(ThrownMessage<CryptographicError>(
                      [&] { IdentityTrustStep::Prepare(id, s.install.Path(), SourceOf(UnsignedPackage), failing); }),
                  L"keyset does not exist");
        EXPECT_TRUE(FolderEntries(s.temp.Path()).empty());
        EXPECT_TRUE(FolderEntries(s.install.Path()).empty());
    }
    // The setup's own signer: under Wine the key cannot be attached and the
    // signing call is missing, so it fails like any signing failure.
    if (RunningUnderWine()) {
        Signing s;
        // No signer is passed, so the default one runs.
        EXPECT_THROW(IdentityTrustStep::Prepare(id, s.install.Path(), SourceOf(UnsignedPackage)), CryptographicError);
        EXPECT_TRUE(FolderEntries(s.temp.Path()).empty());
        EXPECT_TRUE(FolderEntries(s.install.Path()).empty());
    }
}

TEST(IdentityTrustStepTests, TheUsersOwnStoreGetsThePublicCertificateNamedWithItsEntrysMarker) {
    UiLanguageScope language;
    Tx::Use(true);
    const TestCertificateStore store;
    const auto user = ProbeFinds(StoreLocation::CurrentUser);
    // The store query looks into the test's store in place of the real "TrustedPeople".
    const auto query = IdentityCapability::StoreQuery().Override(
        [&](StoreLocation location, const std::wstring& name, const std::wstring& thumbprint,
            const std::optional<std::wstring>& marker) {
            EXPECT_EQ(name, L"TrustedPeople");
            // Only the store name is swapped; the real query still compares thumbprint and marker,
            // so the matching itself is under test.
            return CertificateTrust::QueryStore(location, store.Name(), thumbprint, marker);
        });
    const Guid id = Guid::New();
    // Named differently from the entry's marker on purpose. The marker found in the store later
    // must have been set by the trust step, as the public bytes carry no friendly name.
    const Certificate identity = IdentityWithKey(L"Kestrin signing");
    const PreparedTrust prepared = PreparedOf(identity);
    // Checked before trusting, so that the later yes is known to come from the step itself.
    EXPECT_FALSE(IdentityTrustStep::StoreHas(prepared.Thumbprint, id));

    // The store name is a parameter here, so the certificate goes into the test's own store and
    // not into the user's real one.
    EXPECT_EQ(Await(IdentityTrustStep::TrustIntoAsync(store.Name(), id, prepared)), TrustOutcome{.Ok = true});
    EXPECT_EQ(store.Thumbprints(), std::vector<std::wstring>{prepared.Thumbprint});
    EXPECT_TRUE(CertificateTrust::QueryStore(StoreLocation::CurrentUser, store.Name(), prepared.Thumbprint,
                                             CertificateMarker::Of(id)));
    EXPECT_TRUE(IdentityTrustStep::StoreHas(prepared.Thumbprint, id));
    // The same certificate under another entry's id is not found: an entry answers only for what
    // carries its own marker.
    EXPECT_FALSE(IdentityTrustStep::StoreHas(prepared.Thumbprint, Guid::New()));

    // A fixed time lets the whole entry be compared at once instead of field by field.
    const DateTimeOffset at = DateTimeOffset::FromCivil({2025, 3, 4, 5, 6, 7}, 0);
    // The entry names TrustedPeople although the certificate went into the test's store, since
    // this call is not told where it was put.
    EXPECT_EQ(IdentityTrustStep::EntryOf(id, at, prepared.Thumbprint),
              Journal::JournalEntry(CertificateTrusted{.StoreLocation = L"CurrentUser",
                                                       .StoreName = L"TrustedPeople",
                                                       .Subject = L"CN=Morvik",
                                                       .Thumbprint = prepared.Thumbprint,
                                                       .PendingVerification = false,
                                                       .Id = id,
                                                       .At = at}));

    // Bytes that are no certificate are an outcome, not an error.
    const TrustOutcome broken = Await(IdentityTrustStep::TrustIntoAsync(store.Name(), id, {prepared.Thumbprint, "xx"}));
    EXPECT_FALSE(broken.Ok);
    EXPECT_TRUE(broken.Error.has_value());
    // The attempt is over, so the caller must not be told to wait for a step that is still
    // running.
    EXPECT_FALSE(broken.StillRunning);
}

TEST(IdentityTrustStepTests, TheMachineStoreIsTrustedThroughTheElevatedImportScript) {
    UiLanguageScope language;
    Tx::Use(true);
    const auto machine = ProbeFinds(StoreLocation::LocalMachine);
    const Guid id = Guid::New();
    const Certificate identity = IdentityWithKey(L"Kestrin signing");
    const PreparedTrust prepared = PreparedOf(identity);
    const std::wstring marker = CertificateMarker::Of(id);
    std::vector<std::wstring> scripts;
    std::uint32_t exitCode = 0;
    std::int32_t startError = 0;
    const auto launcher = ElevatedPowerShell::Launcher().Override(
        [&](const std::wstring&, const std::wstring& arguments, std::chrono::nanoseconds) {
            // The script is decoded from the command line as it would be launched; the fallback
            // text makes a malformed command visible in the failure output.
            scripts.push_back(ScriptOfArguments(arguments).value_or(L"(not an encoded command)"));
            // A start error goes first: when nothing was started there is no exit code to report.
            if (startError) return Launched{.Win32Error = startError};
            return Launched{.ExitCode = exitCode};
        });
    // Exit code 0 is success, and 3 becomes its own error text. 1223 is the platform's code for an
    // operation cancelled by the user, so it gives a cancelled outcome without an error, although
    // the exit code in that case is 0.
    const struct {
        std::uint32_t exit;
        std::int32_t start;
        TrustOutcome outcome;
    } cases[] = {
        {0, 0, {.Ok = true}},
        {3, 0, {.Error = L"The certificate check failed"}},
        {0, 1223, {.Cancelled = true}},
    };
    for (const auto& c : cases) {
        exitCode = c.exit;
        startError = c.start;
        // Emptied for each case, so the count below proves exactly one launch per attempt and no
        // retry after a failure.
        scripts.clear();
        EXPECT_EQ(Await(IdentityTrustStep::TrustAsync(id, prepared)), c.outcome) << c.exit << " " << c.start;
        ASSERT_EQ(scripts.size(), 1u);
        // The script is the same in the failing cases too; only the launcher's answer differs
        // between them.
        EXPECT_EQ(scripts[0], ElevatedCommands::Import(prepared.PublicDer, prepared.Thumbprint, marker, L"TrustedPeople"));
    }
    // The location follows the probe. Only this field is compared, because the entry was made with
    // the current time.
    EXPECT_EQ(IdentityTrustStep::EntryOf(id, DateTimeOffset::Now(), prepared.Thumbprint)
                  .As<CertificateTrusted>()
                  ->StoreLocation,
              L"LocalMachine");
}

TEST(IdentityTrustStepTests, AReal3072BitCertificatesBatchWithTheServiceFragmentFitsOneCommandLineWhole) {
    UiLanguageScope language;
    Tx::Use(true);
    const auto machine = ProbeFinds(StoreLocation::LocalMachine);
    TestFolder folder(L"batch");
    const std::wstring scriptFile = folder / L"script.txt";
    // Set before the launch so that the child process inherits it; the fake program writes the
    // script it received to this file.
    const ScopedEnvironment written(L"FAKE_POWERSHELL_SCRIPT", scriptFile);
    std::wstring arguments;
    const auto launcher = ElevatedPowerShell::Launcher().Override(
        [&](const std::wstring&, const std::wstring& given, std::chrono::nanoseconds wait) {
            arguments = given;
            // The real launching function runs, with only the program exchanged, so the arguments
            // pass through a real command line where a cut would show.
            return ElevatedPowerShell::LaunchElevated(BinFile(L"FakePowerShell.exe"), given, wait);
        });
    const Guid id = Guid::New();
    const Certificate identity = IdentityWithKey(L"Kestrin signing");
    const PreparedTrust prepared = PreparedOf(identity);
    // 64 characters, the length of a SHA-256 digest in hex.
    const std::wstring sha(64, L'C');
    const std::wstring owner = L"S-1-5-21-1004336348-1177238915-682003330-512000";
    // A deep install folder: a long user name and a long path below it.
    const std::wstring installDir = L"C:\\Users\\" + std::wstring(64, L'u') + L"\\AppData\\Local\\Programs\\" +
                                    std::wstring(100, L'k') + L"\\Kestrin";
    const std::wstring fragment =
        Index::IndexServiceCommands::InstallFragment(installDir + L"\\KestrinIndex.exe", sha, owner);

    EXPECT_EQ(Await(IdentityTrustStep::TrustAsync(id, prepared, fragment)), TrustOutcome{.Ok = true});
    const std::wstring expected = ElevatedCommands::Batch(
        ElevatedCommands::ImportFragment(prepared.PublicDer, prepared.Thumbprint, CertificateMarker::Of(id),
                                         L"TrustedPeople"),
        fragment);
    // The whole batch reached PowerShell, nothing cut.
    EXPECT_EQ(ReadFileBytes(scriptFile), WideToUtf8(expected));
    const std::size_t length = ElevatedCommands::CommandLineLength(ElevatedPowerShell::ProgramPath().size(), expected.size());
    // The predicted length must agree with the arguments really passed: the program path, those
    // arguments and four more characters. If the two drifted apart, the limit could be checked
    // against a wrong number.
    EXPECT_EQ(length, ElevatedPowerShell::ProgramPath().size() + 3 + arguments.size() + 1);
    // 32,767 characters is the longest command line that Windows accepts when it creates a
    // process.
    EXPECT_LE(length, 32767u) << length;
    std::cout << "batch of a " << prepared.PublicDer.size() << "-byte certificate and the service fragment: "
              << expected.size() << " characters, command line " << length << " characters\n";

    // A batch that would pass the limit is refused whole before anything starts.
    arguments.clear();
    // The padding is a PowerShell comment, and its 32,767 characters exceed the limit by
    // themselves, before any encoding makes them longer.
    const std::wstring tooLong = fragment + L"\n#" + std::wstring(32767, L'x');
    const TrustOutcome refused = Await(IdentityTrustStep::TrustAsync(id, prepared, tooLong));
    ASSERT_TRUE(refused.Error.has_value());
    // Only the fixed start is compared, because the bracket goes on with a length that depends on
    // the certificate and the paths; the limit is looked for separately.
    EXPECT_EQ(refused.Error->rfind(L"Couldn't start the administrator step: The administrator script is too long for one "
                                   L"command line (",
                                   0),
              0u)
        << WideToUtf8(*refused.Error);
    EXPECT_NE(refused.Error->find(L"the limit is 32767)"), std::wstring::npos);
    // A refusal is an error alone: nobody cancelled, and no process was left running.
    EXPECT_FALSE(refused.Ok || refused.Cancelled || refused.StillRunning);
    EXPECT_TRUE(arguments.empty());
}
