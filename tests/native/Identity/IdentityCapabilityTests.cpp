// The identity route and the signer of a signed package: the built-in
// store probe keeps every route shut, the replaceable hooks open them for a
// scope, and the signer is the certificate that really signed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Notifications/IdentityRoute.h"
#include "native/Identity/IdentityCapability.h"
#include "drivers/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Identity;
using namespace Veltrane::Tests;
using Veltrane::Core::Notifications::IdentityRoute;

namespace {

// Only the signature member varies between callers, so a different answer can come from the
// signature bytes alone and not from the manifest or the block map.
std::string Package(const std::string& signature) {
    return MakeZip({{"AppxManifest.xml", "<Package/>"}, {"AppxBlockMap.xml", "<BlockMap/>"},
                    {"AppxSignature.p7x", signature}});
}

}  // namespace

TEST(IdentityCapabilityTests, TheSignerIsTheCertificateThatSigned) {
    TestFolder folder(L"signer");
    // Same subject as the real signer but another certificate, so a lookup by subject could pick
    // the wrong one.
    const Certificate decoy = SelfSigned(L"CN=Morvik");
    const Certificate signer = SelfSigned(L"CN=Morvik", true);
    const Certificate foreignSigner = SelfSigned(L"CN=Someone", true);
    // Each case overwrites the same file, and handing the path back lets the loop write and ask in
    // one expression.
    const auto write = [&](const std::string& bytes) {
        const std::wstring path = folder / L"Kestrin.Identity.msix";
        WriteFileBytes(path, bytes);
        return path;
    };
    const auto thumbprint = [](const Certificate& c) { return std::optional<std::wstring>(c.Thumbprint()); };
    const std::optional<std::wstring> none;
    // The message follows a four-byte prefix. In the third case a certificate of our subject is
    // carried along but did not sign, so the answer is none. In the fourth the message names a
    // signer whose certificate it does not hold. The large case has 4 + 1,048,577 = 1,048,581
    // signature bytes, just past the 1,048,576 of a mebibyte.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::wstring> expected;
    } cases[] = {
        {"signed by ours with a decoy of our subject first",
         Package("PKCX" + SignedMessage(signer, {&decoy, &signer})), thumbprint(signer)},
        {"signed by ours alone", Package("PKCX" + SignedMessage(signer, {&signer})), thumbprint(signer)},
        {"signed by another subject beside one of ours", Package("PKCX" + SignedMessage(foreignSigner, {&decoy, &foreignSigner})),
         none},
        {"the signing certificate left out", Package("PKCX" + SignedMessage(signer, {&decoy})), none},
        {"no magic", Package("PKCY" + SignedMessage(signer, {&signer})), none},
        {"four bytes", Package("PKCX"), none},
        {"magic and garbage", Package("PKCX not a message"), none},
        {"no signature member", MakeZip({{"AppxManifest.xml", "<Package/>"}}), none},
        {"a signature over a mebibyte", Package("PKCX" + std::string(1'048'577, 'x')), none},
        {"not an archive", "PK nothing", none},
    };
    for (const auto& c : cases) EXPECT_EQ(IdentityCapability::SignerThumbprintOf(write(c.bytes)), c.expected) << c.name;
    // A path with no file gives an empty answer as well; an exception escaping here would fail the
    // test.
    EXPECT_EQ(IdentityCapability::SignerThumbprintOf(folder / L"missing.msix"), none);
}

TEST(IdentityCapabilityTests, WithTheBuiltInProbeThereIsNoRoute) {
    // The first call returns the hook, the second runs the probe installed in it; the built-in one
    // gives a default answer.
    EXPECT_EQ(IdentityCapability::StoreProbe()(), StoreProbeAnswer{});
    TestFolder folder(L"route");
    const Certificate signer = SelfSigned(L"CN=Morvik", true);
    WriteFileBytes(folder / L"Kestrin.Identity.msix", Package("PKCX" + SignedMessage(signer, {&signer})));
    // Signature and trust are both forced open, which leaves the store probe as the only thing
    // that can shut the route. The overrides are kept in locals because each lasts only as long as
    // the object returned.
    auto verified = IdentityCapability::SignatureVerifier().Override([](const std::wstring&) { return 0; });
    auto trusted = IdentityCapability::SignerTrusted().Override([](StoreLocation, const std::wstring&) { return true; });
    EXPECT_EQ(IdentityCapability::Detect(folder.Path(), true), IdentityRoute::None);
    EXPECT_EQ(IdentityCapability::Detect(folder.Path(), false), IdentityRoute::None);
}

TEST(IdentityCapabilityTests, TheRouteFollowsTheStoreTheSignatureAndTheSignersTrust) {
    TestFolder folder(L"route");
    const Certificate signer = SelfSigned(L"CN=Morvik", true);
    const std::wstring package = folder / L"Kestrin.Identity.msix";
    WriteFileBytes(package, Package("PKCX" + SignedMessage(signer, {&signer})));

    // Both hooks write to one list, so the comparison below checks their order as well as their
    // arguments.
    std::vector<std::wstring> asked;
    std::int32_t verdict = 0;
    bool trusts = true;
    auto probe = IdentityCapability::StoreProbe().Override(
        [] { return StoreProbeAnswer{true, StoreLocation::LocalMachine}; });
    // The verdict is captured by reference, so assigning to it later changes the answer without
    // installing a new override.
    auto verifier = IdentityCapability::SignatureVerifier().Override([&](const std::wstring& path) {
        asked.push_back(L"verify " + path);
        return verdict;
    });
    auto trusted = IdentityCapability::SignerTrusted().Override([&](StoreLocation location, const std::wstring& thumbprint) {
        asked.push_back(L"trusted " + std::to_wstring(static_cast<int>(location)) + L" " + thumbprint);
        return trusts;
    });

    EXPECT_EQ(IdentityCapability::Detect(folder.Path(), false), IdentityRoute::Register);
    // The signature is verified first, on the full path, and only then is the signer's thumbprint
    // looked up. The 2 is the numeric value of LocalMachine.
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"verify " + package, L"trusted 2 " + signer.Thumbprint()}));

    // Without trust the second argument decides: true offers the trust step first, false leaves no
    // route.
    trusts = false;
    EXPECT_EQ(IdentityCapability::Detect(folder.Path(), true), IdentityRoute::TrustThenRegister);
    EXPECT_EQ(IdentityCapability::Detect(folder.Path(), false), IdentityRoute::None);
    trusts = true;
    // Trust is back on, so the failing verdict alone causes the result. The cast is needed because
    // the value is above the largest signed 32-bit number and becomes negative.
    verdict = static_cast<std::int32_t>(0x800B0100);  // no signature
    EXPECT_EQ(IdentityCapability::Detect(folder.Path(), true), IdentityRoute::TrustThenRegister);
    verdict = 0;
    DeleteTree(package);
    // Emptied so that the last check shows that neither hook is asked when there is no package
    // file to judge.
    asked.clear();
    EXPECT_EQ(IdentityCapability::Detect(folder.Path(), true), IdentityRoute::TrustThenRegister);
    EXPECT_TRUE(asked.empty());
}

TEST(IdentityCapabilityTests, AnOverrideEndsWithItsScopeAndOverridesNest) {
    {
        auto outer = IdentityCapability::StoreProbe().Override([] { return StoreProbeAnswer{true, StoreLocation::LocalMachine}; });
        {
            // The inner override hides the outer one until its block ends; then the outer answer
            // returns, and after that the built-in one.
            auto inner = IdentityCapability::StoreProbe().Override(
                [] { return StoreProbeAnswer{true, StoreLocation::CurrentUser}; });
            EXPECT_EQ(IdentityCapability::StoreProbe()().Location, StoreLocation::CurrentUser);
        }
        EXPECT_EQ(IdentityCapability::StoreProbe()().Location, StoreLocation::LocalMachine);
    }
    EXPECT_EQ(IdentityCapability::StoreProbe()(), StoreProbeAnswer{});

    // The default store query looks into the real store.
    TestCertificateStore store;
    const Certificate ours = SelfSigned(L"CN=Morvik");
    store.Put(ours, L"Kestrin m");
    EXPECT_TRUE(IdentityCapability::StoreQuery()(StoreLocation::CurrentUser, store.Name(), ours.Thumbprint(), L"Kestrin m"));
    // The thumbprint is the stored one and only the last letter of the name differs, so a match
    // needs both.
    EXPECT_FALSE(IdentityCapability::StoreQuery()(StoreLocation::CurrentUser, store.Name(), ours.Thumbprint(), L"Kestrin n"));
}
