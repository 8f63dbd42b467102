// The identity certificate in Wine's real certificate stores, under store
// names of each test's own: only the product's exact subject, thumbprint
// and marker are ever removed, the local machine's stores are never
// changed, and a query never creates a store.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "native/Identity/CertificateTrust.h"
#include "drivers/TestCertificates.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Identity;
using namespace Veltrane::Tests;

namespace {

// Checks which certificates CertificateTrust finds, adds and removes, each test working on stores
// named by its own TestCertificateStore. Certificates are put in place by Add or directly by the
// helper, then queried or removed, and the thumbprints left in the store show what really
// happened. Query and Remove weigh subject, thumbprint and marker together, while the
// previous-generation pair takes no marker and accepts two subjects. NoMarker, an empty optional,
// asks for a match whatever the marker is.
const std::optional<std::wstring> NoMarker;

// Expected lists are compared directly with what the store helper returns, so both sides need one
// fixed order that does not depend on the order of adding. The list is taken by value and the
// caller's stays as it was.
std::vector<std::wstring> Sorted(std::vector<std::wstring> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// Thumbprints are hex digits, so changing one wchar_t at a time is enough here.
std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

}  // namespace

TEST(CertificateTrustTests, AnAddedCertificateIsFoundByItsThumbprintAndMarker) {
    TestCertificateStore store;
    // Going through the DER bytes leaves the private key behind, since an encoded certificate
    // holds only the public part. Add refuses a certificate that still has its key.
    Certificate ours = Certificate::FromDer(IdentityWithKey(L"unused").Der());
    // The marker is kept as the certificate's friendly name, so it has to be set before Add for
    // the stored certificate to carry it.
    ours.SetFriendlyName(L"Kestrin 11112222333344445555666677778888");
    CertificateTrust::Add(StoreLocation::CurrentUser, store.Name(), ours);
    EXPECT_EQ(store.Thumbprints(), std::vector<std::wstring>{ours.Thumbprint()});

    // The two comparisons differ: letter case does not matter in a thumbprint but does in a
    // marker. A thumbprint of 39 digits is no prefix search; the query just answers false.
    const struct {
        const char* name;
        std::wstring thumbprint;
        std::optional<std::wstring> marker;
        bool found;
    } cases[] = {
        {"thumbprint and marker", ours.Thumbprint(), L"Kestrin 11112222333344445555666677778888", true},
        {"thumbprint in lower case", Lower(ours.Thumbprint()), L"Kestrin 11112222333344445555666677778888", true},
        {"thumbprint alone", ours.Thumbprint(), NoMarker, true},
        {"another entry's marker", ours.Thumbprint(), L"Kestrin 00000000000000000000000000000000", false},
        {"the marker in other letter case", ours.Thumbprint(), L"kestrin 11112222333344445555666677778888", false},
        {"another thumbprint", std::wstring(40, L'A'), NoMarker, false},
        {"a shortened thumbprint", ours.Thumbprint().substr(0, 39), NoMarker, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CertificateTrust::QueryStore(StoreLocation::CurrentUser, store.Name(), c.thumbprint, c.marker), c.found)
            << c.name;
}

TEST(CertificateTrustTests, OnlyOurExactSubjectThumbprintAndMarkerAreRemoved) {
    TestCertificateStore store;
    // The first two certificates share subject and marker, so only the thumbprint tells them
    // apart. The other two share the marker but have subjects that are close to ours.
    const Certificate ours = SelfSigned(L"CN=Morvik");
    const Certificate sameSubject = SelfSigned(L"CN=Morvik");
    const Certificate longerSubject = SelfSigned(L"CN=Morvik, O=Someone Else");
    const Certificate lowerSubject = SelfSigned(L"CN=morvik");
    const std::wstring marker = L"Kestrin 0123456789abcdef0123456789abcdef";
    store.Put(ours, marker);
    store.Put(sameSubject, marker);
    store.Put(longerSubject, marker);
    store.Put(lowerSubject, marker);
    const auto all = Sorted({ours.Thumbprint(), sameSubject.Thumbprint(), longerSubject.Thumbprint(),
                             lowerSubject.Thumbprint()});
    // Everything below counts on all four being present; without that, a removal count of 0 would
    // prove nothing.
    ASSERT_EQ(store.Thumbprints(), all);

    // A subject that only holds ours, or differs in letter case, is never ours.
    for (const Certificate* foreign : {&longerSubject, &lowerSubject}) {
        // Thumbprint and marker both match a stored certificate here, so the 0 comes from the
        // subject alone.
        EXPECT_EQ(CertificateTrust::Remove(StoreLocation::CurrentUser, store.Name(), foreign->Thumbprint(), marker), 0);
        EXPECT_FALSE(CertificateTrust::QueryStore(StoreLocation::CurrentUser, store.Name(), foreign->Thumbprint(), NoMarker));
    }
    // Another entry's marker removes nothing.
    EXPECT_EQ(CertificateTrust::Remove(StoreLocation::CurrentUser, store.Name(), ours.Thumbprint(),
                                       L"Kestrin ffffffffffffffffffffffffffffffff"),
              0);
    // The counts of 0 are checked against the store itself: all four are still there.
    EXPECT_EQ(store.Thumbprints(), all);

    // Remove returns how many certificates it took out. The thumbprint in lower case still
    // matches, and sameSubject stays although its subject and marker are the same.
    EXPECT_EQ(CertificateTrust::Remove(StoreLocation::CurrentUser, store.Name(), Lower(ours.Thumbprint()), marker), 1);
    EXPECT_EQ(store.Thumbprints(),
              Sorted({sameSubject.Thumbprint(), longerSubject.Thumbprint(), lowerSubject.Thumbprint()}));
    EXPECT_FALSE(CertificateTrust::QueryStore(StoreLocation::CurrentUser, store.Name(), ours.Thumbprint(), NoMarker));
    // Gone already: nothing more to remove.
    EXPECT_EQ(CertificateTrust::Remove(StoreLocation::CurrentUser, store.Name(), ours.Thumbprint(), NoMarker), 0);
}

TEST(CertificateTrustTests, AMissingStoreIsEmptyAndNeverCreated) {
    // Building the helper only settles a store name; the store comes into being with the first
    // certificate. That lets Exists at the end show whether a query or removal created it.
    TestCertificateStore user;
    TestCertificateStore machine(StoreLocation::LocalMachine);
    // Forty hex digits are a well-formed thumbprint, so RemovePreviousGeneration does not refuse
    // the argument and its 0 stands for the missing store.
    const std::wstring thumbprint(40, L'0');
    EXPECT_FALSE(CertificateTrust::QueryStore(StoreLocation::CurrentUser, user.Name(), thumbprint, NoMarker));
    EXPECT_FALSE(CertificateTrust::QueryStore(StoreLocation::LocalMachine, machine.Name(), thumbprint, NoMarker));
    EXPECT_EQ(CertificateTrust::Remove(StoreLocation::CurrentUser, user.Name(), thumbprint, NoMarker), 0);
    EXPECT_FALSE(CertificateTrust::QueryPreviousGeneration(StoreLocation::CurrentUser, user.Name(), thumbprint));
    EXPECT_EQ(CertificateTrust::RemovePreviousGeneration(StoreLocation::CurrentUser, user.Name(), thumbprint), 0);
    EXPECT_FALSE(user.Exists());
    EXPECT_FALSE(machine.Exists());
}

TEST(CertificateTrustTests, TheLocalMachinesStoresAreOnlyReadAndOnlyPublicCertificatesAreAdded) {
    TestCertificateStore machine(StoreLocation::LocalMachine);
    const Certificate ours = SelfSigned(L"CN=Morvik");
    const std::wstring marker = L"Kestrin 0123456789abcdef0123456789abcdef";
    // The message is checked as well as the type, hence try and catch. If nothing is thrown,
    // ADD_FAILURE reports it.
    try {
        CertificateTrust::Add(StoreLocation::LocalMachine, machine.Name(), ours);
        ADD_FAILURE() << "added to the machine";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.Message(), L"only an elevated System32 command adds to the LocalMachine store");
    }
    // The refusal has to come before the store is opened for writing, as that could leave an empty
    // store behind.
    EXPECT_FALSE(machine.Exists());
    // Placed there as the elevated script would: found, but never removed in process.
    machine.Put(ours, marker);
    EXPECT_TRUE(CertificateTrust::QueryStore(StoreLocation::LocalMachine, machine.Name(), ours.Thumbprint(), marker));
    // The two lambdas have different types, so each is wrapped in std::function<void()> for one
    // loop to run both. The wrapper drops the returned count, which is of no interest when the
    // call must throw.
    for (const auto& remove : {std::function<void()>([&] {
             CertificateTrust::Remove(StoreLocation::LocalMachine, machine.Name(), ours.Thumbprint(), marker);
         }),
                               std::function<void()>([&] {
                                   CertificateTrust::RemovePreviousGeneration(StoreLocation::LocalMachine,
                                                                              machine.Name(), ours.Thumbprint());
                               })}) {
        try {
            remove();
            ADD_FAILURE() << "removed from the machine";
        } catch (const InvalidOperationError& e) {
            EXPECT_EQ(e.Message(), L"only an elevated System32 command removes from the LocalMachine store");
        }
    }
    // Both refusals left the certificate where it was.
    EXPECT_EQ(machine.Thumbprints(), std::vector<std::wstring>{ours.Thumbprint()});

    TestCertificateStore user;
    // Used as it comes, without the step through DER, so the private key is still attached.
    const Certificate withKey = IdentityWithKey(L"Kestrin d");
    try {
        CertificateTrust::Add(StoreLocation::CurrentUser, user.Name(), withKey);
        ADD_FAILURE() << "added a certificate with its key";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.Message(), L"only a public certificate is added to the store (publicOnly)");
    }
    // The key is noticed before the store is created, so a refused Add leaves no trace.
    EXPECT_FALSE(user.Exists());
}

TEST(CertificateTrustTests, APreviousGenerationsCertificateGoesByEitherSubjectAndTheExactThumbprint) {
    TestCertificateStore store;
    // The first two subjects are the ones the previous-generation calls accept; the other two must
    // survive, the last because a subject is compared whole and not by its beginning.
    const Certificate previous = SelfSigned(L"CN=veltrane");
    const Certificate current = SelfSigned(L"CN=Morvik");
    const Certificate foreign = SelfSigned(L"CN=Someone");
    const Certificate longer = SelfSigned(L"CN=veltrane, O=Other");
    // The previous-generation calls take no marker, so a friendly name of no particular form must
    // not get in their way.
    for (const Certificate* c : {&previous, &current, &foreign, &longer}) store.Put(*c, L"whatever name");

    EXPECT_TRUE(CertificateTrust::QueryPreviousGeneration(StoreLocation::CurrentUser, store.Name(), previous.Thumbprint()));
    // The thumbprint is in the store, so only the subject can make this false.
    EXPECT_FALSE(CertificateTrust::QueryPreviousGeneration(StoreLocation::CurrentUser, store.Name(), foreign.Thumbprint()));
    EXPECT_EQ(CertificateTrust::RemovePreviousGeneration(StoreLocation::CurrentUser, store.Name(), foreign.Thumbprint()), 0);
    EXPECT_EQ(CertificateTrust::RemovePreviousGeneration(StoreLocation::CurrentUser, store.Name(), longer.Thumbprint()), 0);
    EXPECT_EQ(CertificateTrust::RemovePreviousGeneration(StoreLocation::CurrentUser, store.Name(), previous.Thumbprint()), 1);
    // The current subject is accepted too, and again a thumbprint in lower case matches.
    EXPECT_EQ(CertificateTrust::RemovePreviousGeneration(StoreLocation::CurrentUser, store.Name(),
                                                         Lower(current.Thumbprint())),
              1);
    EXPECT_EQ(store.Thumbprints(), Sorted({foreign.Thumbprint(), longer.Thumbprint()}));

    // A thumbprint that is not exactly 40 digits tells nothing apart.
    for (const std::wstring& bad : {std::wstring(), foreign.Thumbprint().substr(0, 38), foreign.Thumbprint() + L"00",
                                   L" " + foreign.Thumbprint().substr(1), std::wstring(40, L'G')}) {
        // Tried are an empty text, 38 and 42 characters, and two texts of the right length that
        // hold a space or the letter G, which are not hex digits. They raise an error and do not
        // return 0, so a malformed thumbprint cannot be taken for a certificate that is already
        // gone.
        EXPECT_THROW(
            CertificateTrust::RemovePreviousGeneration(StoreLocation::CurrentUser, store.Name(), bad), ArgumentError)
            << "\"" << std::string(bad.begin(), bad.end()) << "\"";
    }
    EXPECT_EQ(store.Thumbprints(), Sorted({foreign.Thumbprint(), longer.Thumbprint()}));
}
