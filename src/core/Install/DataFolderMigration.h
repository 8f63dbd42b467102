// Carries the previous generation's data folder ("veltrane") over to the
// current one ("Kestrin") in the local application-data folder: moved as a
// whole when only the old one exists, else merged into the current one,
// journal lines included. Nothing is ever overwritten: a clash of a file
// and a folder keeps the old entry in the old folder, two different files
// are both kept under a changed name.
//
// The merge never follows a reparse point: a link in the old folder is
// moved as the link itself when nothing of its name is in the new folder
// (where the platform can move a link without touching its target),
// otherwise it stays where it is; a link in the new folder is never
// entered either. An old folder that is itself a link is not entered.
//
// Runs on the install's thread while nothing else writes the two folders.
// File-system failures are raised; running again after one continues where
// it stopped (what was moved is gone from the old folder, and the old
// journal once merged). No lock is taken: no journal is open meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Install {

enum class DataFolderMove : std::int32_t {
    None = 0,   // no previous data folder
    Move = 1,   // the old folder was moved as a whole to the new name
    Merge = 2,  // both existed; merged
};

// "None", "Move", "Merge": the form the log shows.
std::wstring_view NameOf(DataFolderMove move) noexcept;

struct DataFolderMigrationResult {
    DataFolderMove Done = DataFolderMove::None;
    // Entries of the old folder left where they are (a clash of a file with
    // a folder, or a link that is not moved); empty for None and Move.
    std::vector<std::wstring> KeptInLegacy;
    // For Merge, the new paths of old files moved next to a different
    // current file under a changed name; none for None and Move.
    std::optional<std::vector<std::wstring>> KeptBothOrNull;

    // KeptBothOrNull, or an empty list when that is none.
    std::vector<std::wstring> KeptBoth() const { return KeptBothOrNull.value_or(std::vector<std::wstring>{}); }
    bool operator==(const DataFolderMigrationResult&) const = default;
};

class DataFolderMigration {
public:
    static constexpr std::wstring_view CurrentFolderName = L"Kestrin";
    static constexpr std::wstring_view LegacyFolderName = L"veltrane";
    static constexpr std::wstring_view JournalFileName = L"journal.jsonl";
    // Two files of one name longer than this are not compared: reading both
    // whole would hold the install for minutes. Both are kept, as if they
    // differed, so nothing is lost.
    static constexpr std::uint64_t MaxComparedBytes = 1ull << 30;

    using DirectoryExistsTest = std::function<bool(const std::wstring&)>;

    // "Kestrin" in the root, unless that folder does not exist while
    // "veltrane" there does; then "veltrane". An empty test is an
    // ArgumentNullError naming "directoryExists".
    static std::wstring Resolve(std::wstring_view root, const DirectoryExistsTest& directoryExists);

    // The migration. A blank folder is an ArgumentError naming "legacyDir"
    // or "currentDir". IoError and AccessDeniedError leave it half done.
    static DataFolderMigrationResult Run(std::wstring_view legacyDir, std::wstring_view currentDir);
    // Merges the entries of the old folder into the new one, recursively;
    // an old subfolder whose entries all moved is removed.
    static void MergeDirectory(const std::wstring& oldDir, const std::wstring& newDir,
                               std::vector<std::wstring>& keptInOld, std::vector<std::wstring>& keptBoth);
    // The first free name for a second copy of a file of the new folder:
    // "settings (0.x).json", then "settings (0.x 2).json", "settings (0.x 3).json" ...
    static std::wstring BothName(std::wstring_view pathInNew);
    // Byte-for-byte equality; both files are opened sharing only reads.
    static bool SameContent(std::wstring_view a, std::wstring_view b);
    // Puts the old journal's lines, once each and without those the new
    // journal already has (exact comparison), in front of the new journal's
    // lines; replaces the new journal atomically, then deletes the old one.
    // Nothing when there is no old journal. Lines are carried byte for byte.
    static void MergeJournal(std::wstring_view oldJournal, std::wstring_view newJournal);
    // The lines of a journal file without their ends (CR LF, LF or CR); a
    // leading UTF-8 byte-order mark is skipped.
    static std::vector<std::string> SplitLines(std::string_view bytes);
};

}  // namespace Veltrane::Core::Install
