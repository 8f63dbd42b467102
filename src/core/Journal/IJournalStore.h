// IJournalStore: the storage under ChangeJournal: load all entries, append
// one, rewrite the stored entries from a new list. The store takes no lock;
// ChangeJournal calls it under its own. Failures are thrown to the caller
// (input/output and access-denied ones are the expected sorts).
#pragma once

#include <set>
#include <vector>

#include "core/Common/Guid.h"
#include "core/Journal/JournalEntry.h"

namespace Veltrane::Core::Journal {

using IdSet = std::set<Guid>;

// The Ids of the entries, for Rewrite's `loaded`.
IdSet IdsOf(const std::vector<JournalEntry>& entries);

class IJournalStore {
public:
    virtual ~IJournalStore() = default;

    // Every stored entry in stored order (oldest first); an Id recorded twice
    // comes twice.
    virtual std::vector<JournalEntry> Load() = 0;
    // Adds one entry at the end.
    virtual void Append(const JournalEntry& entry) = 0;
    // Makes the stored entries equal to the list as far as the caller knows
    // them: `loaded` holds the Ids the caller loaded before making the list.
    // A stored entry whose Id is in neither was recorded by someone else after
    // that load (another process shares the file) and stays as it is.
    virtual void Rewrite(const std::vector<JournalEntry>& entries, const IdSet& loaded) = 0;
};

}  // namespace Veltrane::Core::Journal
