// IChangeApplier: the undo of one journal entry's system change. Undo
// returns normally when the change is gone (undone, never made, or already
// gone), and throws a failure whose message says why not otherwise. The
// journal removes an entry only after its Undo returned.
//
// Called by ChangeJournal, under its lock during a restore and outside it in
// UndoOne; an applier never waits for another thread that uses the same
// journal.
#pragma once

#include "core/Journal/JournalEntry.h"

namespace Veltrane::Core::Journal {

class IChangeApplier {
public:
    virtual ~IChangeApplier() = default;
    virtual void Undo(const JournalEntry& entry) = 0;
};

// The applier whose undo does nothing, so that undoing an entry with it only
// drops the entry from the journal: for changes that were never made or must
// not be undone. Stateless; share one instance freely.
class NoUndo final : public IChangeApplier {
public:
    void Undo(const JournalEntry&) override {}
};

}  // namespace Veltrane::Core::Journal
