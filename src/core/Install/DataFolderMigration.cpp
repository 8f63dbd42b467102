#include "core/Install/DataFolderMigration.h"

#include <windows.h>

#include <unordered_set>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Journal/FileJournalStore.h"

namespace Veltrane::Core::Install {
namespace {

constexpr std::size_t BlockSize = 65'536;

bool IsFolder(std::uint32_t attributes) noexcept { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(std::uint32_t attributes) noexcept { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Never replaces anything; never copies across volumes.
void MoveEntry(const std::wstring& from, const std::wstring& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) ThrowLastError(L"move " + from + L" to " + to);
}

// Moves a link itself, never what it points to. False, with nothing touched,
// where the platform would move the link's target instead (Wine does).
bool MoveLinkItself(const std::wstring& from, const std::wstring& to) {
    try {
        Files::MoveItself(from, to);
        return true;
    } catch (const IoError& e) {
        // Only the followed-link failure becomes false; every other error goes on up and stops the
        // merge.
        if (!Files::IsLinkFollowed(e)) throw;
        return false;
    }
}

void RemoveEmptyFolder(const std::wstring& path) {
    // RemoveDirectoryW refuses a folder that still has entries, so a file that turned up meanwhile
    // raises an error instead of being lost.
    if (!::RemoveDirectoryW(path.c_str())) ThrowLastError(L"delete folder " + path);
}

UniqueFileHandle OpenForCompare(std::wstring_view path) {
    const std::wstring p(path);
    UniqueFileHandle file(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) ThrowLastError(L"open " + p);
    return file;
}

// Fills the block as far as the file goes; the count read.
std::size_t ReadBlock(HANDLE file, std::string& block, std::wstring_view path) {
    // ReadFile may return less than asked for. Filling the block keeps the two files of a
    // comparison in step; a short count then means the end of the file.
    std::size_t filled = 0;
    while (filled < block.size()) {
        DWORD got = 0;
        if (!::ReadFile(file, block.data() + filled, static_cast<DWORD>(block.size() - filled), &got, nullptr))
            ThrowLastError(L"read " + std::wstring(path));
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

}  // namespace

std::wstring_view NameOf(DataFolderMove move) noexcept {
    switch (move) {
        case DataFolderMove::None: return L"None";
        case DataFolderMove::Move: return L"Move";
        case DataFolderMove::Merge: return L"Merge";
    }
    return L"?";
}

std::wstring DataFolderMigration::Resolve(std::wstring_view root, const DirectoryExistsTest& directoryExists) {
    if (!directoryExists) throw ArgumentNullError(L"directoryExists");
    std::wstring current = Paths::Combine(root, CurrentFolderName);
    // The current folder wins even when both exist, and its path is also the answer when neither
    // does.
    if (directoryExists(current)) return current;
    std::wstring legacy = Paths::Combine(root, LegacyFolderName);
    return directoryExists(legacy) ? legacy : current;
}

DataFolderMigrationResult DataFolderMigration::Run(std::wstring_view legacyDir, std::wstring_view currentDir) {
    if (Strings::IsBlank(legacyDir)) throw ArgumentError(L"legacyDir");
    if (Strings::IsBlank(currentDir)) throw ArgumentError(L"currentDir");
    const std::wstring legacy = Paths::Normalize(legacyDir);
    const std::wstring current = Paths::Normalize(currentDir);

    const auto legacyAttributes = Files::OwnAttributes(legacy);
    // A plain file under the old name counts as no old folder.
    if (!legacyAttributes || !IsFolder(*legacyAttributes)) return {};
    if (!Files::OwnAttributes(current)) {
        if (IsLink(*legacyAttributes)) {
            Files::MoveItself(legacy, current);
        } else {
            MoveEntry(legacy, current);
        }
        return {DataFolderMove::Move, {}, std::nullopt};
    }

    DataFolderMigrationResult result{DataFolderMove::Merge, {}, std::vector<std::wstring>{}};
    // Nothing below the link is touched, its journal included; the link is reported as the one
    // kept entry.
    if (IsLink(*legacyAttributes)) {
        result.KeptInLegacy.push_back(legacy);
        return result;
    }
    // Must come before MergeDirectory: that would treat the journal as an ordinary file and set a
    // differing one aside as "journal (0.x).jsonl" instead of joining the lines.
    MergeJournal(Paths::Combine(legacy, JournalFileName), Paths::Combine(current, JournalFileName));
    MergeDirectory(legacy, current, result.KeptInLegacy, *result.KeptBothOrNull);
    // Files stored under a changed name have left the old folder, so they do not hold it back.
    if (result.KeptInLegacy.empty()) RemoveEmptyFolder(legacy);
    return result;
}

void DataFolderMigration::MergeDirectory(const std::wstring& oldDir, const std::wstring& newDir,
                                         std::vector<std::wstring>& keptInOld, std::vector<std::wstring>& keptBoth) {
    for (const auto& entry : Files::List(oldDir)) {
        const std::wstring from = Paths::Combine(oldDir, entry.Name);
        const std::wstring to = Paths::Combine(newDir, entry.Name);
        const auto target = Files::OwnAttributes(to);
        // A file link can read as a plain file (Wine reads a Linux one so): it
        // is a link all the same, and what it leads to is never moved or deleted.
        if (IsLink(entry.Attributes) || (!IsFolder(entry.Attributes) && Files::LeadsElsewhere(from))) {
            // Never entered: the link itself moves, or it stays.
            if (target || !MoveLinkItself(from, to)) keptInOld.push_back(from);
            continue;
        }
        if (!target) {
            MoveEntry(from, to);
            continue;
        }
        if (IsLink(*target) || IsFolder(entry.Attributes) != IsFolder(*target)) {
            keptInOld.push_back(from);
            continue;
        }
        if (IsFolder(entry.Attributes)) {
            std::vector<std::wstring> keptBelow;
            MergeDirectory(from, to, keptBelow, keptBoth);
            if (keptBelow.empty()) RemoveEmptyFolder(from);
            keptInOld.insert(keptInOld.end(), keptBelow.begin(), keptBelow.end());
        } else if (Files::Length(to).value_or(0) <= MaxComparedBytes && SameContent(from, to)) {
            Files::DeleteIfExists(from);
        } else {
            const std::wstring both = BothName(to);
            MoveEntry(from, both);
            keptBoth.push_back(both);
        }
    }
}

std::wstring DataFolderMigration::BothName(std::wstring_view pathInNew) {
    const std::wstring folder = Paths::Parent(pathInNew);
    const std::wstring_view name = Paths::FileName(pathInNew);
    // The last dot splits the name: "archive.tar.gz" becomes "archive.tar (0.x).gz". A trailing
    // dot is dropped, so "notes." becomes "notes (0.x)".
    const std::size_t dot = name.rfind(L'.');
    std::wstring_view stem = name, extension;
    if (dot != std::wstring_view::npos) {
        stem = name.substr(0, dot);
        if (dot + 1 < name.size()) extension = name.substr(dot);
    }
    for (int n = 1;; ++n) {
        const std::wstring marker = n == 1 ? L" (0.x)" : L" (0.x " + std::to_wstring(n) + L")";
        std::wstring candidate = Paths::Combine(folder, std::wstring(stem) + marker + std::wstring(extension));
        // A folder or link of that name also counts as taken. If the name is taken after this
        // test, MoveEntry fails rather than replacing it.
        if (!Files::OwnAttributes(candidate)) return candidate;
    }
}

bool DataFolderMigration::SameContent(std::wstring_view a, std::wstring_view b) {
    const auto lengthA = Files::Length(a);
    const auto lengthB = Files::Length(b);
    if (lengthA != lengthB) return false;
    const UniqueFileHandle fileA = OpenForCompare(a);
    const UniqueFileHandle fileB = OpenForCompare(b);
    std::string blockA(BlockSize, '\0'), blockB(BlockSize, '\0');
    for (;;) {
        const std::size_t gotA = ReadBlock(fileA.get(), blockA, a);
        const std::size_t gotB = ReadBlock(fileB.get(), blockB, b);
        if (gotA != gotB || blockA.compare(0, gotA, blockB, 0, gotB) != 0) return false;
        // Both files ended together with no difference found; two empty files end here on the
        // first pass.
        if (gotA == 0) return true;
    }
}

std::vector<std::string> DataFolderMigration::SplitLines(std::string_view bytes) {
    // Left in place, the mark would make the first line differ from the same line in the other
    // journal, and could end up in the middle of the merged text.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        lines.emplace_back(bytes.substr(start, i - start));
        // CR LF is one line end; without this skip "a\r\nb" would give an empty line between "a"
        // and "b".
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Keeps a last line that has no end. A text that does end in one adds no empty line here.
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

void DataFolderMigration::MergeJournal(std::wstring_view oldJournal, std::wstring_view newJournal) {
    if (!Files::FileExists(oldJournal)) return;
    // Both are read whole, so a journal no real one could be is refused before the merge changes anything.
    constexpr std::uint64_t limit = Journal::FileJournalStore::MaxFileBytes;
    const std::vector<std::string> oldLines = SplitLines(Files::ReadAll(oldJournal, limit));
    const std::vector<std::string> newLines =
        Files::FileExists(newJournal) ? SplitLines(Files::ReadAll(newJournal, limit)) : std::vector<std::string>{};

    // Starting from the new lines drops old ones already present, and each insert drops repeats:
    // old A, B, B with new B, C gives A, B, C.
    std::unordered_set<std::string> seen(newLines.begin(), newLines.end());
    std::string merged;
    // The older generation's entries first, as if they had been written earlier.
    for (const auto& line : oldLines)
        if (!line.empty() && seen.insert(line).second) merged += line + "\r\n";
    // The new journal's own lines all stay, repeats and blanks included; only their line ends
    // become CR LF.
    for (const auto& line : newLines) merged += line + "\r\n";
    // Replace first, delete second: if the run stops between the two, the next one finds every old
    // line already seen and adds none twice.
    Files::ReplaceAtomically(newJournal, merged);
    Files::DeleteIfExists(oldJournal);
}

}  // namespace Veltrane::Core::Install
