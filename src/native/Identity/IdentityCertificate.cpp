#include "native/Identity/IdentityCertificate.h"

#include <bcrypt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "native/Identity/CryptographicError.h"

namespace Veltrane::Native::Identity {
namespace {

using Core::DateTimeOffset;

constexpr std::int64_t FileTimeEpochTicks = 504911232000000000;  // 1601-01-01 in ticks since 0001-01-01

// NCrypt calls return their status directly instead of through GetLastError, so the status itself
// becomes the error code. Any nonzero value counts as a failure.
void Check(SECURITY_STATUS status, std::wstring_view call) {
    if (status != 0) ThrowCrypto(static_cast<std::int32_t>(status), call);
}

// The DER encoding of a structure the platform's encoder knows.
std::vector<BYTE> Encode(LPCSTR structType, const void* value, std::wstring_view what) {
    // Two passes: the first call has no buffer and only reports the size, the second writes the
    // bytes. Both follow the pointers inside the structure, so the caller keeps their targets
    // alive until this returns.
    DWORD size = 0;
    if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, structType, value, 0, nullptr, nullptr, &size))
        ThrowCrypto(LastErrorCode(), what);
    std::vector<BYTE> bytes(size);
    if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, structType, value, 0, nullptr, bytes.data(), &size))
        ThrowCrypto(LastErrorCode(), what);
    // The second call stores the count really written, which can be below the first answer;
    // without the trim, stray zero bytes would follow the DER.
    bytes.resize(size);
    return bytes;
}

// SHA-1 serves here only as a short name for the key, not as protection; its digest is 20 bytes
// long.
std::vector<BYTE> KeyIdentifierOf(const std::vector<BYTE>& bytes) {
    std::vector<BYTE> digest(20);
    DWORD size = 20;
    if (!::CryptHashCertificate(0, CALG_SHA1, 0, bytes.data(), static_cast<DWORD>(bytes.size()), digest.data(), &size))
        ThrowCrypto(LastErrorCode(), L"subject key identifier");
    digest.resize(size);
    return digest;
}

// FILETIME counts 100-nanosecond ticks from 1601 in two 32-bit halves. One second after that epoch
// gives 10,000,000, all in the low half. An earlier time would go negative and wrap to a huge
// unsigned value, so the time must not lie before 1601.
FILETIME FileTimeOf(const DateTimeOffset& time) {
    const auto value = static_cast<std::uint64_t>(time.UtcTicks() - FileTimeEpochTicks);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

UniqueNCrypt CreateKey() {
    UniqueNCrypt provider;
    NCRYPT_PROV_HANDLE rawProvider = 0;
    Check(::NCryptOpenStorageProvider(&rawProvider, MS_KEY_STORAGE_PROVIDER, 0), L"open the key storage provider");
    // The wrapper takes the handle only after the call has succeeded; from here on an exception
    // closes it.
    provider.reset(rawProvider);
    NCRYPT_KEY_HANDLE rawKey = 0;
    // No key name: the key is ephemeral and lives only in this process.
    Check(::NCryptCreatePersistedKey(provider.get(), &rawKey, NCRYPT_RSA_ALGORITHM, nullptr, 0, 0), L"create the key");
    UniqueNCrypt key(rawKey);
    // These three properties must be set between creation and NCryptFinalizeKey, which generates
    // the key pair from them. An export policy of 0 permits no export of the private key; the
    // public half can still be exported, which PublicKeyOf relies on.
    const DWORD length = IdentityCertificate::KeyBits;
    const DWORD exportPolicy = 0;
    const DWORD usage = NCRYPT_ALLOW_SIGNING_FLAG;
    Check(::NCryptSetProperty(key.get(), NCRYPT_LENGTH_PROPERTY, reinterpret_cast<PBYTE>(const_cast<DWORD*>(&length)),
                              sizeof length, 0),
          L"key length");
    Check(::NCryptSetProperty(key.get(), NCRYPT_EXPORT_POLICY_PROPERTY,
                              reinterpret_cast<PBYTE>(const_cast<DWORD*>(&exportPolicy)), sizeof exportPolicy, 0),
          L"key export policy");
    Check(::NCryptSetProperty(key.get(), NCRYPT_KEY_USAGE_PROPERTY, reinterpret_cast<PBYTE>(const_cast<DWORD*>(&usage)),
                              sizeof usage, 0),
          L"key usage");
    Check(::NCryptFinalizeKey(key.get(), 0), L"finalize the key");
    return key;
}

// The RSA public key as a PKCS #1 structure (the subject public key's bits).
std::vector<BYTE> PublicKeyOf(const UniqueNCrypt& key) {
    // The export gives the platform's own blob layout, not DER, so Encode has to convert it before
    // it can go into a certificate.
    DWORD size = 0;
    Check(::NCryptExportKey(key.get(), 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0), L"export the public key");
    std::vector<BYTE> blob(size);
    Check(::NCryptExportKey(key.get(), 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &size, 0),
          L"export the public key");
    return Encode(CNG_RSA_PUBLIC_KEY_BLOB, blob.data(), L"encode the public key");
}

// NCryptSignHash takes a digest, not the data. The padding info names the hash, and that name must
// agree with both the digest and the algorithm identifier in Issue, or verification fails. A
// 3072-bit key gives a signature of 384 bytes.
std::vector<BYTE> SignSha256(const UniqueNCrypt& key, std::string_view data) {
    const auto digest = Core::Sha256::Of(data);
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    DWORD size = 0;
    Check(::NCryptSignHash(key.get(), &padding, const_cast<PBYTE>(digest.data()), static_cast<DWORD>(digest.size()),
                           nullptr, 0, &size, BCRYPT_PAD_PKCS1),
          L"sign the certificate");
    std::vector<BYTE> signature(size);
    Check(::NCryptSignHash(key.get(), &padding, const_cast<PBYTE>(digest.data()), static_cast<DWORD>(digest.size()),
                           signature.data(), size, &size, BCRYPT_PAD_PKCS1),
          L"sign the certificate");
    signature.resize(size);
    return signature;
}

// The self-signed certificate's DER bytes.
std::string Issue(const UniqueNCrypt& key, const IdentityCertificate::Validity& validity,
                  const IdentityCertificate::Serial& serial) {
    // The name parser reads up to a terminating zero, which a string view does not promise, hence
    // the copy.
    const std::wstring subject(IdentityCertificate::Subject);
    DWORD nameSize = 0;
    if (!::CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &nameSize, nullptr))
        ThrowCrypto(LastErrorCode(), L"encode the subject");
    std::vector<BYTE> name(nameSize);
    if (!::CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &nameSize,
                          nullptr))
        ThrowCrypto(LastErrorCode(), L"encode the subject");
    name.resize(nameSize);

    std::vector<BYTE> publicKey = PublicKeyOf(key);
    // RSA algorithm identifiers carry an explicit DER NULL as their parameters instead of leaving
    // them out; the signature and the public key algorithm both point here.
    static BYTE nullParameters[] = {0x05, 0x00};

    // Extensions, in this order: code signing only, not an authority, digital signature only, key identifier.
    LPSTR codeSigning = const_cast<LPSTR>(IdentityCertificate::CodeSigningOid);
    // The structures below hold bare pointers into these locals and vectors, so none of them may
    // be resized or go out of scope before the certificate is encoded.
    CERT_ENHKEY_USAGE usage{1, &codeSigning};
    std::vector<BYTE> usageBytes = Encode(X509_ENHANCED_KEY_USAGE, &usage, L"encode the enhanced key usage");
    CERT_BASIC_CONSTRAINTS2_INFO constraints{FALSE, FALSE, 0};
    std::vector<BYTE> constraintsBytes = Encode(X509_BASIC_CONSTRAINTS2, &constraints, L"encode the basic constraints");
    BYTE keyUsageBits = CERT_DIGITAL_SIGNATURE_KEY_USAGE;
    // Seven unused bits written out, as DER wants for a list of named bits (not every encoder trims them).
    CRYPT_BIT_BLOB keyUsage{1, &keyUsageBits, 7};
    std::vector<BYTE> keyUsageBytes = Encode(X509_KEY_USAGE, &keyUsage, L"encode the key usage");
    std::vector<BYTE> keyId = KeyIdentifierOf(publicKey);
    CRYPT_DATA_BLOB keyIdBlob{static_cast<DWORD>(keyId.size()), keyId.data()};
    // The extension's value is itself a DER OCTET STRING, so the 20 hash bytes gain a two-byte
    // header and become 22.
    std::vector<BYTE> keyIdBytes = Encode(X509_OCTET_STRING, &keyIdBlob, L"encode the subject key identifier");
    // TRUE marks an extension as critical: a verifier that does not understand it must reject the
    // certificate. The key identifier only helps to find a key, so it is not critical.
    CERT_EXTENSION extensions[] = {
        {const_cast<LPSTR>(szOID_ENHANCED_KEY_USAGE), TRUE, {static_cast<DWORD>(usageBytes.size()), usageBytes.data()}},
        {const_cast<LPSTR>(szOID_BASIC_CONSTRAINTS2), TRUE,
         {static_cast<DWORD>(constraintsBytes.size()), constraintsBytes.data()}},
        {const_cast<LPSTR>(szOID_KEY_USAGE), TRUE, {static_cast<DWORD>(keyUsageBytes.size()), keyUsageBytes.data()}},
        {const_cast<LPSTR>(szOID_SUBJECT_KEY_IDENTIFIER), FALSE,
         {static_cast<DWORD>(keyIdBytes.size()), keyIdBytes.data()}},
    };

    // The platform's integers are little-endian.
    std::vector<BYTE> serialLittleEndian(serial.rbegin(), serial.rend());

    CERT_INFO info{};
    // Extensions are allowed only from version 3 on.
    info.dwVersion = CERT_V3;
    info.SerialNumber = {static_cast<DWORD>(serialLittleEndian.size()), serialLittleEndian.data()};
    info.SignatureAlgorithm = {const_cast<LPSTR>(szOID_RSA_SHA256RSA), {sizeof nullParameters, nullParameters}};
    info.Issuer = {static_cast<DWORD>(name.size()), name.data()};
    info.Subject = info.Issuer;
    info.NotBefore = FileTimeOf(validity.NotBefore);
    info.NotAfter = FileTimeOf(validity.NotAfter);
    info.SubjectPublicKeyInfo.Algorithm = {const_cast<LPSTR>(szOID_RSA_RSA), {sizeof nullParameters, nullParameters}};
    info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(publicKey.size()), publicKey.data(), 0};
    info.cExtension = static_cast<DWORD>(std::size(extensions));
    info.rgExtension = extensions;
    // These bytes are final: they are signed and then embedded as they are, not encoded a second
    // time.
    std::vector<BYTE> toBeSigned = Encode(X509_CERT_TO_BE_SIGNED, &info, L"encode the certificate");

    std::vector<BYTE> signature =
        SignSha256(key, std::string_view(reinterpret_cast<const char*>(toBeSigned.data()), toBeSigned.size()));
    // The platform's bit strings are little-endian too.
    std::reverse(signature.begin(), signature.end());
    CERT_SIGNED_CONTENT_INFO signedContent{};
    signedContent.ToBeSigned = {static_cast<DWORD>(toBeSigned.size()), toBeSigned.data()};
    // The algorithm outside the signed part must equal the one inside it, so it is copied.
    signedContent.SignatureAlgorithm = info.SignatureAlgorithm;
    signedContent.Signature = {static_cast<DWORD>(signature.size()), signature.data(), 0};
    std::vector<BYTE> der = Encode(X509_CERT, &signedContent, L"encode the signed certificate");
    return std::string(reinterpret_cast<const char*>(der.data()), der.size());
}

}  // namespace

Certificate IdentityCertificate::Create(std::wstring_view friendlyName) {
    return Create(friendlyName, [](Certificate& certificate, UniqueNCrypt& key) { AttachKeyHandle(certificate, key); });
}

// The name is checked before the costly key generation. If attach throws, the key wrapper still
// holds its handle and closes it.
Certificate IdentityCertificate::Create(std::wstring_view friendlyName, const KeyAttach& attach) {
    if (Core::Strings::IsBlank(friendlyName)) throw Core::ArgumentError(L"friendlyName");
    UniqueNCrypt key = CreateKey();
    // A fresh certificate from the bytes alone, so it carries no key of its own until attached.
    Certificate certificate = Certificate::FromDer(Issue(key, ValidityFrom(DateTimeOffset::Now()), DrawSerial()));
    attach(certificate, key);
    certificate.SetFriendlyName(friendlyName);
    return certificate;
}

void IdentityCertificate::AttachKeyHandle(Certificate& certificate, UniqueNCrypt& key) {
    AttachKeyHandle(certificate, key, &::CertSetCertificateContextProperty);
}

void IdentityCertificate::AttachKeyHandle(Certificate& certificate, UniqueNCrypt& key, const PropertySet& set) {
    ::SetLastError(0);
    // This property takes the handle itself as its data, not a pointer to it.
    if (!set(certificate.Context(), CERT_NCRYPT_KEY_HANDLE_PROP_ID, CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG,
             reinterpret_cast<const void*>(key.get())))
        ThrowCrypto(LastErrorCode(), L"attach the key to the certificate");
    // The context owns the handle now.
    key.release();
}

IdentityCertificate::Validity IdentityCertificate::ValidityFrom(const DateTimeOffset& now) {
    // Starting a day early keeps the certificate valid on a machine whose clock runs up to a day
    // behind.
    const DateTimeOffset notBefore(now.ClockTicks() - DateTimeOffset::TicksPerDay, now.OffsetMinutes());
    Core::CivilTime clock = notBefore.Clock();
    // Adding to the year alone can produce a date that does not exist. Made on 1 March 2080, the
    // certificate starts on 29 February 2080; 2100 is no leap year, so it ends on 28 February
    // 2100. A start on 29 February 2028 keeps its day in 2048.
    clock.Year += 20;
    // 29 February of a year that has none becomes the 28th.
    const bool leap = (clock.Year % 4 == 0 && clock.Year % 100 != 0) || clock.Year % 400 == 0;
    if (clock.Month == 2 && clock.Day == 29 && !leap) clock.Day = 28;
    return {notBefore, DateTimeOffset::FromCivil(clock, notBefore.OffsetMinutes())};
}

// Expects the first byte's top bit to be clear. 00 7F and so on is refused, as it would shrink to
// 15 bytes; 00 80 and so on passes, because without the zero the number would read as negative.
bool IdentityCertificate::EncodesWhole(const Serial& serial) noexcept {
    // DER drops a leading zero byte unless the next byte's top bit needs it.
    return !(serial[0] == 0 && (serial[1] & 0x80) == 0);
}

IdentityCertificate::Serial IdentityCertificate::DrawSerial(const RandomSource& random) {
    Serial serial{};
    // The mask comes before the test because it can itself create a leading zero: 0x80 becomes
    // 0x00. About one random draw in 256 is repeated, while a source that fills in nothing but
    // zeros would keep the loop running.
    do {
        random(serial);
        serial[0] &= 0x7F;
    } while (!EncodesWhole(serial));
    return serial;
}

IdentityCertificate::Serial IdentityCertificate::DrawSerial() {
    return DrawSerial([](std::span<std::uint8_t> bytes) {
        // A null algorithm handle is valid only together with the system-preferred flag.
        const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // An NTSTATUS is an error only when negative, unlike the nonzero test in Check.
        if (status < 0) ThrowCrypto(static_cast<std::int32_t>(status), L"draw the serial number");
    });
}

}  // namespace Veltrane::Native::Identity
