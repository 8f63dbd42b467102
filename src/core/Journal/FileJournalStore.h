// FileJournalStore: the journal store over "journal.jsonl", the file that the
// setup, the product's shell, its restore tool and its other programs share.
//
// - Load reads the whole file every time (no entries are kept between calls),
//   in blocks: only the entries it finds stay in memory. A byte-order mark
//   names the encoding, bad bytes read as U+FFFD; lines end at LF, trailing
//   CRs are stripped, blank lines are no lines. A line of a kind this program
//   does not know is told by its first member and costs next to nothing.
// - Append writes UTF-8 only, so it refuses a file whose byte-order mark
//   names another encoding, before it changes anything (a rewrite writes the
//   whole file anew in UTF-8).
// - Append survives a crash at any moment: a torn last line is closed off with
//   a line feed first, and the line is written in one write and flushed to the
//   disk before the call returns.
// - Rewrite merges the new list into the file as it is now and replaces the
//   file in one step ("journal.jsonl.<32 hex>.tmp", then a move with
//   retries). It never loses a line it cannot read but that may belong to a
//   newer program, nor an entry another process recorded after the caller's
//   load (also one that lands just before the move); torn and non-object
//   lines are dropped.
//
// Across processes the coordination is the sharing of each open (reads let
// others read, write, rename and delete; an append lets others read and
// write, so no move replaces the file under it) and a byte-range lock beyond
// the end of the file that this program's appends take while they write and
// its rewrites while they read. No handle or lock stays between calls. Not thread-safe: the owning
// ChangeJournal serializes the calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Journal/IJournalStore.h"

namespace Veltrane::Core::Journal {

class FileJournalStore final : public IJournalStore {
public:
    enum class LineKind : std::int32_t {
        Entry = 0,         // reads as an entry of a known kind
        Unrecognized = 1,  // a terminated JSON object that is no entry: kept by every rewrite
        Dropped = 2,       // anything else: not an object, or a torn last line; left out by rewrites
    };

    struct Line {
        LineKind Kind = LineKind::Dropped;
        std::wstring Raw;                   // the line as read, without trailing carriage returns
        std::optional<JournalEntry> Entry;  // present only for LineKind::Entry
        // The line's bytes in the file (UTF-8), without trailing carriage returns:
        // what a rewrite writes back for a line it keeps as it is, byte for byte.
        std::string Bytes;
        bool operator==(const Line&) const = default;
    };

    // A journal holds a few hundred lines of a few hundred bytes each; a file
    // larger than this is damage, and reading it whole would cost gigabytes
    // of memory, so it is refused before it is read.
    static constexpr std::uint64_t MaxFileBytes = 256ull << 20;

    // REQUIRES: a path that can be made full (ArgumentError otherwise).
    explicit FileJournalStore(std::wstring_view path);

    const std::wstring& Path() const noexcept { return path_; }

    std::vector<JournalEntry> Load() override;
    void Append(const JournalEntry& entry) override;
    void Rewrite(const std::vector<JournalEntry>& entries, const IdSet& loaded) override;

    // The lines of the file in file order; none when there is no file.
    std::vector<Line> ReadLines() const;
    // Sorts one line (already stripped of trailing CRs); `terminated` when a
    // line feed followed it in the file.
    static Line Classify(std::wstring_view text, bool terminated);
    // Whether the text is one JSON document whose root is an object.
    static bool IsJsonObject(std::wstring_view text);
    // Whether the file exists, is not empty, and does not end in a line feed.
    bool NeedsLeadingNewline() const;
    // Creates the journal's folder with every missing parent.
    void EnsureDirectory() const;
    // Removes the temporary files of rewrites that were cut off (a process
    // killed between writing and moving), each as large as the journal was;
    // one that another process holds open, its rewrite still running, stays.
    // For a writer opening the journal; a folder that cannot be listed is
    // left for the next time.
    void RemoveLeftTemporaries() const;

    // The text of a rewrite of a file holding `file` (its bytes): every Id of
    // the list gets exactly one line (at the place of its first line in the
    // file, with the list's last entry of that Id; an entry new to the file
    // goes in front of the first file entry that comes after it in the list,
    // else at the end); file entries with a loaded Id that the list lacks go,
    // as do second lines of one Id, dropped and blank lines; unrecognized
    // lines and entries of Ids neither loaded nor listed stay where they
    // were, byte for byte.
    static std::string Merge(std::string_view file, const std::vector<JournalEntry>& entries, const IdSet& loaded);

private:
    // Raises IoError, naming the file, when the file begins with a byte-order
    // mark of another encoding than UTF-8: what this store writes would read
    // as something else there.
    void RequireUtf8(std::string_view leadingBytes) const;
    // Appends whole lines (each ending in a line feed) in one write.
    void AppendLines(std::string lines) const;

    std::wstring path_;
};

}  // namespace Veltrane::Core::Journal
