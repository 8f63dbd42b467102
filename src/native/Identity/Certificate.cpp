/*
 * Reads facts from certificate contexts through CryptoAPI and wraps one owned context in an
 * object. The free functions work on a borrowed context, and the methods pass them the owned one.
 * The constructor refuses a null context, so the methods use it without testing. An unreadable
 * digest is an empty result from the free function but an exception from the method.
 */
#include "native/Identity/Certificate.h"

#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "native/Identity/CryptographicError.h"

namespace Veltrane::Native::Identity {
namespace {

// A null buffer asks only for the size, so the property is tested without copying its value.
bool HasProperty(PCCERT_CONTEXT context, DWORD property) {
    DWORD size = 0;
    return ::CertGetCertificateContextProperty(context, property, nullptr, &size) != FALSE;
}

std::wstring NameText(const CERT_NAME_BLOB& name) {
    auto* blob = const_cast<CERT_NAME_BLOB*>(&name);
    // The first call returns the length in characters with the ending null: "CN=Morvik" gives 10,
    // and the loop below trims the text to 9.
    const DWORD length = ::CertNameToStrW(X509_ASN_ENCODING, blob, CERT_X500_NAME_STR, nullptr, 0);
    std::wstring text(length, L'\0');
    ::CertNameToStrW(X509_ASN_ENCODING, blob, CERT_X500_NAME_STR, text.data(), length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

}  // namespace

std::wstring SubjectOf(PCCERT_CONTEXT certificate) { return NameText(certificate->pCertInfo->Subject); }

std::wstring IssuerOf(PCCERT_CONTEXT certificate) { return NameText(certificate->pCertInfo->Issuer); }

std::optional<std::string> Sha1Of(PCCERT_CONTEXT certificate) {
    std::string digest(20, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    DWORD size = 20;
    if (!::CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, digest.data(), &size))
        return std::nullopt;
    digest.resize(size);
    return digest;
}

std::optional<std::wstring> FriendlyNameOf(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    if (!::CertGetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size))
        return std::nullopt;
    // The size is in bytes: a four-letter name with its null takes 10, giving 5 + 1 elements. The
    // extra zero keeps the text terminated whatever was stored.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (!::CertGetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, text.data(), &size))
        return std::nullopt;
    return std::wstring(text.data());
}

Certificate::Certificate(UniqueCertContext context) : context_(std::move(context)) {
    if (!context_) throw Core::ArgumentNullError(L"context");
}

Certificate Certificate::FromDer(std::string_view der) {
    // Windows copies the bytes into the context, so the caller's buffer need not outlive this
    // call.
    UniqueCertContext context(::CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!context) ThrowCrypto(LastErrorCode(), L"read a certificate");
    return Certificate(std::move(context));
}

std::string Certificate::Der() const {
    // The length is passed explicitly because DER can contain zero bytes.
    return std::string(reinterpret_cast<const char*>(context_.get()->pbCertEncoded), context_.get()->cbCertEncoded);
}

std::string Certificate::Sha1() const {
    auto digest = Sha1Of(context_.get());
    if (!digest) ThrowCrypto(LastErrorCode(), L"certificate thumbprint");
    return *digest;
}

std::wstring Certificate::Thumbprint() const { return Core::Hex::Encode(Sha1()); }

std::wstring Certificate::Subject() const { return SubjectOf(context_.get()); }

std::wstring Certificate::Issuer() const { return IssuerOf(context_.get()); }

std::optional<std::wstring> Certificate::FriendlyName() const { return FriendlyNameOf(context_.get()); }

void Certificate::SetFriendlyName(std::wstring_view name) {
    std::wstring text(name);
    // The blob counts bytes and includes the ending null, so four letters give (4 + 1) * 2 = 10.
    // The local copy supplies that null, which a view need not have.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)),
                         reinterpret_cast<BYTE*>(text.data())};
    if (!::CertSetCertificateContextProperty(context_.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &blob))
        ThrowCrypto(LastErrorCode(), L"certificate friendly name");
}

bool Certificate::HasPrivateKey() const {
    // Any one of the three is enough. No key is opened, so a reference counts even if the stored
    // key is gone.
    return HasProperty(context_.get(), CERT_NCRYPT_KEY_HANDLE_PROP_ID) ||
           HasProperty(context_.get(), CERT_KEY_CONTEXT_PROP_ID) ||
           HasProperty(context_.get(), CERT_KEY_PROV_INFO_PROP_ID);
}

}  // namespace Veltrane::Native::Identity
