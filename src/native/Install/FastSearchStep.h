// The install step that adds or updates the fast file search service. In
// one run it records the service in the change journal before anything
// changes (or reuses a pending record that covers it), shows the
// confirmation page, runs the elevated service script through the setup's
// runner, then looks at the service again and words the outcome from what
// it sees, never from the script's status: success (no note), half done,
// kept at the previous build, or not added. Records that no longer stand for
// anything are dropped; a record reused from an earlier run is never dropped
// on a declined page, since it may still stand for a service of ours that is
// installed.
//
// The setup supplies what is Windows- or run-specific as callbacks. Before
// the installer runs, it asks whether the service is already installed at
// this build, whether our own service can be updated in place, and whether
// a version stands that cannot be updated (observation failures answer
// false). The installer runs FinishAsync after its point of no return and
// waits for it; the page and the elevated run happen on their own threads.
// One instance serves one install run, used from one thread at a time; the
// members are set before FinishAsync.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/Common/Lazy.h"
#include "core/Index/IndexServiceState.h"
#include "core/Install/PayloadArchive.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/JournalEntry.h"
#include "core/Notifications/TrustOutcome.h"
#include "core/Threading/Task.h"

namespace Veltrane::Native::Install {

class FastSearchStep {
public:
    // Runs the elevated batch that holds the given fragment alone.
    using RunStandalone = std::function<Core::Threading::Task<Core::Notifications::TrustOutcome>(const std::wstring&)>;
    using Observe = std::function<Core::Index::IndexServiceState()>;
    // Shows the confirmation page with the text; true when confirmed.
    using Confirm = std::function<bool(const std::wstring&)>;
    using Log = std::function<void(const std::wstring&)>;

    // ArgumentNullError naming the first missing one of journal, payload,
    // installDir, ownerSid (empty counts as missing), runStandalone, observe,
    // confirm and log. Without a Program Files folder the system's is used.
    FastSearchStep(Core::Journal::ChangeJournal* journal, const Core::Install::IPayload* payload,
                   std::wstring installDir, std::wstring ownerSid, RunStandalone runStandalone, Observe observe,
                   Confirm confirm, Log log, std::optional<std::wstring> programFiles = std::nullopt);

    // Observes the previous generation's service; absent: stale records stay.
    Observe ObservePrevious;
    // The service replaces the previous generation's: one more confirmation line.
    bool ReplacesOld = false;
    // The fragment ran inside the identity trust script: neither ask nor elevate.
    bool Batched = false;
    // The outcome of that identity trust run.
    std::optional<Core::Notifications::TrustOutcome> BatchedOutcome;
    // The user already declined a page that showed this step's lines.
    bool DeclinedEarlier = false;

    // The payload's SHA-256 of "KestrinIndex.exe", computed once.
    const std::wstring& ExpectedSha256();
    // "Kurulacak servis: KestrinIndex", "SHA-256: " and the hash, then with
    // ReplacesOld the replacement line; the first two alike in every language.
    std::wstring ConfirmLines();
    // The service fragment for the program in the install folder.
    std::wstring Fragment();
    static std::wstring HalfDone();

    bool AlreadyInstalled();
    // The service exists, is not this build and cannot be updated for this user.
    bool OtherVersionStands();
    bool UpdatesOwnService();

    // Journals the service (once): reuses the first pending record of this
    // hash (ignoring case) and owner, else records a new one.
    void Prepare();
    // The whole step: a task of the note, none on success. Only unexpected
    // errors (a journal that cannot be written) fail the task.
    // REQUIRES: the step outlives the task.
    Core::Threading::Task<std::optional<std::wstring>> FinishAsync();
    // Once the previous generation's service is gone, drops the records of
    // other builds of the service without undoing anything.
    void DropStaleRecords();
    // Forgets the prepared record: the journal removes it without undoing anything.
    void Drop();

    // The prepared record, and whether this run recorded it.
    const std::optional<Core::Journal::JournalEntry>& PreparedEntry() const noexcept { return prepared_; }
    bool RecordedByThisRun() const noexcept { return recordedHere_; }

private:
    std::optional<std::wstring> Finish();
    std::optional<std::wstring> Declined();
    const std::wstring& ProgramFiles();
    template <class Question>
    bool Ask(Question question);

    Core::Journal::ChangeJournal* journal_;
    const Core::Install::IPayload* payload_;
    std::wstring installDir_;
    std::wstring ownerSid_;
    RunStandalone runStandalone_;
    Observe observe_;
    Confirm confirm_;
    Log log_;
    std::optional<std::wstring> programFilesGiven_;
    Core::Lazy<std::wstring> programFiles_;
    Core::Lazy<std::wstring> expectedSha256_;
    std::optional<Core::Journal::JournalEntry> prepared_;
    bool recordedHere_ = false;
};

}  // namespace Veltrane::Native::Install
