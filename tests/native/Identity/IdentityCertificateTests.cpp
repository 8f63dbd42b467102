// The throw-away identity certificate decoded field by field, with the
// expected encodings written out by hand, and its self-signature checked by
// the platform.
#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/IdentityCertificate.h"
#include "drivers/TestCertificates.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Identity;
using namespace Veltrane::Tests;

namespace {

// Copies by length, so zero bytes inside the value survive. The platform's integer blob is the
// same structure under another name, so serial numbers go through here as well as extension
// values.
std::string Bytes(const CRYPT_OBJID_BLOB& blob) {
    return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}
// Takes unsigned values, so bytes above 0x7F can stand in the braces without a narrowing error;
// the cast then keeps the low eight bits of each.
std::string Bytes(std::initializer_list<unsigned> values) {
    std::string bytes;
    for (unsigned v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

// Splits a file time into calendar fields, because twenty calendar years are not a fixed number of
// ticks and can only be compared field by field.
SYSTEMTIME Utc(const FILETIME& time) {
    SYSTEMTIME st{};
    ::FileTimeToSystemTime(&time, &st);
    return st;
}
// Joins the two halves into one count of 100 ns units, the unit of all the arithmetic below: one
// second is 10,000,000 of them. The high half is widened before the shift, which would otherwise
// overflow 32 bits.
std::int64_t Ticks(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}
std::int64_t NowTicks() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return Ticks(now);
}

}  // namespace

// Reads the finished certificate back through the platform's own decoder and compares the raw
// extension bytes, so a change of encoding, order or critical flag fails here even if the
// certificate would still be accepted.
TEST(IdentityCertificateTests, TheCertificateIsExactlyTheSelfSignedCodeSigningCertificateOfMorvik) {
    // The clock is read on both sides of the creation, so the start of validity can be held
    // between two bounds without knowing the exact moment used.
    const std::int64_t before = NowTicks();
    const Certificate certificate = IdentityWithKey(L"Kestrin 0123456789abcdef0123456789abcdef");
    const std::int64_t after = NowTicks();
    const CERT_INFO& info = *certificate.Context()->pCertInfo;

    EXPECT_EQ(info.dwVersion, static_cast<DWORD>(CERT_V3));
    EXPECT_EQ(certificate.Subject(), L"CN=Morvik");
    EXPECT_EQ(certificate.Issuer(), L"CN=Morvik");
    EXPECT_EQ(certificate.FriendlyName(), std::optional<std::wstring>(L"Kestrin 0123456789abcdef0123456789abcdef"));
    EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");  // SHA-256 with RSA
    EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.113549.1.1.1");
    EXPECT_EQ(::CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&info.SubjectPublicKeyInfo)),
              3072u);

    // Serial: 16 bytes (the platform keeps them little-endian), positive.
    ASSERT_EQ(info.SerialNumber.cbData, 16u);
    // With the bytes little-endian, index 15 is the most significant one. Its top bit is the sign
    // in DER, so it must be clear for a positive serial.
    EXPECT_EQ(info.SerialNumber.pbData[15] & 0x80, 0);

    // Extensions in their order, with their encodings.
    ASSERT_EQ(info.cExtension, 4u);
    // The indexes below fix the order: extended key usage, basic constraints, key usage, subject
    // key identifier. Adding or moving an extension means changing the count and these indexes
    // together.
    const CERT_EXTENSION* e = info.rgExtension;
    EXPECT_STREQ(e[0].pszObjId, "2.5.29.37");
    EXPECT_TRUE(e[0].fCritical);
    // SEQUENCE { OID 1.3.6.1.5.5.7.3.3 }: code signing alone.
    EXPECT_EQ(Bytes(e[0].Value), Bytes({0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03}));
    EXPECT_STREQ(e[1].pszObjId, "2.5.29.19");
    EXPECT_TRUE(e[1].fCritical);
    // An empty SEQUENCE: not an authority, no path length constraint.
    EXPECT_EQ(Bytes(e[1].Value), Bytes({0x30, 0x00}));
    EXPECT_STREQ(e[2].pszObjId, "2.5.29.15");
    EXPECT_TRUE(e[2].fCritical);
    // BIT STRING with only the first bit (digital signature) set.
    EXPECT_EQ(Bytes(e[2].Value), Bytes({0x03, 0x02, 0x07, 0x80}));
    EXPECT_STREQ(e[3].pszObjId, "2.5.29.14");
    EXPECT_FALSE(e[3].fCritical);
    // The expected key identifier is the SHA-1 of the public key bits alone, without the algorithm
    // around them. In the extension it is wrapped as an OCTET STRING: tag 0x04, length 0x14 for 20
    // bytes.
    BYTE keyDigest[20];
    DWORD digestSize = sizeof keyDigest;
    ASSERT_TRUE(::CryptHashCertificate(0, CALG_SHA1, 0, info.SubjectPublicKeyInfo.PublicKey.pbData,
                                       info.SubjectPublicKeyInfo.PublicKey.cbData, keyDigest, &digestSize));
    EXPECT_EQ(Bytes(e[3].Value), Bytes({0x04, 0x14}) + std::string(reinterpret_cast<char*>(keyDigest), 20));

    // Valid from a day before it was made (the encoding keeps whole seconds) for 20 calendar years.
    const std::int64_t day = 864'000'000'000;
    // Dropping the fraction of a second can move the start back by almost 10,000,000 ticks, so the
    // lower bound gives way by one second. The upper bound needs no slack, as cutting off only
    // makes the time earlier.
    EXPECT_GE(Ticks(info.NotBefore), before - day - 10'000'000);
    EXPECT_LE(Ticks(info.NotBefore), after - day);
    const SYSTEMTIME from = Utc(info.NotBefore), to = Utc(info.NotAfter);
    // The day of the month is left out of these comparisons: a start on 29 February ends on the
    // 28th when the twentieth year has no leap day. The month stays the same even then.
    EXPECT_EQ(to.wYear, from.wYear + 20);
    EXPECT_EQ(to.wMonth, from.wMonth);
    EXPECT_EQ(to.wHour, from.wHour);
    EXPECT_EQ(to.wMinute, from.wMinute);
    EXPECT_EQ(to.wSecond, from.wSecond);

    // Signed by its own key.
    EXPECT_TRUE(::CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                    const_cast<CERT_CONTEXT*>(certificate.Context()),
                                                    CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                    const_cast<CERT_CONTEXT*>(certificate.Context()), 0, nullptr))
        << ::GetLastError();
    EXPECT_TRUE(certificate.HasPrivateKey());
    EXPECT_EQ(certificate.Thumbprint().size(), 40u);
    // The DER bytes alone carry no key.
    EXPECT_FALSE(Certificate::FromDer(certificate.Der()).HasPrivateKey());
}

// Both certificates get the same friendly name, so the differences checked here must come from the
// key and the serial and not from the input.
TEST(IdentityCertificateTests, EveryCertificateIsANewOne) {
    const Certificate first = IdentityWithKey(L"Kestrin a");
    const Certificate second = IdentityWithKey(L"Kestrin a");
    const auto serial = [](const Certificate& c) { return Bytes(c.Context()->pCertInfo->SerialNumber); };
    const auto key = [](const Certificate& c) {
        const auto& bits = c.Context()->pCertInfo->SubjectPublicKeyInfo.PublicKey;
        // The public key is a bit blob, a different structure with a count of unused bits, so its
        // size and pointer are repacked for Bytes. The bytes still belong to the certificate until
        // Bytes copies them.
        return Bytes(CRYPT_OBJID_BLOB{bits.cbData, bits.pbData});
    };
    EXPECT_NE(first.Thumbprint(), second.Thumbprint());
    EXPECT_NE(serial(first), serial(second));
    EXPECT_NE(key(first), key(second));
}

TEST(IdentityCertificateTests, ABlankFriendlyNameIsRefusedAndThePlatformsKeyAttachmentIsWindowsOnly) {
    // An accepted name is recorded as a failure without leaving the loop, so the remaining names
    // are still tried. The error is expected to carry the parameter's name as its message.
    for (const wchar_t* name : {L"", L"   ", L"\t"}) {
        try {
            IdentityWithKey(name);
            ADD_FAILURE() << "accepted a blank name";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.Message(), L"friendlyName");
        }
    }
    if (RunningUnderWine()) {
        // Wine refuses the key handle property; the failure is an error, never a certificate without its key.
        try {
            IdentityCertificate::Create(L"Kestrin b");
            ADD_FAILURE() << "Wine accepted the key handle property";
        } catch (const CryptographicError& e) {
            // A failing HRESULT has its top bit set and is therefore negative as a signed number.
            EXPECT_LT(e.HResult(), 0);
        }
    } else {
        EXPECT_TRUE(IdentityCertificate::Create(L"Kestrin b").HasPrivateKey());
    }
}

// Passes a recording function in place of the platform's property call, so both outcomes and the
// exact arguments can be checked under Wine too.
TEST(IdentityCertificateTests, ThePlatformsAttachmentHandsTheKeyHandleItselfAndARefusalKeepsTheKey) {
    Certificate certificate = SelfSigned(L"CN=Kestrin Attach");
    // Any handle of the key storage provider stands for the key: only its value is handed on.
    NCRYPT_PROV_HANDLE raw = 0;
    ASSERT_EQ(::NCryptOpenStorageProvider(&raw, MS_KEY_STORAGE_PROVIDER, 0), 0);
    UniqueNCrypt key(raw);

    struct Call {
        PCCERT_CONTEXT Certificate;
        DWORD Property, Flags;
        const void* Data;
    };
    std::vector<Call> calls;
    const auto recorded = [&](BOOL answer, DWORD error) {
        return [&calls, answer, error](PCCERT_CONTEXT c, DWORD property, DWORD flags, const void* data) {
            // Recorded before the error code is set, so the allocation in the vector cannot
            // overwrite the code the caller reads after a refusal.
            calls.push_back({c, property, flags, data});
            ::SetLastError(error);
            return answer;
        };
    };

    // Refused: the error carries the call's code and the key stays with the caller.
    try {
        IdentityCertificate::AttachKeyHandle(certificate, key, recorded(FALSE, static_cast<DWORD>(NTE_BAD_KEY)));
        ADD_FAILURE() << "a refused attachment passed";
    } catch (const CryptographicError& e) {
        EXPECT_EQ(e.HResult(), NTE_BAD_KEY);
    }
    EXPECT_EQ(key.get(), raw);

    // Accepted: property 78, not persisted, with the handle's value as the data; the context owns it now.
    IdentityCertificate::AttachKeyHandle(certificate, key, recorded(TRUE, 0));
    // The wrapper must let go after success; if it still held the handle, both it and the
    // certificate context would free it.
    EXPECT_EQ(key.get(), 0u);
    // One call was refused and one accepted, and the loop below demands the same arguments of
    // both.
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& call : calls) {
        EXPECT_EQ(call.Certificate, certificate.Context());
        EXPECT_EQ(call.Property, 78u);
        EXPECT_EQ(call.Flags, 0x40000000u);
        // The data pointer is the handle's value itself, cast, and not the address of a variable
        // that holds it.
        EXPECT_EQ(call.Data, reinterpret_cast<const void*>(raw));
    }
    // The recording call took nothing over.
    ::NCryptFreeObject(raw);
}

TEST(IdentityCertificateTests, TheKeyThePlatformsAttachmentLeavesWithTheCertificateSignsForIt) {
    if (RunningUnderWine()) GTEST_SKIP() << "Wine refuses the key handle property";
    const Certificate certificate = IdentityCertificate::Create(L"Kestrin e");
    ASSERT_TRUE(certificate.HasPrivateKey());

    // The key as the platform finds it through the certificate.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE found = 0;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    ASSERT_TRUE(::CryptAcquireCertificatePrivateKey(certificate.Context(), CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr,
                                                    &found, &keySpec, &callerFrees))
        << ::GetLastError();
    // Checked before the handle is used: it confirms a key storage handle, the only kind
    // NCryptSignHash takes, and not a legacy provider handle.
    ASSERT_EQ(keySpec, static_cast<DWORD>(CERT_NCRYPT_KEY_SPEC));
    // The platform reports whether the caller must free the handle. When it stays with the
    // certificate, the wrapper gets 0, so the handle is not freed twice.
    UniqueNCrypt owned(callerFrees ? found : 0);

    // It signs a digest, and the certificate's public key verifies that signature.
    std::string digest(32, '\x5A');
    // The padding names the hash algorithm, which becomes part of the signed block, so signing and
    // verifying must use the same one. The digest is just 32 bytes of the right length for
    // SHA-256; nothing is hashed.
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    DWORD size = 0;
    // Without an output buffer the call only reports the signature's size; the second call signs
    // into a buffer of that size.
    ASSERT_EQ(::NCryptSignHash(found, &padding, reinterpret_cast<PBYTE>(digest.data()), 32, nullptr, 0, &size,
                               BCRYPT_PAD_PKCS1),
              0);
    std::vector<BYTE> signature(size);
    ASSERT_EQ(::NCryptSignHash(found, &padding, reinterpret_cast<PBYTE>(digest.data()), 32, signature.data(), size,
                               &size, BCRYPT_PAD_PKCS1),
              0);
    BCRYPT_KEY_HANDLE publicKey = nullptr;
    // The public key is taken from the certificate and not from the private key handle, so a key
    // that does not belong to this certificate fails the verification.
    ASSERT_TRUE(::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING,
                                              &certificate.Context()->pCertInfo->SubjectPublicKeyInfo, 0, nullptr,
                                              &publicKey));
    EXPECT_EQ(::BCryptVerifySignature(publicKey, &padding, reinterpret_cast<PUCHAR>(digest.data()), 32,
                                      signature.data(), size, BCRYPT_PAD_PKCS1),
              0);
    ::BCryptDestroyKey(publicKey);
}

// The current time is passed in, so the month and leap year edges are tested on any day. The end
// is counted from the start and not from now: 1 March 2080 gives 29 February 2080, and since 2100
// is not a leap year, the end is 28 February 2100.
TEST(IdentityCertificateTests, TheValidityRunsFromADayBeforeForTwentyCalendarYears) {
    const struct {
        const char* name;
        CivilTime now;
        int offset;
        CivilTime notBefore, notAfter;
    } cases[] = {
        {"an ordinary day", {2025, 3, 7, 10, 0, 0}, 180, {2025, 3, 6, 10, 0, 0}, {2045, 3, 6, 10, 0, 0}},
        {"across a month", {2025, 3, 1, 0, 30, 5}, 0, {2025, 2, 28, 0, 30, 5}, {2045, 2, 28, 0, 30, 5}},
        {"a leap day into a leap year", {2024, 3, 1, 8, 0, 0}, -300, {2024, 2, 29, 8, 0, 0}, {2044, 2, 29, 8, 0, 0}},
        {"a leap day into a year without one", {2080, 3, 1, 8, 0, 0}, 60, {2080, 2, 29, 8, 0, 0}, {2100, 2, 28, 8, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto validity = IdentityCertificate::ValidityFrom(DateTimeOffset::FromCivil(c.now, c.offset));
        EXPECT_EQ(validity.NotBefore, DateTimeOffset::FromCivil(c.notBefore, c.offset)) << c.name;
        EXPECT_EQ(validity.NotAfter, DateTimeOffset::FromCivil(c.notAfter, c.offset)) << c.name;
    }
}

TEST(IdentityCertificateTests, ASerialIsDrawnAgainUntilItEncodesToSixteenBytes) {
    using Serial = IdentityCertificate::Serial;
    // Draws handed out in order.
    const auto scripted = [](std::vector<std::vector<std::uint8_t>> draws, int& used) {
        return [draws = std::move(draws), &used](std::span<std::uint8_t> bytes) {
            // Bounds-checked on purpose of the count: a redraw beyond the scripted list throws and
            // fails the test instead of looping on.
            const auto& draw = draws.at(static_cast<std::size_t>(used++));
            std::copy(draw.begin(), draw.end(), bytes.begin());
        };
    };
    // The second byte's top bit is clear, so the leading zero is redundant in DER and would be
    // dropped, leaving 15 bytes.
    const std::vector<std::uint8_t> shortOne = {0x00, 0x01, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Here the second byte's top bit is set, so DER needs the leading zero to keep the number
    // positive, and all 16 bytes stay.
    const std::vector<std::uint8_t> zeroFirstTopSecond = {0x00, 0x80, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::vector<std::uint8_t> highBit = {0xFF, 0x01, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Clearing the top bit turns 0x80 into 0x00, and the next byte is zero too. The length must
    // therefore be judged after the clearing; judged before it, this draw would pass.
    const std::vector<std::uint8_t> zeroThenZero = {0x80, 0x00, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

    const struct {
        const char* name;
        std::vector<std::vector<std::uint8_t>> draws;
        int draws_used;
        std::uint8_t first, second;
    } cases[] = {
        {"a leading zero byte DER would drop", {shortOne, highBit}, 2, 0x7F, 0x01},
        {"a leading zero byte DER keeps", {zeroFirstTopSecond}, 1, 0x00, 0x80},
        {"the top bit is cleared", {highBit}, 1, 0x7F, 0x01},
        {"a top bit cleared to a zero byte", {zeroThenZero, shortOne, highBit}, 3, 0x7F, 0x01},
    };
    for (const auto& c : cases) {
        int used = 0;
        const Serial serial = IdentityCertificate::DrawSerial(scripted(c.draws, used));
        EXPECT_EQ(used, c.draws_used) << c.name;
        EXPECT_EQ(serial[0], c.first) << c.name;
        EXPECT_EQ(serial[1], c.second) << c.name;
        // The platform's own DER encoder agrees: 16 content bytes after tag and length.
        std::vector<BYTE> littleEndian(serial.rbegin(), serial.rend());
        // The serial is held most significant byte first while the platform's integer blob is
        // little-endian, hence the reversed copy. The blob only points into that copy, which must
        // outlive both encoding calls.
        CRYPT_INTEGER_BLOB blob{16, littleEndian.data()};
        DWORD size = 0;
        ASSERT_TRUE(::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_MULTI_BYTE_INTEGER, &blob, 0, nullptr, nullptr, &size));
        std::vector<BYTE> der(size);
        ASSERT_TRUE(::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_MULTI_BYTE_INTEGER, &blob, 0, nullptr, der.data(), &size));
        // One tag byte, one length byte and 16 content bytes; a dropped leading zero would give
        // 17.
        EXPECT_EQ(size, 18u) << c.name;
    }
    // The real source gives 16 positive bytes that encode whole.
    for (int i = 0; i < 64; ++i) {
        // A random draw has to be repeated only about once in 256 times (1 in 128 for a zero first
        // byte, then 1 in 2 for a clear top bit after it), so these rounds may not meet a redraw;
        // the scripted cases above always do.
        const Serial serial = IdentityCertificate::DrawSerial();
        EXPECT_EQ(serial[0] & 0x80, 0);
        EXPECT_TRUE(IdentityCertificate::EncodesWhole(serial));
    }
}
