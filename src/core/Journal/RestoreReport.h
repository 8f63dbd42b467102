// RestoreReport: what an undo or restore did: how many entries were undone
// and removed, the entries whose undo failed (they stay in the journal) with
// the failure's message in the order the failures happened, and the message
// of the last journal rewrite that failed and was not made good afterwards.
// Pure value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Journal/JournalEntry.h"
#include "core/Journal/JournalValues.h"

namespace Veltrane::Core::Journal {

struct RestoreReport {
    struct Failure {
        JournalEntry Entry;
        std::wstring Error;
        bool operator==(const Failure&) const = default;
    };

    std::int32_t Undone = 0;
    // Compared by identity, like every list of the journal's records; never absent in a report the journal makes.
    List<Failure> Failed;
    // None when the journal file is in step with what was undone.
    std::optional<std::wstring> StoreError;

    // Nothing failed and the file is in step.
    bool Ok() const noexcept { return Elements(Failed).empty() && !StoreError; }
    // "RestoreReport { Undone = 2, Failed = List<Failure>, StoreError = , Ok = True }"
    std::wstring ToString() const;

    bool operator==(const RestoreReport&) const = default;
};

}  // namespace Veltrane::Core::Journal
