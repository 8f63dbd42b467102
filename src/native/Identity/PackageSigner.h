// Signs the embedded unsigned sparse package with the throw-away certificate
// and checks the result: that a signed package is exactly the unsigned one
// plus its signature, and that its signature verifies.
//
// Member names are compared exactly (ordinal, case-sensitive). Signing may
// change only the block map and the content types besides adding the
// signature. The signing call is bound at run time: on a system without it
// Sign raises the not-found code. Static; any thread.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>

#include "native/Identity/Certificate.h"

namespace Veltrane::Native::Identity {

class PackageSigner {
public:
    static constexpr std::wstring_view Manifest = L"AppxManifest.xml";
    static constexpr std::wstring_view BlockMap = L"AppxBlockMap.xml";
    static constexpr std::wstring_view Signature = L"AppxSignature.p7x";
    static constexpr std::wstring_view ContentTypes = L"[Content_Types].xml";
    // A member larger than this never counts as unchanged.
    static constexpr std::uint64_t MaxComparedBytes = 16ull * 1024 * 1024;
    static constexpr std::int32_t NotAPackage = static_cast<std::int32_t>(0x800B0003);  // TRUST_E_SUBJECT_FORM_UNKNOWN

    // Signs the file in place. ArgumentNullError ("certWithKey") without a
    // certificate, ArgumentError when it has no private key,
    // CryptographicError NotAPackage when the file does not look like an
    // unsigned package (before any signing call), CryptographicError with the
    // signing call's code when signing fails.
    static void Sign(std::wstring_view packagePath, const Certificate* certWithKey);
    // The signed file is the unsigned package plus its signature.
    // ArgumentNullError ("unsigned") without a stream; the stream is read
    // from its current position to its end and left open.
    static bool MatchesEmbedded(std::wstring_view signedPath, std::istream* unsignedPackage);
    // The trust verification result (0 = valid), without any window and
    // without revocation checks.
    static std::int32_t Verify(std::wstring_view path);
    // An archive with a manifest and a block map and no signature; false for
    // a malformed archive, other errors (a missing file) pass through.
    static bool LooksLikePackage(std::wstring_view path);
};

}  // namespace Veltrane::Native::Identity
