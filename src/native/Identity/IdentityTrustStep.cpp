#include "native/Identity/IdentityTrustStep.h"

#include <iterator>
#include <sstream>
#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Win32Error.h"
#include "core/Install/ElevatedCommands.h"
#include "core/Journal/CertificateMarker.h"
#include "core/Text/Tx.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/ElevatedPowerShell.h"
#include "native/Identity/IdentityCapability.h"
#include "native/Identity/IdentityCertificate.h"
#include "native/Identity/PackageSigner.h"

namespace Veltrane::Native::Identity {
namespace {

using Core::Install::ElevatedCommands;
using Core::Journal::CertificateMarker;
using Core::Notifications::PreparedTrust;
using Core::Notifications::TrustOutcome;
using Core::Text::Tx;
using Core::Threading::Task;

// A signed file that is not what was signed has no code of the platform's own: E_FAIL.
constexpr std::int32_t NotTheExpectedPackage = static_cast<std::int32_t>(0x80004005);

// Everything but the current user becomes LocalMachine, None included, so a caller has to rule
// None out first, as EntryOf does.
std::wstring LocationName(StoreLocation location) {
    return location == StoreLocation::CurrentUser ? L"CurrentUser" : L"LocalMachine";
}

// The page before an administrator prompt: Continue (the default) or Cancel.
Windowing::TaskDialogs::Page ContinueOrCancelPage(std::wstring title, std::wstring content) {
    Windowing::TaskDialogs::Page page;
    page.Title = std::move(title);
    page.MainInstruction = Tx::Get(L"nat.trust.main");
    page.Content = std::move(content);
    // The dialog answers with one of these ids. Callers compare it with ContinueButton alone, so
    // any other way of closing the page counts as a refusal.
    page.Buttons = {{IdentityTrustStep::ContinueButton, Tx::Get(L"nat.trust.continue")},
                    {IdentityTrustStep::CancelButton, Tx::Get(L"nat.trust.cancel")}};
    page.DefaultButton = IdentityTrustStep::ContinueButton;
    return page;
}

// Removes the work folder; what cannot be removed stays in the temporary folder.
void RemoveWorkFolder(const std::wstring& folder) noexcept {
    // This also runs while another exception is being handled. An error from the cleanup must not
    // take that one's place, so it is swallowed.
    try {
        Core::Files::DeleteTree(folder);
    } catch (...) {
    }
}

// Turns three expected kinds of exception into a failed outcome carrying their message. Anything
// else, such as running out of memory, passes through to the task that runs this.
TrustOutcome TrustInProcess(const std::wstring& storeName, const std::wstring& marker, const std::string& der) {
    try {
        // Rebuilt from the public DER, so no private key goes into the store. The marker is set
        // before Add so that the certificate already carries it when it is added.
        Certificate certificate = Certificate::FromDer(der);
        certificate.SetFriendlyName(marker);
        CertificateTrust::Add(StoreLocation::CurrentUser, storeName, certificate);
        return TrustOutcome{.Ok = true};
    } catch (const CryptographicError& error) {
        return TrustOutcome::Failure(error.Message());
    } catch (const Core::ArgumentError& error) {
        return TrustOutcome::Failure(error.Message());
    } catch (const Core::InvalidOperationError& error) {
        return TrustOutcome::Failure(error.Message());
    }
}

}  // namespace

// The function-local static is made on first use, so the order of static initialization does not
// matter. The returned reference is the shared hook itself: TempRoot() names it and a second pair
// of parentheses asks it for the folder.
IdentityTrustStep::TempRootHook& IdentityTrustStep::TempRoot() {
    static TempRootHook hook([] { return Core::Files::TempDirectory(); });
    return hook;
}

// Signing needs the key that Create attached, so the certificate object itself is passed on, not
// its DER. It is returned with the key still attached, and the caller decides how long that key
// lives.
Certificate IdentityTrustStep::SignWithThrowAwayCertificate(const std::wstring& packagePath, const std::wstring& marker) {
    Certificate certificate = IdentityCertificate::Create(marker);
    PackageSigner::Sign(packagePath, &certificate);
    return certificate;
}

Windowing::TaskDialogs::Page IdentityTrustStep::ElevationPage(std::wstring_view title, std::wstring_view text) {
    return ContinueOrCancelPage(std::wstring(title), std::wstring(text) + L"\n" + Tx::Get(L"nat.trust.elevationTail"));
}

bool IdentityTrustStep::ConfirmElevation(std::wstring_view title, std::wstring_view text, HWND owner,
                                         const std::function<void(const std::wstring&)>& log) noexcept {
    try {
        return Windowing::TaskDialogs::ShowAsync(owner, ElevationPage(title, text),
                                                 Windowing::TaskDialogs::NotShown::Raises)
                   .Get() == ContinueButton;
    } catch (...) {
        try {
            if (log) log(L"the confirmation page could not be shown: " + Core::DescribeCurrentException().Message);
        } catch (...) {
            // A log that cannot be written changes no answer.
        }
        return false;
    }
}

std::wstring IdentityTrustStep::ConfirmContent(std::wstring_view thumbprint,
                                               const std::optional<std::wstring>& extraLines) {
    std::wstring content = Tx::Get(L"nat.trust.intro") + L"\n" +
                           Tx::Format(L"nat.trust.subject", std::wstring(CertificateTrust::Subject)) + L"\n" +
                           Tx::Format(L"nat.trust.thumbprint", std::wstring(thumbprint)) + L"\n" +
                           Tx::Get(L"nat.trust.outro");
    // An empty string differs from no value here: it still adds a line break.
    if (extraLines) content += L"\n" + *extraLines;
    return content;
}

Task<bool> IdentityTrustStep::ConfirmAsync(const PreparedTrust& prepared, HWND owner,
                                           std::optional<std::wstring> extraLines) {
    try {
        // The user's own store needs no administrator, so there is nothing to confirm.
        if (ProbedLocation() == StoreLocation::CurrentUser) return Core::Threading::FromResult(true);
        Windowing::TaskDialogs::Page page =
            ContinueOrCancelPage(Tx::Get(L"nat.trust.title"), ConfirmContent(prepared.Thumbprint, extraLines));
        // The catch below covers only building and starting the page. What happens later reaches
        // this continuation, which calls Get only on a completed task and answers false otherwise.
        return Windowing::TaskDialogs::ShowAsync(owner, std::move(page)).Then([](const Task<std::int32_t>& shown) {
            return shown.IsCompleted() && shown.Get() == ContinueButton;
        });
    } catch (...) {
        // A page that cannot be shown is no confirmation.
        return Core::Threading::FromResult(false);
    }
}

Task<PreparedTrust> IdentityTrustStep::PrepareAsync(Core::Guid entryId, std::wstring installFolder,
                                                    PackageSource source, Signer sign) {
    // The arguments are captured by value because the task can run after the caller's own objects
    // are gone.
    return Core::Threading::StartTask(
        [entryId, installFolder = std::move(installFolder), source = std::move(source), sign = std::move(sign)] {
            return Prepare(entryId, installFolder, source, sign);
        });
}

PreparedTrust IdentityTrustStep::Prepare(const Core::Guid& entryId, const std::wstring& installFolder,
                                         const PackageSource& source, const Signer& sign) {
    // An empty source function and a source that returns no stream end in the same error.
    std::unique_ptr<std::istream> stream = source ? source() : nullptr;
    if (!stream) throw Core::InvalidOperationError(L"the embedded identity package is missing");
    // The whole package is kept in memory because it is needed twice: written out for signing,
    // then compared with the signed result.
    const std::string package{std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>()};
    if (stream->bad()) throw Core::IoError(L"the embedded identity package could not be read");
    stream.reset();

    // A new GUID for each run keeps parallel runs out of each other's folders.
    const std::wstring workFolder =
        Core::Paths::Combine(TempRoot()(), std::wstring(WorkFolderPrefix) + Core::Guid::New().ToCompact());
    // Creation fails if the folder already exists, so the cleanup can only delete a folder made
    // here. For the same reason this stands before the try block: when it fails, there is nothing
    // to remove.
    if (!::CreateDirectoryW(workFolder.c_str(), nullptr)) Core::ThrowLastError(L"create " + workFolder);
    try {
        const std::wstring signedPath = Core::Paths::Combine(workFolder, SignedPackageFile);
        Core::Files::ReplaceAtomically(signedPath, package);

        PreparedTrust prepared;
        {
            // The key is ephemeral: it goes with the certificate at the end of this block.
            const Certificate certificate = sign ? sign(signedPath, CertificateMarker::Of(entryId))
                                                 : SignWithThrowAwayCertificate(signedPath, CertificateMarker::Of(entryId));
            // Both values are taken inside the block because they are all that is kept of the
            // certificate once it is released.
            prepared.Thumbprint = certificate.Thumbprint();
            prepared.PublicDer = certificate.Der();
        }

        // The source stream is already used up and closed, so the comparison reads the bytes in
        // memory through a new one. The signer may be the caller's own, so its result is checked
        // whoever made it.
        std::istringstream original(package);
        if (!PackageSigner::MatchesEmbedded(signedPath, &original)) {
            Core::Files::DeleteIfExists(signedPath);
            throw CryptographicError(NotTheExpectedPackage, L"the signed package is not the expected package");
        }
        // The install folder is written only here, after signing and checking. A failure in an
        // earlier step therefore leaves the package that is already there in place.
        Core::Files::ReplaceAtomically(Core::Paths::Combine(installFolder, SignedPackageFile),
                                       Core::Files::ReadAll(signedPath));
        RemoveWorkFolder(workFolder);
        return prepared;
    } catch (...) {
        // The bare throw passes on the original exception with its type intact, so callers can
        // still tell a signing error from a file error.
        RemoveWorkFolder(workFolder);
        throw;
    }
}

StoreLocation IdentityTrustStep::ProbedLocation() {
    // StoreProbe() returns the hook, and the second pair of parentheses runs it.
    const StoreProbeAnswer probe = IdentityCapability::StoreProbe()();
    if (!probe.Available) return StoreLocation::None;
    // A probe marked unavailable has already given None, whatever location it names. Folding
    // unknown values into None as well leaves callers just three cases to handle.
    if (probe.Location != StoreLocation::CurrentUser && probe.Location != StoreLocation::LocalMachine)
        return StoreLocation::None;
    return probe.Location;
}

Task<TrustOutcome> IdentityTrustStep::TrustAsync(const Core::Guid& entryId, const PreparedTrust& prepared,
                                                 std::optional<std::wstring> serviceFragment) {
    return TrustIntoAsync(std::wstring(StoreName), entryId, prepared, std::move(serviceFragment));
}

Task<TrustOutcome> IdentityTrustStep::TrustIntoAsync(std::wstring storeName, const Core::Guid& entryId,
                                                     const PreparedTrust& prepared,
                                                     std::optional<std::wstring> serviceFragment) {
    // The marker must be made from the same id that StoreHas is later given, or the query will
    // look for a different one.
    const std::wstring marker = CertificateMarker::Of(entryId);
    switch (ProbedLocation()) {
        case StoreLocation::CurrentUser:
            // The DER is copied into the task because the prepared trust is only a reference here.
            // This branch starts no elevated script, so the service fragment is not used.
            return Core::Threading::StartTask([storeName = std::move(storeName), marker, der = prepared.PublicDer] {
                return TrustInProcess(storeName, marker, der);
            });
        case StoreLocation::LocalMachine: {
            std::wstring script;
            try {
                // With a service fragment, the import and the fragment become one batch and so one
                // elevated run instead of two. The try block covers only building the script, not
                // running it.
                script = serviceFragment
                             ? ElevatedCommands::Batch(ElevatedCommands::ImportFragment(prepared.PublicDer,
                                                                                        prepared.Thumbprint, marker,
                                                                                        storeName),
                                                       *serviceFragment)
                             : ElevatedCommands::Import(prepared.PublicDer, prepared.Thumbprint, marker, storeName);
            } catch (const Core::ArgumentError& error) {
                // A value the script refuses, or a script too long for one command line: never started, never cut.
                return Core::Threading::FromResult(
                    TrustOutcome::Failure(Tx::Format(L"nat.elev.startFailedEx", error.Message())));
            }
            return ElevatedPowerShell::RunAsync(std::move(script));
        }
        // Leaves the switch for the failure below, which reports that there is no store to add to.
        case StoreLocation::None:
            break;
    }
    return Core::Threading::FromResult(TrustOutcome::Failure(Tx::Get(L"nat.trust.noStore")));
}

bool IdentityTrustStep::StoreHas(const std::wstring& thumbprint, const Core::Guid& entryId) {
    const StoreLocation location = ProbedLocation();
    if (location == StoreLocation::None) return false;
    // The store name is fixed, so a certificate put into another store through TrustIntoAsync is
    // not looked for here.
    return IdentityCapability::StoreQuery()(location, std::wstring(StoreName), thumbprint,
                                            CertificateMarker::Of(entryId));
}

Core::Journal::JournalEntry IdentityTrustStep::EntryOf(const Core::Guid& entryId, const Core::DateTimeOffset& at,
                                                       const std::wstring& thumbprint) {
    const StoreLocation location = ProbedLocation();
    // Without this test LocationName would turn None into LocalMachine, and the journal would name
    // a store that was not used.
    if (location == StoreLocation::None) throw Core::InvalidOperationError(L"no trust store for the identity certificate");
    // Nothing here looks into the store: the thumbprint is taken as given and the entry is marked
    // as not pending, so the caller should have checked with StoreHas first. Designated
    // initializers must follow the order in which the members are declared.
    return Core::Journal::CertificateTrusted{.StoreLocation = LocationName(location),
                                             .StoreName = std::wstring(StoreName),
                                             .Subject = std::wstring(CertificateTrust::Subject),
                                             .Thumbprint = thumbprint,
                                             .PendingVerification = false,
                                             .Id = entryId,
                                             .At = at};
}

}  // namespace Veltrane::Native::Identity
