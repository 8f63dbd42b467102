/*
 * Decides whether the identity package can be registered at once, needs its certificate trusted
 * first, or is out of reach. Detect asks the store probe, then the signature verifier, then
 * whether the signer is trusted, and each step runs only if the one before it succeeded. The
 * signer comes from SignerThumbprintOf, which takes the signature member out of the package
 * archive and has SignerOfMessage decode it. The four hooks are function-local statics, created on
 * first use and shared by the whole process.
 */
#include "native/Identity/IdentityCapability.h"

#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/ZipReader.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/PackageSigner.h"

namespace Veltrane::Native::Identity {
namespace {

using Core::Notifications::IdentityRoute;

struct MessageTraits {
    using Type = HCRYPTMSG;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CryptMsgClose(h); }
};
using UniqueMessage = Core::UniqueResource<MessageTraits>;

constexpr DWORD Encodings = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The certificate that made the first signature of a PKCS #7 signed-data
// message, found in the message's own certificates by its issuer and serial.
std::optional<std::wstring> SignerOfMessage(std::string_view message) {
    UniqueMessage decoder(::CryptMsgOpenToDecode(Encodings, 0, 0, 0, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    // TRUE marks this as the last piece, since the whole message is passed at once. The size fits
    // a DWORD because SignerThumbprintOf caps it at 1,048,576 bytes.
    if (!::CryptMsgUpdate(decoder.get(), reinterpret_cast<const BYTE*>(message.data()),
                          static_cast<DWORD>(message.size()), TRUE))
        return std::nullopt;
    DWORD size = 0;
    if (!::CryptMsgGetParam(decoder.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) return std::nullopt;
    // Elements of 64 bits give the buffer the alignment that CERT_INFO needs. The size is rounded
    // up: 100 bytes give 100 / 8 + 1 = 13 elements, or 104 bytes.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    if (!::CryptMsgGetParam(decoder.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.data(), &size)) return std::nullopt;
    // The structure's own pointers lead back into the buffer, which must therefore outlive it.
    const auto* signer = reinterpret_cast<const CERT_INFO*>(buffer.data());

    // This store reads from the open message, so it is declared after the decoder and is closed
    // before it.
    const UniqueCertStore certificates(::CertOpenStore(CERT_STORE_PROV_MSG, Encodings, 0, 0, decoder.get()));
    if (!certificates) return std::nullopt;
    const UniqueCertContext signing(
        ::CertGetSubjectCertificateFromStore(certificates.get(), Encodings, const_cast<CERT_INFO*>(signer)));
    if (!signing || SubjectOf(signing.get()) != CertificateTrust::Subject) return std::nullopt;
    const auto digest = Sha1Of(signing.get());
    if (!digest) return std::nullopt;
    return Core::Hex::Encode(*digest);
}

}  // namespace

IdentityCapability::StoreProbeHook& IdentityCapability::StoreProbe() {
    static StoreProbeHook hook([] { return StoreProbeAnswer{}; });
    return hook;
}

IdentityCapability::SignatureVerifierHook& IdentityCapability::SignatureVerifier() {
    static SignatureVerifierHook hook([](const std::wstring& path) { return PackageSigner::Verify(path); });
    return hook;
}

IdentityCapability::SignerTrustedHook& IdentityCapability::SignerTrusted() {
    static SignerTrustedHook hook([](StoreLocation location, const std::wstring& thumbprint) {
        return CertificateTrust::QueryStore(location, CertificateTrust::TrustedPeople, thumbprint, std::nullopt);
    });
    return hook;
}

IdentityCapability::StoreQueryHook& IdentityCapability::StoreQuery() {
    static StoreQueryHook hook([](StoreLocation location, const std::wstring& storeName, const std::wstring& thumbprint,
                                  const std::optional<std::wstring>& marker) {
        return CertificateTrust::QueryStore(location, storeName, thumbprint, marker);
    });
    return hook;
}

IdentityRoute IdentityCapability::Detect(std::wstring_view installFolder, bool canTrust) {
    const StoreProbeAnswer store = StoreProbe()();
    // Stops before the package is touched; even with canTrust set the answer is None.
    if (!store.Available) return IdentityRoute::None;
    const std::wstring package = Core::Paths::Combine(installFolder, SignedPackageFile);
    // The verifier must answer 0 before the signer is read, because SignerThumbprintOf only names
    // the signer and does not check the signature.
    if (Core::Files::FileExists(package) && SignatureVerifier()(package) == 0) {
        if (const auto thumbprint = SignerThumbprintOf(package); thumbprint && SignerTrusted()(store.Location, *thumbprint))
            return IdentityRoute::Register;
    }
    // Reached when the package is missing, does not verify, has no signer of ours or has one that
    // is not trusted.
    return canTrust ? IdentityRoute::TrustThenRegister : IdentityRoute::None;
}

std::optional<std::wstring> IdentityCapability::SignerThumbprintOf(std::wstring_view packagePath) {
    try {
        const std::string archiveBytes = Core::Files::ReadAll(packagePath);
        const Core::ZipReader archive(archiveBytes);
        const Core::ZipEntry* member = nullptr;
        for (const auto& entry : archive.Entries())
            if (entry.Name == SignatureMember) {
                // The first member of that name wins; a later duplicate is ignored.
                member = &entry;
                break;
            }
        // Five bytes are the four of the magic and at least one of message. Both limits are
        // inclusive, and the declared size is tested before anything is unpacked.
        if (!member || member->UncompressedSize < 5 || member->UncompressedSize > MaxSignatureBytes) return std::nullopt;
        const std::string signature = archive.ReadAll(*member, MaxSignatureBytes);
        if (!signature.starts_with(SignatureMagic)) return std::nullopt;
        // Decoding starts behind the magic, at offset 4, because the prefix is not part of the
        // PKCS #7 message.
        return SignerOfMessage(std::string_view(signature).substr(SignatureMagic.size()));
    } catch (const Core::IoError&) {
        // An unreadable or damaged package counts as one without a signer, so Detect can still
        // offer TrustThenRegister. Exceptions of kinds not listed here pass on to the caller.
        return std::nullopt;
    } catch (const Core::AccessDeniedError&) {
        return std::nullopt;
    } catch (const Core::InvalidDataError&) {
        return std::nullopt;
    } catch (const CryptographicError&) {
        return std::nullopt;
    }
}

}  // namespace Veltrane::Native::Identity
