// The setup's identity glue, which the flow never starts, through its seams:
// a package shelf for the package manager, the store hooks, the elevated
// launcher hook, a stand-in TaskDialogIndirect for the trust page, a test
// signer (the platform's signing call is missing under Wine) and a data
// folder of the test's own. Each note the glue can leave, the fast file
// search step riding in the trust script, and what the journal keeps.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Veltrane.Setup/SetupFlow.h"
#include "Veltrane.Setup/SetupFlowIdentity.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Base64.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Index/IndexServiceState.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Settings/SettingsStore.h"
#include "core/Text/Tx.h"
#include "drivers/PackageShelf.h"
#include "drivers/TestCertificates.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/ElevatedPowerShell.h"
#include "native/Identity/IdentityCapability.h"
#include "native/Identity/PackageIdentity.h"
#include "native/Install/FastSearchStep.h"
#include "native/Windowing/TaskDialogHooks.h"
#include "support/EncodedCommand.h"
#include "support/PayloadRelease.h"
#include "support/PowerShellLiteral.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"
#include "support/ZipWriter.h"

using namespace Veltrane::Setup;
using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Identity;
using namespace Veltrane::Tests;
using Veltrane::Core::Index::IndexServiceState;
using Veltrane::Core::Notifications::PreparedTrust;
using Veltrane::Core::Notifications::TrustOutcome;
using Veltrane::Core::Text::Tx;
using Veltrane::Native::Install::FastSearchStep;
using Veltrane::Native::Windowing::TaskDialogApi;
using Launched = ElevatedPowerShell::Launched;

namespace {

// It has no signature member, which is the one difference from SignedPackage below. The Sign hook
// turns the first into the second, so a test can tell from the file's bytes whether signing ran.
const std::string UnsignedPackage = MakeZip({{"AppxManifest.xml", "<Package/>"}, {"AppxBlockMap.xml", "<BlockMap/>"}});
const std::string SignedPackage = MakeZip(
    {{"AppxManifest.xml", "<Package/>"}, {"AppxBlockMap.xml", "<BlockMap/>"}, {"AppxSignature.p7x", "PKCX sig"}});
// FastSearchStep needs text in the form of a user's SID here. The last test passes a plain
// sentence instead and gets an ArgumentError.
const std::wstring Owner = L"S-1-5-21-1004336348-1177238915-682003330-1001";

// What the trust page showed and how it is answered.
struct TrustPage {
    int shown = 0;
    std::wstring content;
    // 100 is the button that agrees to the trust. The table of short endings uses 2, the dialog's
    // usual cancel id, for a refusal.
    int answer = 100;
};
// ShowTrustPage is a plain function pointer and can't capture a Road, so it reaches the current
// page through this global. Road::Enable points it at its own page before each run; code that
// could open the dialog without going through Enable has to set it first.
TrustPage* page = nullptr;

HRESULT WINAPI ShowTrustPage(const TASKDIALOGCONFIG* config, int* button, int*, BOOL*) {
    ++page->shown;
    // The text is copied because the config belongs to the caller and need not outlive the call.
    page->content = config->pszContent;
    *button = page->answer;
    return S_OK;
}

// A timeout is recorded as a test failure, but Get is still called. Get rethrows the error of a
// faulted task, so a test that expects a fault waits on the task itself instead of using this.
template <class T>
T Await(const Threading::Task<T>& task) {
    EXPECT_TRUE(task.WaitFor(std::chrono::seconds(60)));
    return task.Get();
}

// The single-quoted literal right after the first occurrence of the text, as PowerShell reads it.
std::optional<std::wstring> LiteralAfter(const std::wstring& script, std::wstring_view before) {
    const std::size_t at = script.find(before);
    if (at == std::wstring::npos) return std::nullopt;
    const auto literal = ReadSingleQuoted(script, at + before.size());
    if (!literal) return std::nullopt;
    return literal->Value;
}

// The certificate import of an elevated script carries the prepared certificate, its
// thumbprint, the journal entry's marker ("Kestrin " and the id's 32 hexadecimal
// digits) as its friendly name and the machine's Trusted People store.
::testing::AssertionResult ImportsTheCertificate(const std::wstring& script, const PreparedTrust& prepared, const Guid& id) {
    const auto der64 = LiteralAfter(script, L"[System.Convert]::FromBase64String(");
    if (!der64 || Base64::Decode(*der64) != std::optional<std::string>(prepared.PublicDer))
        return ::testing::AssertionFailure() << "not the prepared certificate: " << WideToUtf8(script);
    const std::pair<std::wstring_view, std::wstring> values[] = {
        {L"if($c.Thumbprint -ne ", prepared.Thumbprint},
        {L"$c.FriendlyName=", L"Kestrin " + id.ToCompact()},
        {L"X509Store]::new(", L"TrustedPeople"},
        {L"X509Store]::new('TrustedPeople',", L"LocalMachine"},
    };
    for (const auto& [before, value] : values)
        if (LiteralAfter(script, before) != value)
            return ::testing::AssertionFailure() << "after " << WideToUtf8(before) << " not " << WideToUtf8(value) << ": "
                                                 << WideToUtf8(script);
    return ::testing::AssertionSuccess();
}

// One run of the identity road for an install folder of the test's own: the
// probe names a store, the elevated script "adds" the certificate to a store
// the store hooks read, the trust page is answered by the test.
struct Road {
    UiLanguageScope language;
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so each folder exists before the hooks and paths that use it and outlives them.
    TestFolder data{L"id-data"};
    TestFolder install{L"id-install"};
    TestFolder temp{L"id-temp"};
    ScopedEnvironment dataDir{L"QVRN_DATA_DIR", data.Path()};
    // The store gets its path directly, not through AppPaths, so the journal keeps working when a
    // test later points the data folder variable somewhere else.
    ChangeJournal journal{std::make_shared<FileJournalStore>(data / L"journal.jsonl")};
    // The same object is handed to parts.Deployment below. A test that replaces the shelf must
    // assign both, or the road would go on talking to the old one.
    std::shared_ptr<PackageShelf> shelf = std::make_shared<PackageShelf>();
    Release release = Release::Make(L"2.0.0");

    TrustPage trustPage;
    TaskDialogApi::ScopedOverride dialogs{&ShowTrustPage};
    // With the temp root in a folder of its own, a test can list that folder afterwards and see
    // that the road left no files behind.
    IdentityTrustStep::TempRootHook::ScopedOverride root =
        IdentityTrustStep::TempRoot().Override([this] { return temp.Path(); });

    // The store the probe names, and what it holds (thumbprint and marker).
    StoreLocation location = StoreLocation::LocalMachine;
    // Guards what the hooks share: trusted, scripts, prepared and certificateId. The road is
    // asynchronous and may call the hooks from another thread. The tests read these fields without
    // the lock, but only after the task has finished.
    std::mutex mutex;
    std::vector<std::pair<std::wstring, std::wstring>> trusted;
    IdentityCapability::StoreProbeHook::ScopedOverride probe = IdentityCapability::StoreProbe().Override(
        [this] { return StoreProbeAnswer{location != StoreLocation::None, location}; });
    // Without a marker, a matching thumbprint is enough. With one, both must match, so the same
    // certificate stored under another run's marker is answered with false.
    IdentityCapability::StoreQueryHook::ScopedOverride query = IdentityCapability::StoreQuery().Override(
        [this](StoreLocation at, const std::wstring& name, const std::wstring& thumbprint,
               const std::optional<std::wstring>& marker) {
            std::lock_guard lock(mutex);
            // Checks that the road looks in the same store the probe named, not merely in some
            // store that holds the certificate.
            EXPECT_EQ(at, location);
            EXPECT_EQ(name, L"TrustedPeople");
            for (const auto& [t, m] : trusted)
                if (t == thumbprint && (!marker || *marker == m)) return true;
            return false;
        });

    // The elevated script: what it was given and what it does.
    std::vector<std::wstring> scripts;
    Launched launched{.ExitCode = 0u};
    bool scriptTrusts = true;
    std::optional<PreparedTrust> prepared;
    Guid certificateId;
    ElevatedPowerShell::LauncherHook::ScopedOverride launcher{
        ElevatedPowerShell::Launcher(),
        [this](const std::wstring&, const std::wstring& arguments, std::chrono::nanoseconds) {
            std::lock_guard lock(mutex);
            scripts.push_back(ScriptOfArguments(arguments).value_or(L"(not an encoded command)"));
            // As the script does: the certificate goes into the store under the friendly name it gives it.
            if (scriptTrusts && launched.ExitCode == 0u && prepared)
                trusted.emplace_back(prepared->Thumbprint,
                                     LiteralAfter(scripts.back(), L"$c.FriendlyName=").value_or(L"(none)"));
            return launched;
        }};

    // The signer the platform lacks under Wine: a real identity certificate,
    // and the package plus a signature member.
    SetupFlow::IdentityParts parts{
        .Deployment = shelf,
        .HasIdentityPackage = [] { return true; },
        .OpenIdentityPackage =
            [] { return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(UnsignedPackage)); },
        .Sign =
            [this](const std::wstring& path, const std::wstring& marker) {
                // The certificate is a real one made for the marker, but the package gets fixed
                // bytes and not a true signature. This lets a test compare the installed file with
                // SignedPackage exactly.
                Certificate certificate = IdentityWithKey(marker);
                WriteFileBytes(path, SignedPackage);
                std::lock_guard lock(mutex);
                prepared = PreparedTrust{certificate.Thumbprint(), certificate.Der()};
                // The marker is eight characters of prefix followed by a GUID in compact form.
                // Reading the id back from it lets the tests check that the journal entry, the
                // script and the store all carry the same id.
                certificateId = *Guid::ParseCompact(marker.substr(8));
                return certificate;
            },
    };

    // The fast file search step, when one takes part.
    std::vector<std::wstring> stepAsked, stepRan;
    // What the step sees when it looks for the service. The default value means that no service is
    // there.
    IndexServiceState afterwards{};
    // Null until Step() is called. Enable passes the pointer on as it is, so a test without a step
    // takes the road where the certificate goes alone.
    std::unique_ptr<FastSearchStep> step;

    Road() {
        Tx::Use(true);
        // By now the dataDir member has set the variable, so refreshing here makes AppPaths pick
        // up the test's folder. Without it the paths of an earlier test could still be in use.
        Diagnostics::AppPaths::Refresh();
    }
    ~Road() { Diagnostics::AppPaths::Refresh(); }

    // Call this before Enable if the step is to take part. The step keeps pointers into this Road,
    // and a second call destroys the first step, so references to that one become invalid. Its
    // question is always answered with yes and its own run always succeeds; both only leave a
    // record.
    FastSearchStep& Step() {
        step = std::make_unique<FastSearchStep>(
            &journal, release.Payload.get(), install.Path(), Owner,
            [this](const std::wstring& fragment) {
                stepRan.push_back(fragment);
                return Threading::FromResult(TrustOutcome{.Ok = true});
            },
            [this] { return afterwards; },
            [this](const std::wstring& text) {
                stepAsked.push_back(text);
                return true;
            },
            [](const std::wstring&) {}, L"C:\\PF");
        // The reference stays valid as long as the Road lives and Step isn't called again.
        return *step;
    }

    // An empty result means there is nothing to tell the user: the identity was registered or
    // already stood. Any text is the note shown for what went wrong.
    std::optional<std::wstring> Enable() {
        page = &trustPage;
        return Await(SetupFlow::EnableIdentityAsync(journal, install.Path(), step.get(), parts));
    }
    std::vector<JournalEntry> Pending() { return journal.Pending(); }
    // Has three answers: no value when there is no settings file, otherwise the stored choice. A
    // missing value therefore shows that the road never got as far as writing the settings.
    std::optional<bool> OptedIn() {
        const auto text = Files::TryReadAll(data / L"settings.json");
        if (!text) return std::nullopt;
        return Settings::SettingsStore(data / L"settings.json").Load().NotificationsOptIn();
    }
};

// The same note covers two endings: the user declined on the page, and the script reported success
// but the store lacks the certificate.
const std::wstring NotInStore = L"The certificate wasn't added to the store";

}  // namespace

TEST(IdentityGlueTests, WithTheBuiltInStoreProbeTheRoadIsUnavailableAndLeavesNothing) {
    Road road;
    // The setup's own probe, whatever the test's says.
    const auto builtIn = IdentityCapability::StoreProbe().Override([] { return StoreProbeAnswer{}; });
    road.Step();
    EXPECT_EQ(road.Enable(), L"this Windows offers no route to the identity package");
    EXPECT_TRUE(road.Pending().empty());
    EXPECT_EQ(road.trustPage.shown, 0);
    EXPECT_TRUE(road.scripts.empty());
    EXPECT_TRUE(road.shelf->Registrations().empty());
    // The step was offered but neither flag is set: a road that stops before the trust page counts
    // neither as a refusal nor as a shared script.
    EXPECT_FALSE(road.step->Batched || road.step->DeclinedEarlier);
    EXPECT_FALSE(road.OptedIn().has_value());
    EXPECT_TRUE(FolderEntries(road.install.Path()).empty());
}

// Three things must hold together for the identity to be left alone: the package manager answers,
// the package's location is this folder, and the signed file is there. Each of the last three
// cases breaks just one of them, and the road then runs in full.
TEST(IdentityGlueTests, AnIdentityThatStandsForThisFolderIsLeftAsItIs) {
    const struct {
        const char* name;
        bool sameFolder, fileThere, findFails, done;
    } cases[] = {
        {"registered here, file there", true, true, false, true},
        {"registered elsewhere", false, true, false, false},
        {"signed file missing", true, false, false, false},
        {"the package manager cannot be asked", true, true, true, false},
    };
    for (const auto& c : cases) {
        Road road;
        // Written otherwise than the install folder, and still the same folder.
        const std::wstring location = c.sameFolder ? Strings::ToUpperInvariant(road.install.Path()) + L"\\"
                                                   : road.install / L"elsewhere";
        road.shelf = std::make_shared<PackageShelf>(std::vector<PackageShelf::Package>{
            {L"Morvik.Kestrin", L"CN=Morvik", L"Morvik.Kestrin_1.0.0.0_neutral__m1", location}});
        // parts was filled with the old shelf when the Road was built, so the new one has to be
        // handed over again.
        road.parts.Deployment = road.shelf;
        // A failing query counts as "not known to stand" and does not stop the road, so this case
        // also ends in a registration.
        if (c.findFails) road.shelf->FindError = ComError(static_cast<std::int32_t>(0x80040154), L"Class not registered");
        // The content is no package at all. The first case still counts as done, which shows that
        // the file's presence is enough here.
        if (c.fileThere) WriteFileBytes(road.install / L"Kestrin.Identity.msix", "signed before");
        const auto note = road.Enable();
        if (c.done) {
            EXPECT_EQ(note, std::nullopt) << c.name;
            EXPECT_TRUE(road.Pending().empty()) << c.name;
            EXPECT_EQ(road.trustPage.shown, 0) << c.name;
            // Registrations lists what this run registered. The package the shelf was seeded with
            // does not count, so empty means that nothing was registered again.
            EXPECT_TRUE(road.shelf->Registrations().empty()) << c.name;
            EXPECT_FALSE(road.OptedIn().has_value()) << c.name;
        } else {
            // Not done: the road runs to a registration.
            EXPECT_EQ(road.shelf->Registrations().size(), 1u) << c.name;
        }
    }
}

TEST(IdentityGlueTests, TheMachineStoreRoadTakesTheFastSearchServiceAlongAndRegistersThePackage) {
    Road road;
    FastSearchStep& step = road.Step();
    EXPECT_EQ(road.Enable(), std::nullopt);
    ASSERT_TRUE(road.prepared.has_value());

    // One page for both: the certificate, then the service's lines.
    EXPECT_EQ(road.trustPage.shown, 1);
    EXPECT_EQ(road.trustPage.content,
              L"If you confirm, only this certificate is added to the Trusted People store:\nSubject: CN=Morvik\n"
              L"Thumbprint: " + road.prepared->Thumbprint +
                  L"\nIts private key is deleted; nothing else can be signed with this certificate. Windows PowerShell "
                  L"will ask for the permission.\nKurulacak servis: KestrinIndex\nSHA-256: " +
                  Sha256::ToHex(Sha256::Of(road.release.Files.at(L"KestrinIndex.exe"))));
    // One elevated script for both: the batch of the certificate's fragment and the step's.
    ASSERT_EQ(road.scripts.size(), 1u);
    const std::wstring& batch = road.scripts[0];
    EXPECT_TRUE(batch.starts_with(L"$PSModuleAutoLoadingPreference='None'\n$trnCert = 0; $trnIndex = 0\n"
                                  L"$trnCert=1\ntry{do{\n"))
        << WideToUtf8(batch);
    EXPECT_TRUE(batch.ends_with(L"\n$trnCert=0\n}while($false)}catch{$trnCert=1}\n" + step.Fragment() +
                                L"\nexit ($trnCert -bor ($trnIndex -shl 4))"))
        << WideToUtf8(batch);
    EXPECT_TRUE(ImportsTheCertificate(batch, *road.prepared, road.certificateId));
    EXPECT_TRUE(step.Batched);
    EXPECT_EQ(step.BatchedOutcome, TrustOutcome{.Ok = true});
    EXPECT_FALSE(step.DeclinedEarlier);

    // Journal first: the service, the certificate and the package stay recorded.
    const std::vector<JournalEntry> pending = road.Pending();
    std::vector<std::wstring> kinds;
    for (const auto& entry : pending) kinds.push_back(std::wstring(entry.TypeName()));
    EXPECT_EQ(kinds, (std::vector<std::wstring>{L"CertificateTrusted", L"IndexServiceInstalled",
                                                L"PackageIdentityRegistered"}));
    const auto* certificate = pending[0].As<CertificateTrusted>();
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(certificate->Id, road.certificateId);
    EXPECT_EQ(certificate->StoreLocation, L"LocalMachine");
    EXPECT_EQ(certificate->Thumbprint, road.prepared->Thumbprint);
    EXPECT_FALSE(certificate->PendingVerification);

    // The signed package in the install folder, registered with the folder as its location.
    EXPECT_EQ(ReadFileBytes(road.install / L"Kestrin.Identity.msix"), SignedPackage);
    const auto registrations = road.shelf->Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    // A test folder's path needs no escapes in a file address: only its separators change.
    std::wstring folderUri = L"file:///" + road.install.Path() + L"/";
    std::replace(folderUri.begin(), folderUri.end(), L'\\', L'/');
    EXPECT_EQ(registrations[0].PackageUri, folderUri + L"Kestrin.Identity.msix");
    EXPECT_EQ(registrations[0].Settings.ExternalLocationUri, folderUri);
    EXPECT_EQ(road.OptedIn(), true);
    EXPECT_TRUE(FolderEntries(road.temp.Path()).empty());

    // The step then neither asks nor elevates: the service it sees decides.
    road.afterwards = IndexServiceState{true, L"C:\\PF\\Kestrin\\KestrinIndex.exe", true, step.ExpectedSha256(), Owner};
    EXPECT_EQ(Await(step.FinishAsync()), std::nullopt);
    EXPECT_TRUE(road.stepAsked.empty());
    EXPECT_TRUE(road.stepRan.empty());
}

// Each case stops the road at a different point: at the page, at the administrator prompt, in the
// script, at the look into the store, or at the end of the wait. None of them may reach the
// registration or the settings.
TEST(IdentityGlueTests, EveryWayTheTrustEndsShortLeavesItsNoteAndUndoesWhatCannotStand) {
    const std::wstring stillRunning = L"The administrator step didn't finish in 60 s";
    const struct {
        const char* name;
        int answer;
        Launched launched;
        bool scriptTrusts;
        std::wstring note;
        bool certificateKept;
        // Set only for the script that was still running. It may yet add the certificate, so the
        // journal entry must stay, marked as unverified, for a later undo. In the other cases the
        // entry is taken back.
        bool pendingVerification;
    } cases[] = {
        {"declined on the page", 2, {.ExitCode = 0u}, true, NotInStore, false, false},
        {"the administrator prompt cancelled", 100, {.Win32Error = 1223}, true, L"Admin permission wasn't given", false,
         false},
        {"the certificate check failed", 100, {.ExitCode = 3u}, true, L"The certificate check failed", false, false},
        {"done, but the store does not hold it", 100, {.ExitCode = 0u}, false, NotInStore, false, false},
        {"still running after the wait", 100, {}, true, stillRunning, true, true},
    };
    for (const auto& c : cases) {
        Road road;
        road.trustPage.answer = c.answer;
        road.launched = c.launched;
        road.scriptTrusts = c.scriptTrusts;
        FastSearchStep& step = road.Step();
        EXPECT_EQ(road.Enable(), c.note) << c.name;

        std::vector<JournalEntry> certificates;
        for (const auto& entry : road.Pending())
            if (entry.Is<CertificateTrusted>()) certificates.push_back(entry);
        // This has to be an ASSERT, because the next lines read the first element.
        ASSERT_EQ(certificates.size(), c.certificateKept ? 1u : 0u) << c.name;
        if (c.certificateKept) {
            EXPECT_EQ(certificates[0].As<CertificateTrusted>()->PendingVerification, c.pendingVerification) << c.name;
        }
        for (const auto& entry : road.Pending()) EXPECT_FALSE(entry.Is<PackageIdentityRegistered>()) << c.name;
        EXPECT_TRUE(road.shelf->Registrations().empty()) << c.name;
        EXPECT_FALSE(road.OptedIn().has_value()) << c.name;

        // The step learnt what happened and does not ask again.
        const bool declined = c.answer != 100;
        EXPECT_EQ(step.DeclinedEarlier, declined) << c.name;
        // In these cases the flags exclude each other. A refusal on the page means no script ran;
        // after consent the step counts as batched even if the script then failed.
        EXPECT_EQ(step.Batched, !declined) << c.name;
        // Nothing of the service is there afterwards: not added, unless the script may still be at work.
        EXPECT_EQ(Await(step.FinishAsync()),
                  c.pendingVerification ? FastSearchStep::HalfDone() : L"Fast file search was not added")
            << c.name;
        EXPECT_TRUE(road.stepAsked.empty()) << c.name;
        EXPECT_TRUE(road.stepRan.empty()) << c.name;
    }
}

TEST(IdentityGlueTests, AFailedRegistrationUndoesOnlyThePackageEntry) {
    Road road;
    road.shelf->AddAnswer =
        DeploymentOutcome{DeploymentResult{L"system text", static_cast<std::int32_t>(0x80073CFB)}, 0};
    EXPECT_EQ(road.Enable(),
              L"An old identity package is still there; remove it in History and add it again (HRESULT 0x80073CFB)");
    ASSERT_EQ(road.Pending().size(), 1u);
    EXPECT_TRUE(road.Pending()[0].Is<CertificateTrusted>());
    // Without a step the certificate goes alone, in the standalone import.
    ASSERT_EQ(road.scripts.size(), 1u);
    EXPECT_TRUE(road.scripts[0].starts_with(L"$PSModuleAutoLoadingPreference='None'\n$ErrorActionPreference='Stop'\n"))
        << WideToUtf8(road.scripts[0]);
    EXPECT_TRUE(road.scripts[0].ends_with(L"\ntry{$s.Add($c)}finally{$s.Close()}\nexit 0")) << WideToUtf8(road.scripts[0]);
    EXPECT_TRUE(ImportsTheCertificate(road.scripts[0], *road.prepared, road.certificateId));
    EXPECT_FALSE(road.OptedIn().has_value());
}

TEST(IdentityGlueTests, ASignedPackageOfATrustedCertificateIsOnlyRegistered) {
    Road road;
    // The signer is placed inside the signature member, so the road can read the certificate's
    // thumbprint from the existing file and doesn't need to sign anew.
    const Certificate signer = SelfSigned(L"CN=Morvik", true);
    WriteFileBytes(road.install / L"Kestrin.Identity.msix",
                   MakeZip({{"AppxManifest.xml", "<Package/>"},
                            {"AppxBlockMap.xml", "<BlockMap/>"},
                            {"AppxSignature.p7x", "PKCX" + SignedMessage(signer, {&signer})}}));
    std::vector<std::wstring> asked;
    // Returning 0 means a valid signature. The message in the package doesn't cover its content,
    // so the platform's own check can't be used here.
    const auto verifier = IdentityCapability::SignatureVerifier().Override([](const std::wstring&) { return 0; });
    const auto signerTrusted =
        IdentityCapability::SignerTrusted().Override([&](StoreLocation, const std::wstring& thumbprint) {
            asked.push_back(thumbprint);
            return true;
        });
    road.Step();
    EXPECT_EQ(road.Enable(), std::nullopt);
    // The store is asked exactly once, about the certificate found in the file. This is what
    // allows the road to skip signing, the page and the script.
    EXPECT_EQ(asked, std::vector<std::wstring>{signer.Thumbprint()});
    EXPECT_FALSE(road.prepared.has_value()) << "nothing signed again";
    EXPECT_EQ(road.trustPage.shown, 0);
    EXPECT_TRUE(road.scripts.empty());
    // No elevated script runs on this road, so the step has nothing to ride in and remains
    // unbatched.
    EXPECT_FALSE(road.step->Batched);
    // There is no certificate entry, because this run added none. An undo must not remove a
    // certificate that was trusted before.
    ASSERT_EQ(road.Pending().size(), 1u);
    EXPECT_TRUE(road.Pending()[0].Is<PackageIdentityRegistered>());
    EXPECT_EQ(road.shelf->Registrations().size(), 1u);
    EXPECT_EQ(road.OptedIn(), true);
}

TEST(IdentityGlueTests, ASettingsFileThatCannotBeWrittenAfterARegistrationIsANote) {
    {
        Road road;
        WriteFileBytes(road.data / L"settings.json", "{ not json");
        EXPECT_EQ(road.Enable(), L"settings.json could not be written: the existing settings file could not be read");
        // An unreadable settings file is left byte for byte as it was, so the user's content isn't
        // overwritten with defaults.
        EXPECT_EQ(ReadFileBytes(road.data / L"settings.json"), "{ not json");
        // The settings come after the registration, and their failure does not undo it. The user
        // gets a note, but the package stays registered.
        EXPECT_EQ(road.shelf->Registrations().size(), 1u);
    }
    {
        // A data folder below a file cannot be made.
        Road road;
        WriteFileBytes(road.data / L"file", "x");
        // "file" is an ordinary file, so the folder file\data below it can't be created. The
        // override hides the one in Road until the end of this block.
        const ScopedEnvironment blocked(L"QVRN_DATA_DIR", road.data / L"file\\data");
        // Needed because AppPaths was last refreshed with the working folder; without it the
        // settings would still be written there.
        Diagnostics::AppPaths::Refresh();
        const auto note = road.Enable();
        ASSERT_TRUE(note.has_value());
        // Only the start of the note is compared, since the reason after it comes from the failed
        // file operation. The next check makes sure that there is some reason.
        EXPECT_EQ(note->rfind(L"settings.json could not be written: ", 0), 0u) << WideToUtf8(*note);
        EXPECT_GT(note->size(), std::wstring(L"settings.json could not be written: ").size());
    }
}

TEST(IdentityGlueTests, TrustAndNoteHandsTheOutcomeToTheStepAndFaultsOnItsErrors) {
    Road road;
    const Certificate identity = IdentityWithKey(L"Kestrin signing");
    const PreparedTrust prepared{identity.Thumbprint(), identity.Der()};
    const Guid id = Guid::New();
    FastSearchStep& step = road.Step();
    road.launched = Launched{.ExitCode = 48u};
    EXPECT_EQ(Await(SetupFlow::TrustAndNote(id, prepared, &step)),
              TrustOutcome{.Error = L"The administrator step failed (code 48)"});
    EXPECT_EQ(step.BatchedOutcome, TrustOutcome{.Error = L"The administrator step failed (code 48)"});
    ASSERT_EQ(road.scripts.size(), 1u);
    EXPECT_NE(road.scripts[0].find(step.Fragment()), std::wstring::npos);

    // Without a step the certificate goes alone.
    road.launched = Launched{.ExitCode = 0u};
    EXPECT_EQ(Await(SetupFlow::TrustAndNote(id, prepared, nullptr)), TrustOutcome{.Ok = true});
    EXPECT_TRUE(road.scripts.back().ends_with(L"\nexit 0")) << WideToUtf8(road.scripts.back());
    EXPECT_EQ(road.scripts.back().find(L"$trnIndex"), std::wstring::npos) << WideToUtf8(road.scripts.back());
    EXPECT_TRUE(ImportsTheCertificate(road.scripts.back(), prepared, id));

    // A step whose fragment cannot be made faults the task; nothing is started.
    const std::size_t before = road.scripts.size();
    FastSearchStep broken(&road.journal, road.release.Payload.get(), road.install.Path(), L"not a user's SID",
                          [](const std::wstring&) { return Threading::Task<TrustOutcome>(); },
                          [] { return IndexServiceState{}; }, [](const std::wstring&) { return false; },
                          [](const std::wstring&) {});
    const auto faulted = SetupFlow::TrustAndNote(id, prepared, &broken);
    ASSERT_TRUE(faulted.WaitFor(std::chrono::seconds(30)));
    EXPECT_TRUE(faulted.IsFaulted());
    EXPECT_THROW(faulted.Get(), ArgumentError);
    EXPECT_EQ(road.scripts.size(), before);
    EXPECT_FALSE(broken.BatchedOutcome.has_value());
}
