// Certificates and certificate stores of one test: self-signed certificates
// with any subject (keys in throw-away containers of the platform's default
// provider), a store name of the test's own in either location, removed with
// its registry key at the end, and signed messages made with such a
// certificate, as a package signature holds them.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <string_view>
#include <vector>

#include "native/Identity/Certificate.h"
#include "native/Identity/CertificateTrust.h"
#include "native/Identity/IdentityCertificate.h"

namespace Veltrane::Tests {

// A self-signed certificate with the subject; with `keepKey` its key stays
// referenced from the certificate (so it can sign), else it carries none.
Native::Identity::Certificate SelfSigned(std::wstring_view subject, bool keepKey = false);

// The identity certificate with its key attached as a key context, which
// Wine accepts where it refuses the platform's own key-handle attachment.
Native::Identity::Certificate IdentityWithKey(std::wstring_view friendlyName);
// The key attachment that IdentityWithKey uses.
void AttachKeyContext(Native::Identity::Certificate& certificate, Native::Identity::UniqueNCrypt& key);

// "KestrinTests-<12 hex digits>" in one location; deleted with everything in it at the end.
class TestCertificateStore {
public:
    explicit TestCertificateStore(Native::Identity::StoreLocation location =
                                      Native::Identity::StoreLocation::CurrentUser);
    ~TestCertificateStore();
    TestCertificateStore(const TestCertificateStore&) = delete;
    TestCertificateStore& operator=(const TestCertificateStore&) = delete;

    const std::wstring& Name() const noexcept { return name_; }
    Native::Identity::StoreLocation Location() const noexcept { return location_; }
    // Adds directly (also for the local machine, which the product never changes itself).
    void Put(const Native::Identity::Certificate& certificate, std::wstring_view friendlyName = {}) const;
    // The thumbprints of the certificates in the store, sorted; empty for a missing store.
    std::vector<std::wstring> Thumbprints() const;
    // The store's registry key exists (the platform keeps system stores there).
    bool Exists() const;

private:
    Native::Identity::StoreLocation location_;
    std::wstring name_;
};

// A PKCS #7 signed-data message over `content`, signed by `signer` (which
// must carry its key), holding the certificates in the given order.
std::string SignedMessage(const Native::Identity::Certificate& signer,
                          const std::vector<const Native::Identity::Certificate*>& included,
                          std::string_view content = "package digest");

}  // namespace Veltrane::Tests
