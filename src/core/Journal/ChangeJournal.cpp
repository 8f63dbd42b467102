/*
 * Records changes in a store and takes them back through an applier, keeping no entries in memory
 * between calls. Each edit of the list goes load, note the loaded Ids, change the copy, then hand
 * both to the store's rewrite, all under one hold of the lock. The single undos share one path
 * that applies first and removes by Id afterwards; a restore walks one loaded list backwards and
 * removes by position.
 */
#include "core/Journal/ChangeJournal.h"

#include <algorithm>

#include "core/Common/Errors.h"
#include "core/Journal/JournalJsonContext.h"

namespace Veltrane::Core::Journal {
namespace {

RestoreReport Report(std::int32_t undone, std::vector<RestoreReport::Failure> failed,
                     std::optional<std::wstring> storeError) {
    return {undone, MakeList(std::move(failed)), std::move(storeError)};
}

}  // namespace

ChangeJournal::ChangeJournal(std::shared_ptr<IJournalStore> store) : store_(std::move(store)) {
    // Tests the member, because the parameter has already been moved from.
    if (!store_) throw ArgumentNullError(L"store");
}

std::vector<JournalEntry> ChangeJournal::Pending() {
    const std::lock_guard guard(lock_);
    return store_->Load();
}

JournalEntry ChangeJournal::Record(const JournalEntry& entry) {
    const std::lock_guard guard(lock_);
    store_->Append(entry);
    return entry;
}

JournalEntry ChangeJournal::Supersede(const JournalEntry& previous, const JournalEntry& replacement) {
    const std::lock_guard guard(lock_);
    std::vector<JournalEntry> list = store_->Load();
    // Taken before the list changes: the rewrite drops a stored entry only when its Id was loaded
    // and is no longer listed. Noted after the edit, the previous Id would look like another
    // process's entry and stay in the file.
    const IdSet loaded = IdsOf(list);
    const auto first = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.Id() == previous.Id(); });
    if (first == list.end()) {
        store_->Append(replacement);
        return replacement;
    }
    const auto at = static_cast<std::size_t>(first - list.begin());
    list[at] = replacement;
    // A later line of the same Id would win the rewrite's merge and keep the old
    // members; drop every other line of either Id so that the replacement stands.
    std::vector<JournalEntry> kept;
    kept.reserve(list.size());
    // With the Ids A, B, A, C, previous A and replacement C, index 0 already holds the
    // replacement; B is kept, the second A and the old C go, leaving C, B.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (i == at || (list[i].Id() != previous.Id() && list[i].Id() != replacement.Id())) kept.push_back(list[i]);
    store_->Rewrite(kept, loaded);
    return replacement;
}

RestoreReport ChangeJournal::UndoOne(const Guid& id, IChangeApplier& applier) {
    std::optional<JournalEntry> entry;
    {
        const std::lock_guard guard(lock_);
        for (auto& e : store_->Load())
            if (e.Id() == id) {
                entry = std::move(e);
                break;
            }
    }
    if (!entry) return Report(0, {}, std::nullopt);
    return UndoLoaded(*entry, applier);
}

RestoreReport ChangeJournal::UndoLoaded(const JournalEntry& entry, IChangeApplier& applier) {
    // Outside the lock: other threads may record while a long undo runs.
    try {
        applier.Undo(entry);
    } catch (...) {
        // The journal has not been touched at this point, so the entry stays listed and can be
        // undone again later.
        return Report(0, {{entry, DescribeCurrentException().Message}}, std::nullopt);
    }
    const std::lock_guard guard(lock_);
    // Loaded afresh, since entries may have been recorded while the applier ran without the lock.
    std::vector<JournalEntry> list = store_->Load();
    const IdSet loaded = IdsOf(list);
    // If the entry has gone meanwhile there is nothing to rewrite, but its undo did run and still
    // counts.
    if (std::erase_if(list, [&](const auto& e) { return e.Id() == entry.Id(); }) == 0)
        return Report(1, {}, std::nullopt);
    return Report(1, {}, TryRewrite(list, loaded));
}

RestoreReport ChangeJournal::UndoOne(const JournalEntry& entry, IChangeApplier& applier) {
    // Compared as their lines: an entry's lists compare by identity.
    const std::string line = JournalJsonContext::Serialize(entry);
    std::optional<JournalEntry> found;
    bool other = false;
    {
        const std::lock_guard guard(lock_);
        for (auto& e : store_->Load()) {
            if (e.Id() != entry.Id()) continue;
            // Identical copies count as one entry: two equal lines give one undo and both are
            // removed, while one equal and one differing line give a failure.
            if (JournalJsonContext::Serialize(e) != line)
                other = true;
            else if (!found)
                found = std::move(e);
        }
    }
    // Another entry under the same Id: undoing by the Id could act on it, and
    // removing the Id would drop its record too.
    if (other)
        return Report(0,
                      {{entry, L"The journal holds another entry under this entry's Id, so neither was undone: " +
                                   entry.Id().ToHyphenated()}},
                      std::nullopt);
    if (!found) return Report(0, {}, std::nullopt);
    return UndoLoaded(*found, applier);
}

Threading::Task<RestoreReport> ChangeJournal::UndoOneAsync(const Guid& id, IChangeApplier& applier) {
    // The Id is copied because the caller's reference may end before the task runs.
    return Threading::StartTask([this, id, &applier] { return UndoOne(id, applier); });
}

RestoreReport ChangeJournal::Restore(IChangeApplier& applier, const Filter& filter) {
    const std::lock_guard guard(lock_);
    // No category and installs included, so the filter alone decides.
    return RestoreLocked(applier, std::nullopt, filter, true);
}

RestoreReport ChangeJournal::RestoreLocked(IChangeApplier& applier, std::optional<ChangeCategory> category,
                                           const Filter& filter, bool includeInstalls) {
    // Re-entrant: taking it again costs nothing and keeps a careless caller safe.
    const std::lock_guard guard(lock_);
    std::vector<JournalEntry> list = store_->Load();
    const IdSet loaded = IdsOf(list);
    std::optional<std::wstring> storeError;
    std::vector<RestoreReport::Failure> failed;
    std::int32_t undone = 0;
    // Backwards, so that erasing index i shifts only entries already visited: of three, erasing 1
    // moves the old 2 down and the walk goes on at 0.
    for (std::size_t i = list.size(); i-- > 0;) {
        const JournalEntry entry = list[i];
        // A category of Install takes installs even when includeInstalls is false.
        const bool selected =
            category ? entry.Category() == *category : includeInstalls || entry.Category() != ChangeCategory::Install;
        if (!selected || (filter && !filter(entry))) continue;
        try {
            applier.Undo(entry);
        } catch (...) {
            failed.push_back({entry, DescribeCurrentException().Message});
            // A failed entry stays in the list, so later rewrites keep it, and the walk goes on to
            // older entries.
            continue;
        }
        // One rewrite per undone entry: a crash leaves at most this one undone but still listed.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        ++undone;
        // Each rewrite carries the whole remaining list, so a later success makes up for an
        // earlier failure and clears its message.
        storeError = TryRewrite(list, loaded);
    }
    // One last try when the latest rewrite failed; only its outcome is reported.
    if (storeError) storeError = TryRewrite(list, loaded);
    return Report(undone, std::move(failed), std::move(storeError));
}

std::optional<std::wstring> ChangeJournal::TryRewrite(const std::vector<JournalEntry>& entries, const IdSet& loaded) {
    const std::lock_guard guard(lock_);
    try {
        store_->Rewrite(entries, loaded);
        return std::nullopt;
    } catch (const IoError& error) {
        return error.Message();
    } catch (const AccessDeniedError& error) {
        return error.Message();
    }
}

}  // namespace Veltrane::Core::Journal
