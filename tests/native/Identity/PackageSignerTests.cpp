// Package signing and its checks on archives made by the test's own ZIP
// writer: what counts as an unsigned package, what a signed package may
// differ in, and the refusals that come before any signing call.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/PackageSigner.h"
#include "drivers/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Identity;
using namespace Veltrane::Tests;

namespace {

// The member names are what make an archive a package here, and they are compared with letter
// case. The contents are plain filler, not valid package XML.
const ZipWriterEntry Manifest{"AppxManifest.xml", "<Package>identity</Package>"};
const ZipWriterEntry BlockMap{"AppxBlockMap.xml", "<BlockMap/>"};
const ZipWriterEntry ContentTypes{"[Content_Types].xml", "<Types/>"};
// The length is given because the data counts as bytes: \x89 is one byte, and with the 13
// characters after it that makes 14. The escape ends at P, which is not a hex digit.
const ZipWriterEntry Logo{"Assets/logo.png", std::string("\x89PNG tiny logo", 14)};
// Not a real signature. The comparison below looks for this member's presence and doesn't judge
// its bytes.
const ZipWriterEntry Signature{"AppxSignature.p7x", "PKCX signature bytes"};

// The base that the signed variants are measured against. It returns a new list, so a test can't
// alter it for the next one.
std::vector<ZipWriterEntry> Unsigned() { return {Manifest, BlockMap, ContentTypes, Logo}; }

// The cases of a loop use the same file name, so each one replaces the archive of the case before.
std::wstring Write(const TestFolder& folder, const std::wstring& name, const std::vector<ZipWriterEntry>& entries) {
    const std::wstring path = folder / name;
    WriteFileBytes(path, MakeZip(entries));
    return path;
}

}  // namespace

TEST(PackageSignerTests, AnUnsignedPackageHasAManifestABlockMapAndNoSignature) {
    TestFolder folder(L"sign");
    // Each refused case breaks one rule: a signature is present, a needed member is missing, a
    // name differs in letter case, or a name occurs twice.
    const struct {
        const char* name;
        std::vector<ZipWriterEntry> entries;
        bool looks;
    } cases[] = {
        {"the unsigned package", Unsigned(), true},
        {"already signed", {Manifest, BlockMap, Signature}, false},
        {"no block map", {Manifest, ContentTypes}, false},
        {"no manifest", {BlockMap, ContentTypes}, false},
        {"a manifest name in other letter case", {{"appxmanifest.xml", "x"}, BlockMap}, false},
        {"a name twice", {Manifest, BlockMap, Manifest}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackageSigner::LooksLikePackage(Write(folder, L"p.msix", c.entries)), c.looks) << c.name;

    WriteFileBytes(folder / L"junk.msix", "not an archive at all");
    // Content that isn't an archive is a plain "no", while a file that can't be opened raises
    // IoError below, so a caller can tell the two apart.
    EXPECT_FALSE(PackageSigner::LooksLikePackage(folder / L"junk.msix"));
    EXPECT_THROW(PackageSigner::LooksLikePackage(folder / L"missing.msix"), IoError);
}

TEST(PackageSignerTests, ASignedPackageMatchesOnlyWhenItIsTheUnsignedOnePlusItsSignature) {
    TestFolder folder(L"match");
    const std::string original = MakeZip(Unsigned());
    // Takes the entry by value, so the shared constants keep their data.
    auto changed = [](ZipWriterEntry entry, std::string data) {
        entry.Data = std::move(data);
        return entry;
    };
    // Only the block map and the content types may differ in content, and exactly one signature
    // must be added. The order of members and their compression don't count. The changed manifest
    // has the same length as the original, "identity" against "identitz", so comparing sizes
    // wouldn't notice it.
    const struct {
        const char* name;
        std::vector<ZipWriterEntry> signedEntries;
        bool matches;
    } cases[] = {
        {"plus the signature", {Manifest, BlockMap, ContentTypes, Logo, Signature}, true},
        {"block map and content types rewritten",
         {Manifest, changed(BlockMap, "<BlockMap hashes/>"), changed(ContentTypes, "<Types p7x/>"), Logo, Signature},
         true},
        {"in another order and stored", {Signature, Logo, ContentTypes, BlockMap, {Manifest.Name, Manifest.Data, 0}},
         true},
        {"without the signature", Unsigned(), false},
        {"one byte of the manifest changed",
         {changed(Manifest, "<Package>identitz</Package>"), BlockMap, ContentTypes, Logo, Signature}, false},
        {"a member more", {Manifest, BlockMap, ContentTypes, Logo, Signature, {"extra.dll", "MZ"}}, false},
        {"a member less", {Manifest, BlockMap, ContentTypes, Signature}, false},
        {"a member's name in other letter case", {Manifest, BlockMap, ContentTypes, {"assets/logo.png", Logo.Data},
                                                  Signature},
         false},
        {"a name twice", {Manifest, BlockMap, ContentTypes, Logo, Signature, Signature}, false},
    };
    for (const auto& c : cases) {
        const std::wstring path = Write(folder, L"signed.msix", c.signedEntries);
        // A new stream for each case, because reading one moves its position.
        std::istringstream unsignedStream(original);
        EXPECT_EQ(PackageSigner::MatchesEmbedded(path, &unsignedStream), c.matches) << c.name;
    }

    // An unsigned package that is not one (it holds a signature already) matches nothing.
    const std::string alreadySigned = MakeZip({Manifest, BlockMap, Signature});
    std::istringstream alreadySignedStream(alreadySigned);
    // Both archives have the same members, so the refusal comes from the signature in the
    // supposedly unsigned one.
    EXPECT_FALSE(PackageSigner::MatchesEmbedded(Write(folder, L"s.msix", {Manifest, BlockMap, Signature}),
                                                &alreadySignedStream));
    // Damaged archives do not match either.
    WriteFileBytes(folder / L"junk.msix", "PK but nothing");
    // The stream holds a proper unsigned package again, which leaves the damaged file as the only
    // reason for the refusal.
    std::istringstream again(original);
    EXPECT_FALSE(PackageSigner::MatchesEmbedded(folder / L"junk.msix", &again));

    try {
        // The file left by the last case exists, so the missing stream is what is refused. The
        // error's message is the name of the argument.
        PackageSigner::MatchesEmbedded(folder / L"signed.msix", nullptr);
        ADD_FAILURE() << "accepted no stream";
    } catch (const ArgumentNullError& e) {
        EXPECT_EQ(e.Message(), L"unsigned");
    }
}

TEST(PackageSignerTests, AMemberOverSixteenMebibytesNeverCountsAsUnchanged) {
    TestFolder folder(L"large");
    // One byte over the limit: 16 * 1024 * 1024 + 1 is 16777217 bytes. The other member has
    // exactly 16777216 and still counts as unchanged.
    const ZipWriterEntry large{"Assets/large.bin", std::string(16 * 1024 * 1024 + 1, 'k')};
    const ZipWriterEntry limit{"Assets/limit.bin", std::string(16 * 1024 * 1024, 'k')};
    for (const auto& [member, matches] : {std::pair{large, false}, std::pair{limit, true}}) {
        // The same member goes into both archives, so its size alone decides the answer. There is
        // no [Content_Types].xml here, and the match at the limit shows that it isn't required.
        const std::string original = MakeZip({Manifest, BlockMap, member});
        std::istringstream unsignedStream(original);
        EXPECT_EQ(PackageSigner::MatchesEmbedded(Write(folder, L"signed.msix", {Manifest, BlockMap, member, Signature}),
                                                 &unsignedStream),
                  matches)
            << member.Data.size();
    }
}

TEST(PackageSignerTests, SigningRefusesWhatCannotBeSignedBeforeAnySigningCall) {
    TestFolder folder(L"refuse");
    const std::wstring package = Write(folder, L"Kestrin.Identity.msix", Unsigned());
    // Kept to show that a refusal leaves the file as it was, byte for byte.
    const std::string before = ReadFileBytes(package);

    try {
        PackageSigner::Sign(package, nullptr);
        ADD_FAILURE() << "signed without a certificate";
    } catch (const ArgumentNullError& e) {
        EXPECT_EQ(e.Message(), L"certWithKey");
    }
    // A certificate without its private key gets past the null check and must be stopped by the
    // next one.
    const Certificate publicOnly = SelfSigned(L"CN=Morvik");
    try {
        PackageSigner::Sign(package, &publicOnly);
        ADD_FAILURE() << "signed without a key";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.Message(), L"signing needs a certificate with a private key (certWithKey)");
    }

    const Certificate withKey = IdentityWithKey(L"Kestrin c");
    // The certificate has its key this time, so the refusal can only come from the package, which
    // already holds a signature.
    const std::wstring signedOne = Write(folder, L"signed.msix", {Manifest, BlockMap, Signature});
    try {
        PackageSigner::Sign(signedOne, &withKey);
        ADD_FAILURE() << "signed a signed package";
    } catch (const CryptographicError& e) {
        // 0x800B0003 is the system's code for a subject whose form isn't known; the unsigned
        // package gets the same one from Verify under Wine.
        EXPECT_EQ(static_cast<std::uint32_t>(e.HResult()), 0x800B0003u);
    }
    EXPECT_EQ(ReadFileBytes(package), before);

    if (RunningUnderWine()) {
        // Wine has no signing call for packages: the bound call is missing, and the file stays as it was.
        try {
            PackageSigner::Sign(package, &withKey);
            ADD_FAILURE() << "Wine signed a package";
        } catch (const CryptographicError& e) {
            // 0x8007007F is Win32 error 127, 0x7F, for a procedure that was not found.
            EXPECT_EQ(static_cast<std::uint32_t>(e.HResult()), 0x8007007Fu);
        }
        EXPECT_EQ(ReadFileBytes(package), before);
    }
}

TEST(PackageSignerTests, AnUnsignedPackageDoesNotVerify) {
    TestFolder folder(L"verify");
    const std::wstring package = Write(folder, L"Kestrin.Identity.msix", Unsigned());
    // Verify answers with a status code instead of raising an error, and 0 would mean that the
    // signature holds. Outside Wine the exact failure is left open.
    const std::int32_t result = PackageSigner::Verify(package);
    EXPECT_NE(result, 0);
    if (RunningUnderWine()) {
        EXPECT_EQ(static_cast<std::uint32_t>(result), 0x800B0003u);
    }
}
