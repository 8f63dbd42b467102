/*
 * Adds, finds and removes certificates in the Windows system stores. The public queries and
 * removals each choose a match rule and hand it to a shared walk over the store, one that only
 * reads and one that deletes. Changes to LocalMachine are refused before a store is opened, while
 * queries may read it. A store that does not exist counts as holding no match. Additions and
 * removals that changed something end with a commit.
 */
#include "native/Identity/CertificateTrust.h"

#include <functional>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Strings.h"
#include "native/Identity/CryptographicError.h"

namespace Veltrane::Native::Identity {
namespace {

using Match = std::function<bool(PCCERT_CONTEXT)>;

// An unknown location throws, so no store is opened with a flag that names no location.
DWORD LocationFlag(StoreLocation location) {
    switch (location) {
        case StoreLocation::CurrentUser: return CERT_SYSTEM_STORE_CURRENT_USER;
        case StoreLocation::LocalMachine: return CERT_SYSTEM_STORE_LOCAL_MACHINE;
        default: throw Core::ArgumentError(L"location");
    }
}

// The store, or none when it does not exist.
UniqueCertStore TryOpen(StoreLocation location, std::wstring_view storeName, DWORD flags) {
    // CertOpenStore needs null-terminated text, which a view does not promise.
    const std::wstring name(storeName);
    UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, LocationFlag(location) | flags, name.c_str()));
    if (store) return store;
    const std::int32_t code = LastErrorCode();
    // The code is compared in HRESULT form: error 2 becomes 0x80070002. Other failures, such as
    // denied access, throw, so they are not mistaken for an absent store.
    if (code == static_cast<std::int32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))) return UniqueCertStore();
    ThrowCrypto(code, L"open the certificate store " + name);
}

void Commit(const UniqueCertStore& store, std::wstring_view storeName) {
    // Only an explicit commit reliably makes the change last.
    if (!::CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr))
        ThrowCrypto(LastErrorCode(), L"save the certificate store " + std::wstring(storeName));
}

bool Holds(StoreLocation location, std::wstring_view storeName, const Match& match) {
    const UniqueCertStore store =
        TryOpen(location, storeName, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG);
    if (!store) return false;
    // The loop runs on after a match because the next enumeration call is what releases the
    // current context; an early exit would have to free it itself.
    bool found = false;
    // Every certificate is looked at; the enumeration releases each one it passes.
    for (PCCERT_CONTEXT c = ::CertEnumCertificatesInStore(store.get(), nullptr); c;
         c = ::CertEnumCertificatesInStore(store.get(), c))
        if (match(c)) found = true;
    return found;
}

int RemoveMatching(StoreLocation location, std::wstring_view storeName, const Match& match) {
    if (location == StoreLocation::LocalMachine)
        throw Core::InvalidOperationError(L"only an elevated System32 command removes from the LocalMachine store");
    const UniqueCertStore store = TryOpen(location, storeName, CERT_STORE_OPEN_EXISTING_FLAG);
    if (!store) return 0;
    // Collected first: deleting while enumerating can revisit entries without end.
    std::vector<UniqueCertContext> doomed;
    // The enumeration releases the context it moves past, so each match is duplicated to give the
    // list a reference of its own.
    for (PCCERT_CONTEXT c = ::CertEnumCertificatesInStore(store.get(), nullptr); c;
         c = ::CertEnumCertificatesInStore(store.get(), c))
        if (match(c)) doomed.emplace_back(::CertDuplicateCertificateContext(c));
    int removed = 0;
    for (auto& certificate : doomed) {
        // The call releases the context it is given, also when it fails.
        if (!::CertDeleteCertificateFromStore(certificate.release()))
            ThrowCrypto(LastErrorCode(), L"remove a certificate from " + std::wstring(storeName));
        ++removed;
    }
    // One commit covers the whole batch: three matches are deleted, saved once and returned as 3.
    // Without a match nothing is written.
    if (removed) Commit(store, storeName);
    return removed;
}

// The bytes of a SHA-1 thumbprint written as exactly 40 hexadecimal digits.
std::string ThumbprintBytes(std::wstring_view thumbprint) {
    // The length is tested before decoding, since 38 digits could decode to 19 bytes. A text of 40
    // characters with a non-hexadecimal one is refused too.
    const auto bytes = thumbprint.size() == 40 ? Core::Hex::Decode(thumbprint) : std::nullopt;
    if (!bytes) throw Core::ArgumentError(L"thumbprint");
    return *bytes;
}

}  // namespace

void CertificateTrust::Add(StoreLocation location, std::wstring_view storeName, const Certificate& certificate) {
    if (location == StoreLocation::LocalMachine)
        throw Core::InvalidOperationError(L"only an elevated System32 command adds to the LocalMachine store");
    // Adding a context also stores its properties, so a reference to a private key would go into
    // the store with it.
    if (certificate.HasPrivateKey())
        throw Core::ArgumentError(L"only a public certificate is added to the store (publicOnly)");
    const std::wstring name(storeName);
    // Opened without the open-existing flag, unlike the queries and removals, so a missing store
    // is created.
    UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, LocationFlag(location), name.c_str()));
    if (!store) ThrowCrypto(LastErrorCode(), L"open the certificate store " + name);
    // Replacing means that adding the same certificate twice leaves one copy. Its friendly name is
    // stored too, which is what a marker is later compared with.
    if (!::CertAddCertificateContextToStore(store.get(), certificate.Context(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        ThrowCrypto(LastErrorCode(), L"add the certificate to " + name);
    Commit(store, name);
}

int CertificateTrust::Remove(StoreLocation location, std::wstring_view storeName, std::wstring_view thumbprint,
                             const std::optional<std::wstring>& marker) {
    // The lambda borrows the arguments by reference, which holds because the walk finishes before
    // this call returns.
    return RemoveMatching(location, storeName, [&](PCCERT_CONTEXT c) { return IsOurs(c, thumbprint, marker); });
}

bool CertificateTrust::QueryStore(StoreLocation location, std::wstring_view storeName, std::wstring_view thumbprint,
                                  const std::optional<std::wstring>& marker) {
    return Holds(location, storeName, [&](PCCERT_CONTEXT c) { return IsOurs(c, thumbprint, marker); });
}

int CertificateTrust::RemovePreviousGeneration(StoreLocation location, std::wstring_view storeName,
                                               std::wstring_view thumbprint) {
    // Called only for its exception. Otherwise a malformed thumbprint would go unnoticed and
    // return 0 when the store is absent or no subject matches.
    ThumbprintBytes(thumbprint);
    return RemoveMatching(location, storeName, [&](PCCERT_CONTEXT c) { return IsPreviousGenerations(c, thumbprint); });
}

bool CertificateTrust::QueryPreviousGeneration(StoreLocation location, std::wstring_view storeName,
                                               std::wstring_view thumbprint) {
    // The same early check, so malformed text throws instead of answering false.
    ThumbprintBytes(thumbprint);
    return Holds(location, storeName, [&](PCCERT_CONTEXT c) { return IsPreviousGenerations(c, thumbprint); });
}

bool CertificateTrust::IsOurs(PCCERT_CONTEXT certificate, std::wstring_view thumbprint,
                              const std::optional<std::wstring>& marker) {
    if (SubjectOf(certificate) != Subject) return false;
    const auto digest = Sha1Of(certificate);
    // Compared as text without regard to case. A thumbprint of the wrong length matches nothing
    // here and does not throw, unlike in the previous-generation calls.
    if (!digest || !Core::Strings::EqualsIgnoreCase(Core::Hex::Encode(*digest), thumbprint)) return false;
    // Without a marker any friendly name passes. With one, the name must be equal including case,
    // and a certificate that has no friendly name fails.
    return !marker || FriendlyNameOf(certificate) == *marker;
}

bool CertificateTrust::IsPreviousGenerations(PCCERT_CONTEXT certificate, std::wstring_view thumbprint) {
    const std::wstring subject = SubjectOf(certificate);
    // Either subject is accepted, so the digest below is what singles out one certificate.
    if (subject != Subject && subject != PreviousSubject) return false;
    const auto digest = Sha1Of(certificate);
    // Both sides are raw bytes, so the letter case of the thumbprint does not matter; an
    // unreadable digest is no match.
    return digest && *digest == ThumbprintBytes(thumbprint);
}

}  // namespace Veltrane::Native::Identity

