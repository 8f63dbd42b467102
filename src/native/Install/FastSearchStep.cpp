#include "native/Install/FastSearchStep.h"

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Index/IndexServiceCommands.h"
#include "core/Install/LegacyInstallCleanup.h"
#include "core/Journal/IChangeApplier.h"
#include "core/Text/Tx.h"
#include "native/Index/IndexServiceControl.h"

namespace Veltrane::Native::Install {
namespace {

using Core::Index::IndexServiceNames;
using Core::Index::IndexServiceState;
using Core::Journal::IndexServiceInstalled;
using Core::Journal::JournalEntry;
using Core::Notifications::TrustOutcome;
using Core::Text::Tx;

}  // namespace

FastSearchStep::FastSearchStep(Core::Journal::ChangeJournal* journal, const Core::Install::IPayload* payload,
                               std::wstring installDir, std::wstring ownerSid, RunStandalone runStandalone,
                               Observe observe, Confirm confirm, Log log, std::optional<std::wstring> programFiles)
    : journal_(journal),
      payload_(payload),
      installDir_(std::move(installDir)),
      ownerSid_(std::move(ownerSid)),
      runStandalone_(std::move(runStandalone)),
      observe_(std::move(observe)),
      confirm_(std::move(confirm)),
      log_(std::move(log)),
      programFilesGiven_(std::move(programFiles)) {
    // The arguments were moved into the members above, so the checks must read the members; the
    // parameters may already be empty.
    if (!journal_) throw Core::ArgumentNullError(L"journal");
    if (!payload_) throw Core::ArgumentNullError(L"payload");
    if (installDir_.empty()) throw Core::ArgumentNullError(L"installDir");
    if (ownerSid_.empty()) throw Core::ArgumentNullError(L"ownerSid");
    if (!runStandalone_) throw Core::ArgumentNullError(L"runStandalone");
    if (!observe_) throw Core::ArgumentNullError(L"observe");
    if (!confirm_) throw Core::ArgumentNullError(L"confirm");
    if (!log_) throw Core::ArgumentNullError(L"log");
}

const std::wstring& FastSearchStep::ExpectedSha256() {
    return expectedSha256_.Get([&] { return payload_->Sha256Of(IndexServiceNames::Program); });
}

const std::wstring& FastSearchStep::ProgramFiles() {
    // A folder given to the constructor wins; the system is asked only without one, and only when
    // first needed.
    return programFiles_.Get(
        [&] { return programFilesGiven_ ? *programFilesGiven_ : Index::IndexServiceControl::ProgramFilesFolder(); });
}

std::wstring FastSearchStep::ConfirmLines() {
    std::wstring lines = L"Kurulacak servis: " + std::wstring(IndexServiceNames::Service) + L"\nSHA-256: " +
                         ExpectedSha256();
    if (ReplacesOld) lines += L"\n" + Tx::Get(L"setup.fastSearch.replacesOld");
    return lines;
}

std::wstring FastSearchStep::Fragment() {
    // The path points into the install folder but the hash comes from the payload, so the script
    // is told which content to expect, not what the folder happens to hold.
    return Core::Index::IndexServiceCommands::InstallFragment(Core::Paths::Combine(installDir_, IndexServiceNames::Program),
                                                              ExpectedSha256(), ownerSid_);
}

std::wstring FastSearchStep::HalfDone() { return Tx::Get(L"setup.install.fastHalfDone"); }

// Observes afresh for each question. The question runs inside the try as well, so a failure of
// these kinds while it fetches the hash or the folder also answers false.
template <class Question>
bool FastSearchStep::Ask(Question question) {
    try {
        return question(observe_());
    } catch (const std::exception& e) {
        if (!Index::IndexServiceControl::CannotTell(e)) throw;
        return false;
    }
}

bool FastSearchStep::AlreadyInstalled() {
    return Ask([&](const IndexServiceState& s) { return s.IsInstalledAs(ExpectedSha256(), ProgramFiles()); });
}

bool FastSearchStep::OtherVersionStands() {
    // False here does not prove that no such version stands, because a state that cannot be read
    // answers false too.
    return Ask([&](const IndexServiceState& s) {
        return s.ServiceExists && !s.IsInstalledAs(ExpectedSha256(), ProgramFiles()) &&
               !s.IsUpdatableTo(ExpectedSha256(), ProgramFiles(), ownerSid_);
    });
}

bool FastSearchStep::UpdatesOwnService() {
    return Ask([&](const IndexServiceState& s) { return s.IsUpdatableTo(ExpectedSha256(), ProgramFiles(), ownerSid_); });
}

void FastSearchStep::Prepare() {
    if (prepared_) return;
    const std::wstring& sha = ExpectedSha256();
    for (const JournalEntry& entry : journal_->Pending()) {
        const auto* service = entry.As<IndexServiceInstalled>();
        // A record without a hash is passed over. The owner must match exactly, while the hash may
        // differ in letter case.
        if (service && service->ExeSha256 && Core::Strings::EqualsIgnoreCase(*service->ExeSha256, sha) &&
            service->OwnerSid == ownerSid_) {
            prepared_ = entry;
            // Marks the record as inherited, which keeps Declined from dropping it.
            recordedHere_ = false;
            return;
        }
    }
    const JournalEntry entry = IndexServiceInstalled{
        .OwnerSid = ownerSid_, .ExeSha256 = sha, .Id = Core::Guid::New(), .At = Core::DateTimeOffset::UtcNow()};
    // Recording comes before the members are set: if the journal raises, the step stays unprepared
    // and a later call tries again.
    journal_->Record(entry);
    prepared_ = entry;
    recordedHere_ = true;
}

Core::Threading::Task<std::optional<std::wstring>> FastSearchStep::FinishAsync() {
    return Core::Threading::StartTask([this] { return Finish(); });
}

std::optional<std::wstring> FastSearchStep::Finish() {
    Prepare();
    std::optional<TrustOutcome> outcome;
    if (Batched) {
        outcome = BatchedOutcome;
    } else {
        if (DeclinedEarlier || !confirm_(ConfirmLines())) return Declined();
        try {
            outcome = runStandalone_(Fragment()).Get();
            // The note only says what became of the service; the log keeps why.
            if (!outcome->Ok && outcome->Error) log_(L"fast search: the administrator step failed: " + *outcome->Error);
        } catch (...) {
            const std::wstring message = Core::DescribeCurrentException().Message;
            log_(L"fast search: the administrator step could not be started: " + message);
            outcome = TrustOutcome::Failure(message);
        }
    }

    IndexServiceState state;
    try {
        state = observe_();
    } catch (const std::exception& e) {
        if (!Index::IndexServiceControl::CannotTell(e)) throw;
        log_(L"fast search: the service state could not be read: " + Core::MessageOf(e));
        return HalfDone();
    }
    if (state.IsInstalledAs(ExpectedSha256(), ProgramFiles())) {
        DropStaleRecords();
        return std::nullopt;
    }
    // The script may still finish.
    if (outcome && outcome->StillRunning) return HalfDone();
    // Our service at another build, untouched or rolled back.
    if (state.IsUpdatableTo(ExpectedSha256(), ProgramFiles(), ownerSid_)) return Tx::Get(L"setup.install.fastKept");
    if (state.IsGone()) {
        Drop();
        return Tx::Get(L"setup.install.fastNotAdded");
    }
    // Something of the service is there, but not ours at this build: the record stays for a later uninstall.
    return HalfDone();
}

std::optional<std::wstring> FastSearchStep::Declined() {
    // The script has not run at this point, so a record made by this run describes nothing and can
    // go.
    if (recordedHere_) {
        Drop();
    } else {
        // A record of an earlier run may still stand for a service of ours that is installed.
        log_(L"fast search: declined; the record of an earlier run stays in the journal");
    }
    return Tx::Get(L"setup.install.fastNotAdded");
}

void FastSearchStep::DropStaleRecords() {
    // Without this callback nobody can tell whether the old service is gone, so its records are
    // kept.
    if (!ObservePrevious) return;
    IndexServiceState previous;
    try {
        previous = ObservePrevious();
    } catch (const std::exception& e) {
        if (!Index::IndexServiceControl::CannotTell(e)) throw;
        log_(L"fast search: the previous version's service could not be read: " + Core::MessageOf(e));
        return;
    }
    // While the old service stands, its record is still needed to account for it.
    if (!previous.IsGone()) {
        log_(L"fast search: the previous version's service is still there; its record stays");
        return;
    }
    Core::Journal::NoUndo forget;
    for (const JournalEntry& stale : Core::Install::LegacyInstallCleanup::StaleServiceRecords(journal_->Pending(),
                                                                                            ExpectedSha256())) {
        // Records are removed one by one; a failure reported for one is logged and the loop goes
        // on to the next.
        const auto report = journal_->UndoOne(stale, forget);
        if (report.Undone > 0)
            log_(L"fast search: the previous version's service record was dropped (the service is gone)");
        else if (const auto failures = Core::Journal::Elements(report.Failed); !failures.empty())
            log_(L"fast search: the previous version's service record stays: " + failures[0].Error);
    }
}

void FastSearchStep::Drop() {
    if (!prepared_) return;
    Core::Journal::NoUndo forget;
    const auto report = journal_->UndoOne(*prepared_, forget);
    // A store error and a failed entry are reported separately, so both are checked; either is
    // logged and does not fail the step.
    if (report.StoreError) log_(L"fast search: the service record could not be dropped: " + *report.StoreError);
    if (const auto failures = Core::Journal::Elements(report.Failed); !failures.empty())
        log_(L"fast search: the service record could not be dropped: " + failures[0].Error);
    // Cleared even if the journal kept the record. A later Prepare then searches the pending
    // records again and may reuse it as an inherited one.
    prepared_.reset();
    recordedHere_ = false;
}

}  // namespace Veltrane::Native::Install
