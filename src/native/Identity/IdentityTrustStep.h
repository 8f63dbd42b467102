// The steps that turn the embedded unsigned identity package into a signed
// one whose certificate Windows trusts, and the two confirmation pages that
// come before an administrator prompt.
//
// ConfirmElevation is the generic page shown before a stand-alone elevated
// script (the fast file search step uses it): "Windows will now ask for
// administrator permission", the caller's text and a line that Windows
// PowerShell will ask, with Continue (100, the default) and Cancel (2). It
// blocks its caller until the page is answered; the page runs on its own
// dialog thread. It never raises: a page that cannot be shown counts as a
// refusal, and the log it is given (if any) says why.
//
// The rest is the identity road, which this setup never starts: Prepare
// signs a copy of the package with a throw-away certificate in a work folder
// of its own and places it in the install folder; ConfirmAsync asks before a
// machine-wide store changes; TrustAsync adds the certificate to the probed
// Trusted People store (in process for the current user, through the
// elevated script for the local machine); StoreHas and EntryOf check the
// store afterwards and make the journal entry. All of them follow the store
// probe of IdentityCapability, whose built-in answer is that there is no
// store: then TrustAsync answers "nat.trust.noStore", StoreHas false, EntryOf
// refuses, and ConfirmAsync shows its page.
//
// Static; any thread. PrepareAsync and the in-process trust run on the
// thread pool, the elevated script on "Kestrin.Elevate", the pages on
// "Kestrin.TaskDialog".
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Guid.h"
#include "core/Common/ReplaceableHook.h"
#include "core/Journal/JournalEntry.h"
#include "core/Notifications/PreparedTrust.h"
#include "core/Notifications/TrustOutcome.h"
#include "core/Threading/Task.h"
#include "native/Identity/Certificate.h"
#include "native/Identity/CertificateTrust.h"
#include "native/Windowing/TaskDialogs.h"

namespace Veltrane::Native::Identity {

class IdentityTrustStep {
public:
    static constexpr std::int32_t ContinueButton = 100;
    static constexpr std::int32_t CancelButton = 2;
    static constexpr std::wstring_view SignedPackageFile = L"Kestrin.Identity.msix";
    // The work folder is this and a new GUID's 32 hexadecimal digits, under TempRoot.
    static constexpr std::wstring_view WorkFolderPrefix = L"kestrin-sign-";
    static constexpr std::wstring_view StoreName = CertificateTrust::TrustedPeople;

    // The folder the signing step works in. Default: the user's temporary folder.
    using TempRootHook = Core::ReplaceableHook<std::wstring()>;
    static TempRootHook& TempRoot();

    // Opens the unsigned package: a readable stream, or none.
    using PackageSource = std::function<std::unique_ptr<std::istream>()>;
    // Makes a throw-away certificate named with the marker, signs the
    // package file in place with it and hands the certificate back.
    using Signer = std::function<Certificate(const std::wstring& packagePath, const std::wstring& marker)>;
    // The setup's signer: IdentityCertificate::Create, then PackageSigner::Sign.
    static Certificate SignWithThrowAwayCertificate(const std::wstring& packagePath, const std::wstring& marker);

    // True only when the user chose Continue.
    static bool ConfirmElevation(std::wstring_view title, std::wstring_view text, HWND owner = nullptr,
                                 const std::function<void(const std::wstring&)>& log = {}) noexcept;
    // The page ConfirmElevation shows.
    static Windowing::TaskDialogs::Page ElevationPage(std::wstring_view title, std::wstring_view text);

    // True at once, without a page, when the probed store is the current
    // user's; otherwise the page before the machine-wide store changes, true
    // only when it closed with Continue. The task never fails.
    static Core::Threading::Task<bool> ConfirmAsync(const Core::Notifications::PreparedTrust& prepared,
                                                    HWND owner = nullptr,
                                                    std::optional<std::wstring> extraLines = std::nullopt);
    // ConfirmAsync's body: what is added, the certificate's subject and
    // thumbprint, that its key is gone, then the extra lines.
    static std::wstring ConfirmContent(std::wstring_view thumbprint, const std::optional<std::wstring>& extraLines);

    // Prepare on the thread pool.
    static Core::Threading::Task<Core::Notifications::PreparedTrust> PrepareAsync(Core::Guid entryId,
                                                                                  std::wstring installFolder,
                                                                                  PackageSource source,
                                                                                  Signer sign = {});
    // Signs a copy of the package in a new work folder under TempRoot with a
    // certificate named with the entry's marker, checks that it is the
    // package plus its signature and puts it into the install folder as
    // SignedPackageFile (replacing an older one). The work folder is removed
    // in every case. InvalidOperationError "the embedded identity package is
    // missing" without a stream; CryptographicError "the signed package is
    // not the expected package" (the signed file deleted, the install folder
    // untouched); whatever signing raises. Without a signer the setup's own.
    static Core::Notifications::PreparedTrust Prepare(const Core::Guid& entryId, const std::wstring& installFolder,
                                                      const PackageSource& source, const Signer& sign = {});

    // Adds the certificate, named with the entry's marker, to the probed
    // Trusted People store: for the current user in process; for the local
    // machine through the elevated import script, or the batch of its
    // fragment and the service fragment when one is given. Expected failures
    // are outcomes (a script too long for one command line too).
    static Core::Threading::Task<Core::Notifications::TrustOutcome> TrustAsync(
        const Core::Guid& entryId, const Core::Notifications::PreparedTrust& prepared,
        std::optional<std::wstring> serviceFragment = std::nullopt);
    // The same into another store name (tests use one of their own).
    static Core::Threading::Task<Core::Notifications::TrustOutcome> TrustIntoAsync(
        std::wstring storeName, const Core::Guid& entryId, const Core::Notifications::PreparedTrust& prepared,
        std::optional<std::wstring> serviceFragment = std::nullopt);

    // The probed store holds a certificate of ours with the thumbprint and
    // the entry's marker; false without a store.
    static bool StoreHas(const std::wstring& thumbprint, const Core::Guid& entryId);
    // The "certificateTrusted" entry of the trust in the probed store.
    // InvalidOperationError "no trust store for the identity certificate" without one.
    static Core::Journal::JournalEntry EntryOf(const Core::Guid& entryId, const Core::DateTimeOffset& at,
                                               const std::wstring& thumbprint);

    // The probed store's location: None when the probe finds no store or
    // names a location other than the two.
    static StoreLocation ProbedLocation();
};

}  // namespace Veltrane::Native::Identity
