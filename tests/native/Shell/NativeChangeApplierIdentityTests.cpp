// The undo of certificate and package entries through the real applier and
// a real journal file: certificates in Wine's real stores under a store name
// of each test's own, packages through a fake package manager (Wine has
// none). Only what is provably the product's own, of either generation, is
// removed; what cannot be told apart stays in the journal with its error.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "core/Journal/CertificateMarker.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Text/Tx.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/IdentityCapability.h"
#include "drivers/PackageShelf.h"
#include "drivers/TestCertificates.h"
#include "native/Shell/NativeChangeApplier.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Native::Identity;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;
using Veltrane::Core::Text::Tx;

namespace {

// Holds two appliers over one journal: the plain one has the fake package manager and no remover,
// and the elevated one has the remover and no package manager given. The remover's function keeps
// a pointer to this object, so the object must stay where it was built. As the members depend on
// each other, their order matters.
struct IdentityUndo {
    UiLanguageScope language;
    TestFolder root{L"apply-id"};
    std::wstring log = root / L"setup.log";
    // One package of each of the product's generations and one of another product, which has to
    // survive each test.
    std::shared_ptr<PackageShelf> shelf = std::make_shared<PackageShelf>(std::vector<PackageShelf::Package>{
        {L"Morvik.Kestrin", L"CN=Morvik", L"Morvik.Kestrin_1.0.0.0_neutral__m1"},
        {L"veltrane.Shell", L"CN=veltrane", L"veltrane.Shell_0.9.0.0_neutral__v1"},
        {L"Contoso.Notes", L"CN=Contoso", L"Contoso.Notes_2.0.0.0_neutral__c1"},
    });
    std::vector<std::wstring> removerCalls;
    // What the fake remover answers: nothing means that it succeeded, and a text is the error it
    // reports.
    std::optional<std::wstring> removerAnswer;
    NativeChangeApplier applier{{.LogPath = log, .TrayKeyRoot = L"Control Panel\\NotifyIconSettings",
                                 .PackageDeployment = shelf}};
    NativeChangeApplier elevated{{.LogPath = log,
                                  .TrayKeyRoot = L"Control Panel\\NotifyIconSettings",
                                  .ElevatedCertificateRemover =
                                      [this](const CertificateTrusted& entry) {
                                          // Notes the thumbprint and removes nothing, so a test
                                          // that uses it checks the journal and the calls and not
                                          // the store. The entry must have a thumbprint, as it is
                                          // read without a check.
                                          removerCalls.push_back(*entry.Thumbprint);
                                          return removerAnswer;
                                      }}};
    ChangeJournal journal{std::make_shared<FileJournalStore>(root / L"data\\journal.jsonl")};

    IdentityUndo() { Tx::Use(true); }

    RestoreReport RecordAndUndo(const JournalEntry& entry, NativeChangeApplier* with = nullptr) {
        journal.Record(entry);
        // A null "with" means the plain applier.
        return journal.UndoOne(entry.Id(), with ? *with : applier);
    }
    bool Pending(const JournalEntry& entry) {
        for (const auto& e : journal.Pending())
            if (e.Id() == entry.Id()) return true;
        return false;
    }
    std::string Log() const { return Files::FileExists(log) ? ReadFileBytes(log) : std::string(); }
    // Gives the error of the first failed entry, or an empty text if none failed. Comparing it
    // with an expected message therefore also shows that the undo failed.
    static std::wstring FailureOf(const RestoreReport& report) {
        return Elements(report.Failed).empty() ? L"" : Elements(report.Failed)[0].Error;
    }
};

// The location is recorded by name, as the journal keeps it. Each entry gets a new id, and the
// marker is made from that id, so a test makes the entry first and puts the certificate with its
// marker in the store afterwards.
CertificateTrusted CertificateEntry(const TestCertificateStore& store, std::wstring subject, std::wstring thumbprint) {
    return CertificateTrusted{.StoreLocation = store.Location() == StoreLocation::LocalMachine ? L"LocalMachine"
                                                                                                : L"CurrentUser",
                              .StoreName = store.Name(),
                              .Subject = std::move(subject),
                              .Thumbprint = std::move(thumbprint),
                              .Id = Guid::New(),
                              .At = DateTimeOffset::Now()};
}

// Thumbprints of newly made certificates come in no order known beforehand, so an expected list of
// several is sorted before it is compared.
std::vector<std::wstring> Sorted(std::vector<std::wstring> values) {
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace

TEST(NativeChangeApplierIdentityTests, OurTrustedCertificateGoesByItsThumbprintAndItsEntrysMarker) {
    IdentityUndo f;
    TestCertificateStore store;
    const Certificate ours = SelfSigned(L"CN=Morvik");
    const Certificate sameSubject = SelfSigned(L"CN=Morvik");
    const CertificateTrusted entry = CertificateEntry(store, L"CN=Morvik", ours.Thumbprint());
    store.Put(ours, CertificateMarker::Of(entry.Id));
    // The second certificate has the same subject and even the same marker, so the thumbprint is
    // the one thing that keeps it from being removed.
    store.Put(sameSubject, CertificateMarker::Of(entry.Id));

    const RestoreReport report = f.RecordAndUndo(entry);
    EXPECT_TRUE(report.Ok()) << WideToUtf8(report.ToString());
    EXPECT_FALSE(f.Pending(entry));
    EXPECT_EQ(store.Thumbprints(), std::vector<std::wstring>{sameSubject.Thumbprint()});

    // Gone already, or carrying another entry's marker: nothing of this entry is left, and it leaves the journal.
    const Certificate other = SelfSigned(L"CN=Morvik");
    // This certificate is there under the recorded thumbprint, but its marker belongs to another
    // id. The undo must leave it alone and still count as done, as it does for the first
    // thumbprint, whose certificate was removed above.
    store.Put(other, CertificateMarker::Of(Guid::New()));
    for (const std::wstring& thumbprint : {ours.Thumbprint(), other.Thumbprint()}) {
        const CertificateTrusted again = CertificateEntry(store, L"CN=Morvik", thumbprint);
        EXPECT_TRUE(f.RecordAndUndo(again).Ok());
        EXPECT_FALSE(f.Pending(again));
    }
    EXPECT_EQ(store.Thumbprints(), Sorted({sameSubject.Thumbprint(), other.Thumbprint()}));

    // A missing store is not created by the undo.
    TestCertificateStore missing;
    // The undo finds no store to look in, which counts as nothing left to remove.
    EXPECT_TRUE(f.RecordAndUndo(CertificateEntry(missing, L"CN=Morvik", ours.Thumbprint())).Ok());
    EXPECT_FALSE(missing.Exists());
}

TEST(NativeChangeApplierIdentityTests, TheUndoAsksTheReplaceableStoreQuery) {
    IdentityUndo f;
    TestCertificateStore store;
    const Certificate ours = SelfSigned(L"CN=Morvik");
    const CertificateTrusted entry = CertificateEntry(store, L"CN=Morvik", ours.Thumbprint());
    store.Put(ours, CertificateMarker::Of(entry.Id));
    std::vector<std::wstring> asked;
    // The replacement is held by this variable, which therefore has to live until the undo is
    // over. It also writes to asked, which is declared before it and so outlives it.
    auto query = IdentityCapability::StoreQuery().Override(
        [&](StoreLocation location, const std::wstring& name, const std::wstring& thumbprint,
            const std::optional<std::wstring>& marker) {
            asked.push_back(std::to_wstring(static_cast<int>(location)) + L" " + name + L" " + thumbprint + L" " +
                            marker.value_or(L"-"));
            // Answers that the certificate is not there although it is, so that an undo which
            // looked into the store by some other way would give itself away by removing it.
            return false;
        });
    EXPECT_TRUE(f.RecordAndUndo(entry).Ok());
    // One question is expected, with the marker made from the entry's own id. The leading 1 is the
    // number of this store's location.
    EXPECT_EQ(asked, std::vector<std::wstring>{L"1 " + store.Name() + L" " + ours.Thumbprint() + L" " +
                                               CertificateMarker::Of(entry.Id)});
    // It answered "not there", so nothing was removed.
    EXPECT_EQ(store.Thumbprints(), std::vector<std::wstring>{ours.Thumbprint()});
}

TEST(NativeChangeApplierIdentityTests, AMachineStoresCertificateNeedsTheElevatedRemover) {
    IdentityUndo f;
    TestCertificateStore machine(StoreLocation::LocalMachine);
    const Certificate ours = SelfSigned(L"CN=Morvik");
    const CertificateTrusted entry = CertificateEntry(machine, L"CN=Morvik", ours.Thumbprint());
    machine.Put(ours, CertificateMarker::Of(entry.Id));

    // No remover, as in the setup: the entry stays with its error, the certificate with it.
    const RestoreReport withoutRemover = f.RecordAndUndo(entry);
    EXPECT_EQ(IdentityUndo::FailureOf(withoutRemover),
              L"Administrator permission is needed; remove Kestrin from Settings > Apps");
    EXPECT_TRUE(f.Pending(entry));
    EXPECT_EQ(machine.Thumbprints(), std::vector<std::wstring>{ours.Thumbprint()});

    // The same entry is now tried again through the journal: it is still there after the refusal,
    // so it is not recorded a second time. An error from the remover is passed on word for word.
    f.removerAnswer = L"the elevated removal failed";
    EXPECT_EQ(IdentityUndo::FailureOf(f.journal.UndoOne(entry.Id, f.elevated)), L"the elevated removal failed");
    EXPECT_TRUE(f.Pending(entry));
    f.removerAnswer.reset();
    EXPECT_TRUE(f.journal.UndoOne(entry.Id, f.elevated).Ok());
    EXPECT_FALSE(f.Pending(entry));
    // Two calls: the one that failed and the one that succeeded. The first attempt, with the plain
    // applier, had no remover to call.
    EXPECT_EQ(f.removerCalls, (std::vector<std::wstring>{ours.Thumbprint(), ours.Thumbprint()}));

    // Already gone: done in either location, without any remover.
    const CertificateTrusted gone = CertificateEntry(machine, L"CN=Morvik", std::wstring(40, L'A'));
    EXPECT_TRUE(f.RecordAndUndo(gone).Ok());
    EXPECT_EQ(f.removerCalls.size(), 2u);
}

TEST(NativeChangeApplierIdentityTests, APreviousGenerationsCertificateGoesOnlyWithItsExactThumbprint) {
    IdentityUndo f;
    TestCertificateStore store;
    const Certificate previous = SelfSigned(L"CN=veltrane");
    const Certificate current = SelfSigned(L"CN=Morvik");
    const Certificate foreign = SelfSigned(L"CN=veltrane, O=Someone Else");
    // The three get the same friendly name, which is no entry's marker, so the name cannot be what
    // decides which of them goes.
    for (const Certificate* c : {&previous, &current, &foreign}) store.Put(*c, L"veltrane identity");

    // Still trusted: removed, whatever its friendly name, and the entry leaves the journal only then.
    const CertificateTrusted entry = CertificateEntry(store, L"CN=veltrane", previous.Thumbprint());
    EXPECT_TRUE(f.RecordAndUndo(entry).Ok());
    EXPECT_FALSE(f.Pending(entry));
    // A recorded subject in other letter case is still the previous generation's; the certificate may carry ours.
    EXPECT_TRUE(f.RecordAndUndo(CertificateEntry(store, L"cn=VELTRANE", current.Thumbprint())).Ok());
    // A certificate with another subject is never removed.
    EXPECT_TRUE(f.RecordAndUndo(CertificateEntry(store, L"CN=veltrane", foreign.Thumbprint())).Ok());
    // The first two are gone. The foreign one stays although its exact thumbprint was recorded,
    // because its own subject has more in it than "CN=veltrane".
    EXPECT_EQ(store.Thumbprints(), std::vector<std::wstring>{foreign.Thumbprint()});

    // Without a whole thumbprint nothing can be told apart: the entry stays with its error.
    for (const std::wstring& thumbprint : {std::wstring(), foreign.Thumbprint().substr(0, 20), std::wstring(40, L'x')}) {
        // The loop tries an empty thumbprint, the first 20 digits of a real one, and one of the
        // right length, 40, whose characters are not hex digits. The half one would match the
        // foreign certificate if a beginning were enough.
        const CertificateTrusted unknown = CertificateEntry(store, L"CN=veltrane", thumbprint);
        const RestoreReport report = f.RecordAndUndo(unknown);
        EXPECT_EQ(IdentityUndo::FailureOf(report),
                  L"The recorded certificate's thumbprint is not a whole one; nothing removed: " + thumbprint);
        // Unlike a certificate that is already gone, a record that cannot be read stays in the
        // journal, and the log notes the refusal with the thumbprint in quotes, so that an empty
        // one is visible too.
        EXPECT_TRUE(f.Pending(unknown));
        EXPECT_NE(f.Log().find("identity: certificate record refused, its thumbprint is not a whole one: \"" +
                               WideToUtf8(thumbprint) + "\"\r\n"),
                  std::string::npos)
            << f.Log();
    }
    EXPECT_EQ(store.Thumbprints(), std::vector<std::wstring>{foreign.Thumbprint()});

    // In a machine store it needs the elevated remover, like ours.
    TestCertificateStore machine(StoreLocation::LocalMachine);
    // The same certificate that was removed from the user's store above is put into a machine
    // store, so the location is what makes the difference.
    machine.Put(previous, L"veltrane identity");
    const CertificateTrusted inMachine = CertificateEntry(machine, L"CN=veltrane", previous.Thumbprint());
    EXPECT_EQ(IdentityUndo::FailureOf(f.RecordAndUndo(inMachine)),
              L"Administrator permission is needed; remove Kestrin from Settings > Apps");
    EXPECT_TRUE(f.journal.UndoOne(inMachine.Id, f.elevated).Ok());
    // One call, since the attempt with the plain applier ended in the permission error without a
    // remover.
    EXPECT_EQ(f.removerCalls, std::vector<std::wstring>{previous.Thumbprint()});
}

TEST(NativeChangeApplierIdentityTests, OurPackageOfEitherGenerationIsRemovedAndNoOtherOne) {
    IdentityUndo f;
    // Gives each entry a new id, so entries with the same name and publisher are recorded and
    // undone separately.
    const auto packageEntry = [](std::wstring name, std::wstring publisher) {
        return PackageIdentityRegistered{.PackageName = std::move(name), .Publisher = std::move(publisher),
                                         .Id = Guid::New(), .At = DateTimeOffset::Now()};
    };
    const PackageIdentityRegistered ours = packageEntry(L"Morvik.Kestrin", L"CN=Morvik");
    EXPECT_TRUE(f.RecordAndUndo(ours).Ok());
    EXPECT_FALSE(f.Pending(ours));
    EXPECT_EQ(f.shelf->FullNames(), (std::vector<std::wstring>{L"veltrane.Shell_0.9.0.0_neutral__v1",
                                                               L"Contoso.Notes_2.0.0.0_neutral__c1"}));
    // The previous generation's, and ours again once it is gone: done.
    EXPECT_TRUE(f.RecordAndUndo(packageEntry(L"veltrane.Shell", L"CN=veltrane")).Ok());
    // The package was removed by the first undo, and an entry for a package that is no longer
    // there counts as done.
    EXPECT_TRUE(f.RecordAndUndo(packageEntry(L"Morvik.Kestrin", L"CN=Morvik")).Ok());
    EXPECT_EQ(f.shelf->FullNames(), std::vector<std::wstring>{L"Contoso.Notes_2.0.0.0_neutral__c1"});

    // Another product's package, or ours under another publisher, is refused and stays in the journal.
    for (const auto& [name, publisher] : {std::pair{L"Contoso.Notes", L"CN=Contoso"},
                                          std::pair{L"Morvik.Kestrin", L"CN=Contoso"},
                                          std::pair{L"veltrane.Shell", L"CN=Morvik"}}) {
        // Name and publisher must belong to the same generation: "veltrane.Shell" with "CN=Morvik"
        // is refused although each half is ours by itself. Both of our packages are gone from the
        // shelf by now, yet these entries are refused and not taken as done, so the record is
        // checked before the package is looked for.
        const PackageIdentityRegistered foreign = packageEntry(name, publisher);
        const RestoreReport report = f.RecordAndUndo(foreign);
        EXPECT_EQ(IdentityUndo::FailureOf(report), L"The recorded package is not our identity package; left alone: " +
                                                      std::wstring(name) + L" (" + publisher + L")");
        EXPECT_TRUE(f.Pending(foreign));
        EXPECT_NE(f.Log().find("identity: package record refused, not our identity package: \"" + WideToUtf8(name) +
                               "\" \"" + WideToUtf8(publisher) + "\"\r\n"),
                  std::string::npos);
    }
    // The package of the other product is still there, although an entry with its exact name and
    // publisher was undone above.
    EXPECT_EQ(f.shelf->FullNames(), std::vector<std::wstring>{L"Contoso.Notes_2.0.0.0_neutral__c1"});
}

TEST(NativeChangeApplierIdentityTests, AFailedPackageRemovalKeepsTheEntryWithTheWordedError) {
    IdentityUndo f;
    // The code does not fit a positive 32-bit integer, so it is cast to the signed type that the
    // result holds; the message below shows it again as 0x80073CFB.
    f.shelf->FailWith = DeploymentOutcome{DeploymentResult{L"system text", static_cast<std::int32_t>(0x80073CFB)}, 0};
    const PackageIdentityRegistered entry{.PackageName = L"Morvik.Kestrin", .Publisher = L"CN=Morvik",
                                          .Id = Guid::New(), .At = DateTimeOffset::Now()};
    const RestoreReport report = f.RecordAndUndo(entry);
    // For this code the user gets the product's own wording with the code after it, and the
    // system's text does not appear.
    EXPECT_EQ(IdentityUndo::FailureOf(report),
              L"An old identity package is still there; remove it in History and add it again (HRESULT 0x80073CFB)");
    EXPECT_TRUE(f.Pending(entry));

    // Without a package manager (Wine), the default applier cannot remove it: the entry stays.
    if (RunningUnderWine()) {
        // No package manager is passed in here, so the applier falls back on its default. The
        // entry is the one left pending above, tried again through the same journal.
        NativeChangeApplier windows({.LogPath = f.log, .TrayKeyRoot = L"Control Panel\\NotifyIconSettings"});
        const RestoreReport real = f.journal.UndoOne(entry.Id, windows);
        EXPECT_EQ(real.Undone, 0);
        // The exact code is left open. An HRESULT that reports a failure has its top bit set, so
        // written in hex it starts with 8 or a higher digit, and the check looks for the 8.
        EXPECT_NE(IdentityUndo::FailureOf(real).find(L"0x8"), std::wstring::npos) << WideToUtf8(IdentityUndo::FailureOf(real));
        EXPECT_TRUE(f.Pending(entry));
    }
}
