// The identity road from start to end: decide the route, journal each
// system change before it is made, ask the user, trust the certificate,
// check the store, register the package, and undo what was journalled when
// a later step fails.
//
// The enabler holds no Windows code: every step that reaches Windows is a
// function value its creator fills in (the members below), so the road is
// the same whatever does the work. Expected failures become outcomes; only
// something unexpected fails the returned task.
//
// Threads: EnableAsync is meant for one caller thread at a time. A run goes
// on a thread-pool thread of its own and waits there for each step, which
// runs wherever its provider puts it. While a run is in progress every
// EnableAsync answers the same task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Guid.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/IChangeApplier.h"
#include "core/Journal/JournalEntry.h"
#include "core/Journal/RestoreReport.h"
#include "core/Notifications/IdentityRoute.h"
#include "core/Notifications/PreparedTrust.h"
#include "core/Notifications/TrustOutcome.h"
#include "core/Threading/Task.h"

namespace Veltrane::Core::Notifications {

enum class NotificationsState : std::int32_t {
    NeedsIdentity = 0,
    IdentityUnavailable = 1,
    NeedsConsent = 2,
    Denied = 3,
    Ready = 4,
    Checking = 5,
};

std::wstring_view ToString(NotificationsState state) noexcept;

struct IdentityEnableOutcome {
    NotificationsState State = NotificationsState::NeedsIdentity;
    // The package was registered by this run.
    bool Registered = false;
    std::optional<std::wstring> Error;
    // The report of the undo this run made, when it made one.
    std::optional<Core::Journal::RestoreReport> Undo;

    bool operator==(const IdentityEnableOutcome&) const = default;
    // "IdentityEnableOutcome { State = NeedsConsent, Registered = True, Error = , Undo =  }"
    std::wstring ToString() const;
};

class IdentityEnabler {
public:
    // The run's writable journal.
    std::shared_ptr<Core::Journal::ChangeJournal> Journal;
    // Which route this Windows offers.
    std::function<IdentityRoute()> Route;
    // The package is already registered for this install folder and its signed file is there.
    std::function<bool()> AlreadyDone;
    // Signs the package with a throw-away certificate marked for the entry.
    std::function<Threading::Task<PreparedTrust>(const Guid& entryId)> Prepare;
    // Asks the user; false when declined.
    std::function<Threading::Task<bool>(const PreparedTrust& prepared)> Confirm;
    // Adds the certificate to the trust store.
    std::function<Threading::Task<TrustOutcome>(const Guid& entryId, const PreparedTrust& prepared)> Trust;
    // The store holds the certificate with that thumbprint and the entry's marker.
    std::function<bool(const std::wstring& thumbprint, const Guid& entryId)> StoreHas;
    // Registers the signed package: none on success, else the error's text.
    std::function<Threading::Task<std::optional<std::wstring>>()> Register;
    // The change applier the undos use.
    std::function<std::shared_ptr<Core::Journal::IChangeApplier>()> ApplierFactory;
    std::wstring PackageName;
    std::wstring Publisher;
    // The journal entry that records the trust.
    std::function<Core::Journal::JournalEntry(const Guid& entryId, const DateTimeOffset& at, const std::wstring& thumbprint)>
        EntryOf;

    // REQUIRES: every member set; the enabler outlives the run it starts.
    Threading::Task<IdentityEnableOutcome> EnableAsync();

private:
    struct Journalled;
    Journalled JournalPackage();
    IdentityEnableOutcome RegisterPackage(const Guid& packageEntryId);
    IdentityEnableOutcome TrustThenRegister();
    void MarkPending(const Guid& certificateEntryId);
    Core::Journal::RestoreReport UndoEntry(const Guid& id);

    std::mutex mutex_;
    Threading::Task<IdentityEnableOutcome> running_;
};

}  // namespace Veltrane::Core::Notifications
