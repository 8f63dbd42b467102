// Picks, from the journal's pending entries, the registrations that belong
// to the previous generation's install (in the order they are undone), the
// stale file index service records, and the dry-run lines of the
// migration. Pure rules over entries and targets; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Install/InstallTargets.h"
#include "core/Journal/JournalEntry.h"

namespace Veltrane::Core::Install {

struct LegacyInstallCleanup {
    // The pending entries that are the previous generation's pieces, in undo
    // order: everything but its install folder and Apps entry, newest
    // first, then the install folder entries, then the Apps entries (each
    // newest first), so the folder goes after what points into it and the
    // Apps entry goes last.
    static std::vector<Journal::JournalEntry> Records(const std::vector<Journal::JournalEntry>& pending,
                                                      const InstallTargets& legacy);
    // Whether one entry is such a piece, judged against the previous
    // generation's targets.
    static bool IsPiece(const Journal::JournalEntry& entry, const InstallTargets& legacy);
    // The file index service records whose program digest differs from the
    // expected one, ignoring case (a record without a digest differs).
    static std::vector<Journal::JournalEntry> StaleServiceRecords(const std::vector<Journal::JournalEntry>& pending,
                                                                  std::wstring_view expectedSha256);
    // Forced, or a file index service record is pending.
    static bool KeepsFastSearch(const std::vector<Journal::JournalEntry>& pending, bool forced);
    // The migration's lines of a dry run: the data-folder move (when both
    // folders are given), the service replacement, then one line per record.
    static std::vector<std::wstring> DryRunLines(const std::optional<std::wstring>& legacyDataDir,
                                                 const std::optional<std::wstring>& currentDataDir,
                                                 const std::vector<Journal::JournalEntry>& records,
                                                 bool serviceReplaced);
    // The comparisons of the change applier, which must accept what is
    // picked: full paths without trailing separators (by spelling), and key
    // paths without backslashes at their ends, ignoring case.
    static bool SamePath(const std::optional<std::wstring>& path, std::wstring_view other) noexcept;
    static bool SameKey(const std::optional<std::wstring>& key, std::wstring_view other) noexcept;
};

}  // namespace Veltrane::Core::Install
