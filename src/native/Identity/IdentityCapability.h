// Which identity route this Windows offers, the signer of a signed package,
// and the process-wide replaceable hooks through which the identity road
// reaches the trust store.
//
// The built-in store probe answers that no store is available, so Detect
// answers None and nothing on the road that needs a store goes further; the
// setup never replaces it. Tests and other hosts replace a hook for a scope
// (ReplaceableHook::Override), and the default comes back when it ends.
// Static; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Common/ReplaceableHook.h"
#include "core/Notifications/IdentityRoute.h"
#include "native/Identity/CertificateTrust.h"

namespace Veltrane::Native::Identity {

struct StoreProbeAnswer {
    bool Available = false;
    StoreLocation Location = StoreLocation::None;
    bool operator==(const StoreProbeAnswer&) const = default;
};

class IdentityCapability {
public:
    static constexpr std::wstring_view SignedPackageFile = L"Kestrin.Identity.msix";
    static constexpr std::wstring_view SignatureMember = L"AppxSignature.p7x";
    // The first bytes of a package signature: "PKCX".
    static constexpr std::string_view SignatureMagic = "PKCX";
    static constexpr std::uint64_t MaxSignatureBytes = 1'048'576;

    using StoreProbeHook = Core::ReplaceableHook<StoreProbeAnswer()>;
    using SignatureVerifierHook = Core::ReplaceableHook<std::int32_t(const std::wstring& packagePath)>;
    using SignerTrustedHook = Core::ReplaceableHook<bool(StoreLocation location, const std::wstring& thumbprint)>;
    using StoreQueryHook =
        Core::ReplaceableHook<bool(StoreLocation location, const std::wstring& storeName,
                                   const std::wstring& thumbprint, const std::optional<std::wstring>& marker)>;

    // Whether a trust store is available, and its location. Default: none, location 0.
    static StoreProbeHook& StoreProbe();
    // The trust verification result of a package (0 = valid). Default: PackageSigner::Verify.
    static SignatureVerifierHook& SignatureVerifier();
    // Whether the store of that location holds the certificate. Default:
    // CertificateTrust::QueryStore of "TrustedPeople", no marker.
    static SignerTrustedHook& SignerTrusted();
    // Whether a store holds the certificate of ours. Default: CertificateTrust::QueryStore.
    static StoreQueryHook& StoreQuery();

    // Register when the install folder holds a signed package whose
    // signature verifies and whose signer the probed store trusts; otherwise
    // TrustThenRegister when trusting is possible, else None. None whenever
    // the probe finds no store.
    static Core::Notifications::IdentityRoute Detect(std::wstring_view installFolder, bool canTrust);
    // The thumbprint of the certificate that signed the package, when its
    // subject is exactly "CN=Morvik"; none for anything else, also for a
    // package that cannot be read.
    static std::optional<std::wstring> SignerThumbprintOf(std::wstring_view packagePath);
};

}  // namespace Veltrane::Native::Identity
