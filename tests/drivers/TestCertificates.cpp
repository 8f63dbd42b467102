/*
 * Makes certificates, signed messages and certificate stores for tests through the Windows crypto
 * API. SelfSigned builds a certificate on a fresh RSA key, IdentityWithKey lets
 * IdentityCertificate create one and supplies the step that attaches the key, and SignedMessage
 * signs content with such a certificate. TestCertificateStore is a system store under a random
 * name: Put creates it on demand and the destructor deletes its registry key. Fail turns a failed
 * call into an exception carrying the last error code.
 */
#include "drivers/TestCertificates.h"

#include <algorithm>
#include <stdexcept>

#include "core/Common/Guid.h"
#include "core/Common/Hex.h"
#include "core/Common/Utf.h"

namespace Veltrane::Tests {

using namespace Veltrane::Native::Identity;

namespace {

// Call it directly after the failed function, before another API call can replace the last error.
[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(::GetLastError()));
}

// System stores live under this registry path, which lets Exists and the destructor work on a
// store without opening it.
std::wstring RegistryKeyOf(StoreLocation location, const std::wstring& name, HKEY& root) {
    root = location == StoreLocation::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    return L"Software\\Microsoft\\SystemCertificates\\" + name;
}

}  // namespace

// With keepKey the key container stays, because the certificate refers to it by name; without it
// the container is deleted and a certificate with no key is returned.
Certificate SelfSigned(std::wstring_view subject, bool keepKey) {
    const std::wstring text(subject);
    DWORD size = 0;
    // The first call only asks for the size, the second fills the buffer.
    if (!::CertStrToNameW(X509_ASN_ENCODING, text.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr))
        Fail("CertStrToNameW");
    std::vector<BYTE> name(size);
    if (!::CertStrToNameW(X509_ASN_ENCODING, text.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &size, nullptr))
        Fail("CertStrToNameW");
    // The blob only points into name, which must live until the certificate is made.
    CERT_NAME_BLOB blob{size, name.data()};
    // A key container of its own, so certificates made at once never share a key.
    std::wstring container = L"KestrinTests-" + Core::RandomHex32();
    // Names the container instead of holding a handle, so the key can still be found after the
    // context is released.
    CRYPT_KEY_PROV_INFO provider{};
    provider.pwszContainerName = container.data();
    provider.dwProvType = PROV_RSA_AES;
    provider.dwFlags = 0;
    provider.dwKeySpec = AT_SIGNATURE;
    HCRYPTPROV context = 0;
    if (!::CryptAcquireContextW(&context, container.c_str(), nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET))
        Fail("CryptAcquireContextW");
    HCRYPTKEY key = 0;
    // The upper 16 bits of the flags carry the key length in bits: 2048 << 16 is 0x08000000.
    if (!::CryptGenKey(context, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key)) Fail("CryptGenKey");
    ::CryptDestroyKey(key);
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_RSA_SHA256RSA), {0, nullptr}};
    PCCERT_CONTEXT made = ::CertCreateSelfSignCertificate(context, &blob, 0, &provider, &algorithm, nullptr, nullptr,
                                                          nullptr);
    ::CryptReleaseContext(context, 0);
    if (!made) Fail("CertCreateSelfSignCertificate");
    UniqueCertContext owned(made);
    if (keepKey) return Certificate(std::move(owned));
    // The DER bytes hold no key reference, so the rebuilt certificate does not point to the
    // container deleted next.
    Certificate bare = Certificate::FromDer(Certificate(std::move(owned)).Der());
    // The key is not needed any more: its container goes.
    HCRYPTPROV deleted = 0;
    ::CryptAcquireContextW(&deleted, container.c_str(), nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    return bare;
}

void AttachKeyContext(Certificate& certificate, UniqueNCrypt& key) {
    CERT_KEY_CONTEXT context{};
    context.cbSize = sizeof context;
    context.hNCryptKey = key.get();
    context.dwKeySpec = CERT_NCRYPT_KEY_SPEC;
    if (!::CertSetCertificateContextProperty(certificate.Context(), CERT_KEY_CONTEXT_PROP_ID, 0x40000000, &context))
        Fail("CertSetCertificateContextProperty");
    // From here the certificate context owns the handle and frees it. If setting the property
    // fails, the exception comes first and the caller's key keeps ownership.
    key.release();
}

Certificate IdentityWithKey(std::wstring_view friendlyName) {
    return IdentityCertificate::Create(friendlyName, &AttachKeyContext);
}

// Nothing is created yet; the random name keeps the stores of tests running at once apart.
TestCertificateStore::TestCertificateStore(StoreLocation location)
    : location_(location), name_(L"KestrinTests-" + Core::RandomHex32().substr(0, 12)) {}

// Results are ignored, as a store that was never filled has no key to delete.
TestCertificateStore::~TestCertificateStore() {
    HKEY root;
    const std::wstring key = RegistryKeyOf(location_, name_, root);
    ::RegDeleteTreeW(root, key.c_str());
    ::RegDeleteKeyW(root, key.c_str());
}

void TestCertificateStore::Put(const Certificate& certificate, std::wstring_view friendlyName) const {
    const DWORD flag =
        location_ == StoreLocation::LocalMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    // Without the open-existing flag this creates a missing store.
    UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flag, name_.c_str()));
    if (!store) Fail("CertOpenStore");
    // Receives the store's own copy, so the friendly name set below goes to the stored certificate
    // and the caller's stays as it was.
    PCCERT_CONTEXT added = nullptr;
    if (!::CertAddCertificateContextToStore(store.get(), certificate.Context(), CERT_STORE_ADD_REPLACE_EXISTING, &added))
        Fail("CertAddCertificateContextToStore");
    UniqueCertContext owned(added);
    if (!friendlyName.empty()) {
        std::wstring text(friendlyName);
        // The size is in bytes and includes the terminating null: "Test" gives (4 + 1) * 2 = 10.
        CRYPT_DATA_BLOB blob{static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), reinterpret_cast<BYTE*>(text.data())};
        if (!::CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob))
            Fail("CertSetCertificateContextProperty");
    }
    ::CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
}

std::vector<std::wstring> TestCertificateStore::Thumbprints() const {
    std::vector<std::wstring> thumbprints;
    if (!Exists()) return thumbprints;
    const DWORD flag =
        location_ == StoreLocation::LocalMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                          flag | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
                                          name_.c_str()));
    if (!store) return thumbprints;
    // Each call frees the context passed to it, so the loop releases nothing; leaving it early
    // would require freeing c.
    for (PCCERT_CONTEXT c = ::CertEnumCertificatesInStore(store.get(), nullptr); c;
         c = ::CertEnumCertificatesInStore(store.get(), c))
        if (const auto digest = Sha1Of(c)) thumbprints.push_back(Core::Hex::Encode(*digest));
    // Sorted so that a comparison does not depend on the store's order.
    std::sort(thumbprints.begin(), thumbprints.end());
    return thumbprints;
}

// Tests for the registry key alone, so a store without certificates also counts.
bool TestCertificateStore::Exists() const {
    HKEY root;
    const std::wstring key = RegistryKeyOf(location_, name_, root);
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    ::RegCloseKey(opened);
    return true;
}

// The signer needs a reachable private key. Its own certificate travels in the message only if it
// is also listed in included.
std::string SignedMessage(const Certificate& signer, const std::vector<const Certificate*>& included,
                          std::string_view content) {
    std::vector<PCCERT_CONTEXT> certificates;
    for (const Certificate* certificate : included) certificates.push_back(certificate->Context());
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = signer.Context();
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
    para.cMsgCert = static_cast<DWORD>(certificates.size());
    para.rgpMsgCert = certificates.data();
    const BYTE* data[] = {reinterpret_cast<const BYTE*>(content.data())};
    DWORD sizes[] = {static_cast<DWORD>(content.size())};
    DWORD size = 0;
    // FALSE asks for a message that contains the content, not a detached signature. This first
    // call gets the size.
    if (!::CryptSignMessage(&para, FALSE, 1, data, sizes, nullptr, &size)) Fail("CryptSignMessage");
    std::string message(size, '\0');
    if (!::CryptSignMessage(&para, FALSE, 1, data, sizes, reinterpret_cast<BYTE*>(message.data()), &size))
        Fail("CryptSignMessage");
    // The first size may be larger than needed; the second call reports the bytes really written.
    message.resize(size);
    return message;
}

}  // namespace Veltrane::Tests
