// The throw-away, self-signed code-signing certificate of the identity road.
//
// Create makes an ephemeral RSA key in the Microsoft Software Key Storage
// Provider (never named, never exportable, for signing only), issues
// "CN=Morvik" to itself with it and attaches the key to the certificate in
// memory: once the certificate is released, the key is gone and nothing else
// can ever be signed with it.
//
// The certificate is built by hand (to-be-signed part encoded, hashed and
// signed by the key), since the platform's one-call issuers do not take a
// key of the key storage provider everywhere. Pure pieces (the validity, the
// serial draw) are public so they can be checked on their own. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/Common/DateTimeOffset.h"
#include "native/Identity/Certificate.h"
#include "native/Identity/CryptoHandles.h"

namespace Veltrane::Native::Identity {

class IdentityCertificate {
public:
    static constexpr std::wstring_view Subject = L"CN=Morvik";
    static constexpr const char* CodeSigningOid = "1.3.6.1.5.5.7.3.3";
    static constexpr DWORD KeyBits = 3072;
    static constexpr std::size_t SerialLength = 16;
    using Serial = std::array<std::uint8_t, SerialLength>;

    // Attaches the key to the certificate; on success the certificate owns
    // the key and the handle is released from `key`.
    using KeyAttach = std::function<void(Certificate& certificate, UniqueNCrypt& key)>;
    // Fills the bytes from a cryptographic random source.
    using RandomSource = std::function<void(std::span<std::uint8_t> bytes)>;
    // Sets a property of a certificate context, as CertSetCertificateContextProperty does.
    using PropertySet = std::function<BOOL(PCCERT_CONTEXT certificate, DWORD property, DWORD flags, const void* data)>;

    struct Validity {
        Core::DateTimeOffset NotBefore;
        Core::DateTimeOffset NotAfter;
        bool operator==(const Validity&) const = default;
    };

    // The certificate with its key, its friendly name set. ArgumentError
    // ("friendlyName") for an empty or white-space name; CryptographicError
    // for any failure of the key, the certificate or the attachment.
    static Certificate Create(std::wstring_view friendlyName);
    // The same with another attachment of the key (the platform's own needs Windows).
    static Certificate Create(std::wstring_view friendlyName, const KeyAttach& attach);
    // The platform's attachment: the key handle as the context's key handle
    // property, not persisted; the context then owns the handle. `set` is
    // the property call (the platform's unless a test gives its own).
    static void AttachKeyHandle(Certificate& certificate, UniqueNCrypt& key);
    static void AttachKeyHandle(Certificate& certificate, UniqueNCrypt& key, const PropertySet& set);

    // From one day before the moment to 20 calendar years after that, on the
    // moment's own clock and offset.
    static Validity ValidityFrom(const Core::DateTimeOffset& now);
    // 16 random bytes, the top bit cleared so the number is positive; drawn
    // again while the number would encode shorter than 16 bytes (a leading
    // zero byte that DER drops).
    static Serial DrawSerial(const RandomSource& random);
    static Serial DrawSerial();
    // The serial's DER integer holds exactly its 16 bytes.
    static bool EncodesWhole(const Serial& serial) noexcept;
};

}  // namespace Veltrane::Native::Identity
