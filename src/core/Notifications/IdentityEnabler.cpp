/*
 * Gives the program its package identity, keeping the journal in step with each change.
 * EnableAsync picks the route: registration alone, or trusting a certificate first and then
 * registering. On both routes the journal entry is written before the change it describes, and its
 * id is passed along so that a failed step can undo exactly that entry. Expected failures come
 * back as an IdentityEnableOutcome, while unexpected journal errors are thrown on. The run in
 * progress is kept in running_, which EnableAsync uses under mutex_.
 */
#include "core/Notifications/IdentityEnabler.h"

#include "core/Common/Errors.h"
#include "core/Text/Tx.h"

namespace Veltrane::Core::Notifications {
namespace {

using Core::Journal::CertificateTrusted;
using Core::Journal::JournalEntry;
using Core::Journal::PackageIdentityRegistered;
using Core::Journal::RestoreReport;
using Text::Tx;

constexpr std::wstring_view JournalFailure = L"the journal could not be written: ";

IdentityEnableOutcome Outcome(NotificationsState state, bool registered, std::optional<std::wstring> error,
                              std::optional<RestoreReport> undo = std::nullopt) {
    return {state, registered, std::move(error), std::move(undo)};
}

// Separates journal failures that are reported as an outcome from other errors, which the callers
// rethrow.
bool IsJournalWriteFailure(const std::exception& error) noexcept {
    return IsIoOrAccess(error);
}

}  // namespace

std::wstring_view ToString(NotificationsState state) noexcept {
    switch (state) {
        case NotificationsState::NeedsIdentity: return L"NeedsIdentity";
        case NotificationsState::IdentityUnavailable: return L"IdentityUnavailable";
        case NotificationsState::NeedsConsent: return L"NeedsConsent";
        case NotificationsState::Denied: return L"Denied";
        case NotificationsState::Ready: return L"Ready";
        case NotificationsState::Checking: return L"Checking";
    }
    return L"?";
}

std::wstring IdentityEnableOutcome::ToString() const {
    // The qualifier is needed because a plain ToString would find this member function instead of
    // the one for states.
    return L"IdentityEnableOutcome { State = " + std::wstring(Notifications::ToString(State)) +
           L", Registered = " + (Registered ? L"True" : L"False") + L", Error = " + Error.value_or(L"") +
           L", Undo = " + (Undo ? Undo->ToString() : L"") + L" }";
}

// When Failed is set, EntryId is an empty Guid, so callers must look at Failed first.
struct IdentityEnabler::Journalled {
    std::optional<IdentityEnableOutcome> Failed;
    Guid EntryId;
};

Threading::Task<IdentityEnableOutcome> IdentityEnabler::EnableAsync() {
    const auto finished = [](IdentityEnableOutcome outcome) { return Threading::FromResult(std::move(outcome)); };
    const IdentityRoute route = Route();
    if (route == IdentityRoute::None)
        return finished(Outcome(NotificationsState::IdentityUnavailable, false,
                                L"this Windows offers no route to the identity package"));
    // Registered is false here because this call itself registered nothing.
    if (AlreadyDone()) return finished(Outcome(NotificationsState::NeedsConsent, false, std::nullopt));

    // Held from the check to the assignment of running_, so two callers cannot both start a run.
    std::lock_guard lock(mutex_);
    // One run at a time: a second caller shares the run in progress.
    if (running_.Valid() && !running_.IsFinished()) return running_;
    if (route == IdentityRoute::TrustThenRegister) {
        running_ = Threading::StartTask([this] { return TrustThenRegister(); });
    } else {
        // Written before the task starts: if the journal fails, nothing has been registered and
        // running_ stays as it was.
        const Journalled package = JournalPackage();
        if (package.Failed) return finished(*package.Failed);
        // The id is copied into the task because the local package is gone once this method
        // returns.
        running_ = Threading::StartTask([this, id = package.EntryId] { return RegisterPackage(id); });
    }
    return running_;
}

// Replaces the first pending package entry if there is one, so repeated attempts do not add an
// entry each time. The old entry is copied and the loop left before Supersede changes the journal.
IdentityEnabler::Journalled IdentityEnabler::JournalPackage() {
    const JournalEntry entry =
        PackageIdentityRegistered{.PackageName = PackageName, .Publisher = Publisher, .Id = Guid::New(), .At = DateTimeOffset::UtcNow()};
    try {
        std::optional<JournalEntry> earlier;
        for (const JournalEntry& pending : Journal->Pending())
            if (pending.Is<PackageIdentityRegistered>()) {
                earlier = pending;
                break;
            }
        if (earlier)
            Journal->Supersede(*earlier, entry);
        else
            Journal->Record(entry);
    } catch (const std::exception& error) {
        if (!IsJournalWriteFailure(error)) throw;
        return {Outcome(NotificationsState::IdentityUnavailable, false, std::wstring(JournalFailure) + MessageOf(error)),
                Guid()};
    }
    return {std::nullopt, entry.Id()};
}

RestoreReport IdentityEnabler::UndoEntry(const Guid& id) {
    const std::shared_ptr<Core::Journal::IChangeApplier> applier = ApplierFactory();
    // Waited for here, so the applier outlives the undo.
    return Journal->UndoOneAsync(id, *applier).Get();
}

// Expects the package entry to be in the journal already. A returned message and a thrown
// exception count as the same failure, and both lead to the undo.
IdentityEnableOutcome IdentityEnabler::RegisterPackage(const Guid& packageEntryId) {
    std::optional<std::wstring> error;
    try {
        error = Register().Get();
    } catch (const std::exception& failure) {
        error = MessageOf(failure);
    }
    if (!error) return Outcome(NotificationsState::NeedsConsent, true, std::nullopt);
    // Only the package entry goes; a trusted certificate and its entry stay.
    return Outcome(NotificationsState::NeedsIdentity, false, error, UndoEntry(packageEntryId));
}

IdentityEnableOutcome IdentityEnabler::TrustThenRegister() {
    // Created up front because the preparation, the journal entry, the trust step and the store
    // check all use the same id.
    const Guid certificateId = Guid::New();
    PreparedTrust prepared;
    try {
        prepared = Prepare(certificateId).Get();
    } catch (const std::exception& error) {
        // Nothing has been recorded yet, so there is nothing to undo.
        return Outcome(NotificationsState::NeedsIdentity, false, MessageOf(error));
    }

    try {
        Journal->Record(EntryOf(certificateId, DateTimeOffset::UtcNow(), prepared.Thumbprint));
    } catch (const std::exception& error) {
        // An InvalidOperationError is also reported as a journal failure here, unlike in
        // JournalPackage.
        if (!IsJournalWriteFailure(error) && !dynamic_cast<const InvalidOperationError*>(&error)) throw;
        return Outcome(NotificationsState::IdentityUnavailable, false, std::wstring(JournalFailure) + MessageOf(error));
    }

    bool confirmed = false;
    try {
        confirmed = Confirm(prepared).Get();
    } catch (const std::exception& error) {
        const std::wstring message = MessageOf(error);
        return Outcome(NotificationsState::NeedsIdentity, false, message, UndoEntry(certificateId));
    }
    // A refusal is not an error, so the outcome carries no message, but the entry is undone all
    // the same.
    if (!confirmed) return Outcome(NotificationsState::NeedsIdentity, false, std::nullopt, UndoEntry(certificateId));

    TrustOutcome trust;
    try {
        trust = Trust(certificateId, prepared).Get();
    } catch (const std::exception& error) {
        // Kept as a result instead of returning, because the store check below decides what
        // happens next.
        trust = TrustOutcome::Failure(MessageOf(error));
    }

    // The store has the last word: a certificate found there counts even if the trust step
    // reported a failure. If the query itself fails, present stays false and the message is kept.
    bool present = false;
    std::optional<std::wstring> storeError;
    try {
        present = StoreHas(prepared.Thumbprint, certificateId);
    } catch (const std::exception& error) {
        storeError = MessageOf(error);
    }

    if (present) {
        // The certificate is trusted: its entry stays whatever the registration does.
        const Journalled package = JournalPackage();
        if (package.Failed) return *package.Failed;
        return RegisterPackage(package.EntryId);
    }
    // The step has ended without a certificate in the store, so its entry can go. The most
    // specific reason wins: a cancellation, then the trust error, then the store error, then the
    // general text.
    if (!trust.StillRunning) {
        std::wstring text;
        if (trust.Cancelled) text = Tx::Get(L"core1.identity.declined");
        else if (trust.Error) text = *trust.Error;
        else if (storeError) text = *storeError;
        else text = Tx::Get(L"core1.identity.notInStore");
        return Outcome(NotificationsState::NeedsIdentity, false, text, UndoEntry(certificateId));
    }
    // The elevated script may still add the certificate: its entry waits for verification.
    MarkPending(certificateId);
    // No undo is reported, since the entry was kept.
    return Outcome(NotificationsState::NeedsIdentity, false,
                   trust.Error ? trust.Error : storeError ? storeError : Tx::Get(L"core1.identity.notInStore"));
}

// Supersedes the certificate's entry with a copy that has the flag set and a new time; without a
// matching entry it does nothing. A journal write failure is swallowed so that the caller can
// still return its own outcome.
void IdentityEnabler::MarkPending(const Guid& certificateEntryId) {
    try {
        for (const JournalEntry& pending : Journal->Pending()) {
            const auto* certificate = pending.As<CertificateTrusted>();
            if (!certificate || certificate->Id != certificateEntryId) continue;
            CertificateTrusted marked = *certificate;
            marked.PendingVerification = true;
            marked.At = DateTimeOffset::UtcNow();
            Journal->Supersede(pending, marked);
            // Leaves at once, because the loop must not go on over a list that Supersede may have
            // changed.
            return;
        }
    } catch (const std::exception& error) {
        if (!IsJournalWriteFailure(error)) throw;
    }
}

}  // namespace Veltrane::Core::Notifications
