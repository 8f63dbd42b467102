// One X.509 certificate held in memory: its context, and the few facts the
// identity road reads from it (DER bytes, SHA-1 thumbprint, subject, friendly
// name, whether a private key travels with it).
//
// Move-only; the context is released with the object, and with it any key
// attached to the context. A certificate is used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native/Identity/CryptoHandles.h"

namespace Veltrane::Native::Identity {

// Facts of any certificate context, also one the caller does not own.
std::wstring SubjectOf(PCCERT_CONTEXT certificate);
std::wstring IssuerOf(PCCERT_CONTEXT certificate);
// The SHA-1 digest of the DER bytes (20 bytes); none when it cannot be read.
std::optional<std::string> Sha1Of(PCCERT_CONTEXT certificate);
std::optional<std::wstring> FriendlyNameOf(PCCERT_CONTEXT certificate);

class Certificate {
public:
    // REQUIRES: a context (ArgumentNullError otherwise).
    explicit Certificate(UniqueCertContext context);
    // A certificate without key from its DER bytes; CryptographicError when
    // the bytes are not one.
    static Certificate FromDer(std::string_view der);

    PCCERT_CONTEXT Context() const noexcept { return context_.get(); }
    std::string Der() const;
    // The SHA-1 digest of the DER bytes: 20 bytes, and as 40 upper-case digits.
    std::string Sha1() const;
    std::wstring Thumbprint() const;
    // The subject as X.500 text ("CN=Morvik"); the issuer the same way.
    std::wstring Subject() const;
    std::wstring Issuer() const;
    std::optional<std::wstring> FriendlyName() const;
    void SetFriendlyName(std::wstring_view name);
    // A private key travels with the certificate: a key handle or key
    // context attached in memory, or a reference to a stored key.
    bool HasPrivateKey() const;

private:
    UniqueCertContext context_;
};

}  // namespace Veltrane::Native::Identity
