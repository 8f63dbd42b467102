// ChangeJournal: the one object through which the program records and undoes
// system changes, over one IJournalStore and behind its own lock.
//
// An entry is recorded before its change is made, and leaves the journal only
// after an IChangeApplier's Undo returned for it, or when Supersede replaces
// it. Failures of the applier and of the rewrites after an undo never escape
// UndoOne or a restore: they become the RestoreReport. Every other failure of
// the store (a load, an append, the rewrite of Supersede) is thrown.
//
// Threads: every store call happens under the lock, a re-entrant mutex, so an
// applier may call the same journal on the restoring thread. UndoOne runs the
// applier outside the lock; a restore holds the lock for the whole walk. Two
// journal objects over one file do not share a lock, and nothing coordinates
// processes beyond the store.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Journal/IChangeApplier.h"
#include "core/Journal/IJournalStore.h"
#include "core/Journal/RestoreReport.h"
#include "core/Threading/Task.h"

namespace Veltrane::Core::Journal {

class ChangeJournal {
public:
    // Picks the entries a restore undoes; an empty filter picks every entry.
    using Filter = std::function<bool(const JournalEntry&)>;

    // REQUIRES: a store (ArgumentNullError otherwise).
    explicit ChangeJournal(std::shared_ptr<IJournalStore> store);
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // Every recorded entry, oldest first: a snapshot.
    std::vector<JournalEntry> Pending();
    // Appends the entry, also when its Id is already recorded; returns it.
    JournalEntry Record(const JournalEntry& entry);
    // Puts the replacement in the place of the first entry with the previous
    // entry's Id, or appends it when there is none. Other entries with that Id
    // or the replacement's go, so that the file holds the replacement's members.
    JournalEntry Supersede(const JournalEntry& previous, const JournalEntry& replacement);
    // Undoes the first entry with that Id through the applier (outside the
    // lock), then removes every entry with that Id. No such entry: Undone 0,
    // and the applier is not called.
    RestoreReport UndoOne(const Guid& id, IChangeApplier& applier);
    // Undoes exactly this entry, as UndoOne by its Id, but only while every
    // entry under its Id is this one (the same line): when another stands under it, nothing
    // is undone or removed and the report names the entry as failed. Gone
    // already: Undone 0.
    RestoreReport UndoOne(const JournalEntry& entry, IChangeApplier& applier);
    // UndoOne on a thread-pool thread; no cancellation.
    // REQUIRES: the journal and the applier outlive the task.
    Threading::Task<RestoreReport> UndoOneAsync(const Guid& id, IChangeApplier& applier);
    // Undoes the entries the filter picks, newest first, under the lock.
    RestoreReport Restore(IChangeApplier& applier, const Filter& filter = {});
    // The restore loop, under the lock for the whole walk (taken again here:
    // it is re-entrant). With a category, only entries of it are taken (and
    // includeInstalls is not looked at); without, every entry but, unless
    // includeInstalls, those of the category Install.
    RestoreReport RestoreLocked(IChangeApplier& applier, std::optional<ChangeCategory> category, const Filter& filter,
                                bool includeInstalls);
    // The store's Rewrite; the failure's message when it fails with an
    // input/output or access-denied failure, none on success. Any other
    // failure is thrown.
    std::optional<std::wstring> TryRewrite(const std::vector<JournalEntry>& entries, const IdSet& loaded);

private:
    // Undoes an entry just loaded (outside the lock), then removes every entry with its Id.
    RestoreReport UndoLoaded(const JournalEntry& entry, IChangeApplier& applier);

    std::shared_ptr<IJournalStore> store_;
    std::recursive_mutex lock_;
};

}  // namespace Veltrane::Core::Journal
