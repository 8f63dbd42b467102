#include "core/Install/PayloadLay.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Install/InstallNames.h"
#include "core/Install/InstallResult.h"
#include "core/Install/OwnArtifacts.h"
#include "core/Text/Tx.h"
#include "core/Threading/ParallelWork.h"

namespace Veltrane::Core::Install {
namespace {

constexpr std::wstring_view BackupInfix = L".old-";
constexpr std::wstring_view StagingPrefix = L".staging-";
constexpr std::int64_t NoNumber = -1;
// The old programs deleted at once by a commit.
constexpr std::size_t DeletedAtOnce = 4;

std::vector<std::wstring> DefaultNames() {
    return {InstallNames::PayloadFiles.begin(), InstallNames::PayloadFiles.end()};
}

std::wstring NameOf(std::wstring_view path) { return std::wstring(Paths::FileName(path)); }

// True for a folder too, unlike the Files::FileExists check in RenameOld: whatever holds the name
// blocks a rename to it.
bool Exists(const std::wstring& path) { return Files::OwnAttributes(path).has_value(); }

// A rename or move on one volume that never replaces what is there, of the
// file itself: a link standing at a payload file's or a backup's name is
// never taken for it, so what it leads to is never moved away.
void MoveNew(const std::wstring& from, const std::wstring& to) { Files::MoveItself(from, to); }

// Windows refuses this while the target is a running program; MoveIn depends on getting that
// refusal as an error.
void MoveOver(const std::wstring& from, const std::wstring& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        ThrowLastError(L"move " + from + L" over " + to);
}

// A copy to a name that was free. When it fails, what it made of the copy
// goes, so that no partial file passes later for a backup.
void CopyNew(const std::wstring& from, const std::wstring& to) {
    if (::CopyFileW(from.c_str(), to.c_str(), TRUE)) return;
    const DWORD code = ::GetLastError();
    // A name taken meanwhile holds someone else's file, which the copy left alone.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        try {
            Files::RemoveItself(to);
        } catch (const IoError&) {
            // Nothing was made, or it cannot go now: the copy's own error is the one to report.
        } catch (const AccessDeniedError&) {
        }
    }
    ThrowWin32(code, L"copy " + from + L" to " + to);
}

// Runs fn; an input/output or access error comes back as its message.
template <typename F>
std::optional<std::wstring> IoProblemOf(F&& fn) {
    // Only these two error types become text; any other exception passes through to the caller.
    try {
        fn();
        return std::nullopt;
    } catch (const IoError& error) {
        return error.Message();
    } catch (const AccessDeniedError& error) {
        return error.Message();
    }
}

// The digits after the last ".old-" as a 64-bit number, or -1 when they do not fit.
std::int64_t NumberAfterInfix(std::wstring_view digits) noexcept {
    // The characters are not checked here: BackupsOf passes only what follows the infix in a name
    // that IsOldBackupName accepted.
    std::int64_t value = 0;
    for (const wchar_t c : digits) {
        const int digit = c - L'0';
        // Tested before multiplying, because signed overflow is undefined. The maximum ends in
        // ...5807: with 922337203685477580 read so far, a final 7 still fits exactly, while an 8
        // lowers the limit to ...579 and gives NoNumber.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return NoNumber;
        value = value * 10 + digit;
    }
    return value;
}

// The last occurrence of ".old-" ignoring case.
std::size_t LastInfix(std::wstring_view name) noexcept {
    if (name.size() < BackupInfix.size()) return std::wstring_view::npos;
    // Counts down with an unsigned index: the test happens before the decrement, so position 0 is
    // still tried and the loop then ends. For "a.exe.old-12" (12 characters) it starts at 8, tries
    // 7 first and finds the infix at 5.
    for (std::size_t at = name.size() - BackupInfix.size() + 1; at-- > 0;)
        if (Strings::EqualsIgnoreCase(name.substr(at, BackupInfix.size()), BackupInfix)) return at;
    return std::wstring_view::npos;
}

}  // namespace

std::wstring PayloadLay::Backup::ToString() const {
    return L"Backup { Target = " + Target + L", Path = " + Path + L", Copied = " + (Copied ? L"True" : L"False") +
           L" }";
}

std::unique_ptr<PayloadLay> PayloadLay::Stage(const std::wstring& installDir, const IPayload& payload, Log log) {
    return Stage(installDir, payload, std::move(log), DefaultNames());
}

std::unique_ptr<PayloadLay> PayloadLay::Stage(const std::wstring& installDir, const IPayload& payload, Log log,
                                              std::vector<std::wstring> names) {
    if (!log) throw ArgumentNullError(L"log");
    // Each name must be a bare file name: one with a folder part would be combined into a path
    // outside the install folder's top level.
    for (const std::wstring& name : names)
        if (Strings::IsBlank(name) || Paths::FileName(name) != name)
            throw InvalidDataError(Text::Tx::Format(L"setup.install.payloadBadName", name));

    const std::wstring dir = Paths::Normalize(installDir);
    Files::CreateDirectories(dir);
    // Files are laid into the folder itself, never through a link in its place.
    if (const auto own = Files::OwnAttributes(dir); !own || (*own & FILE_ATTRIBUTE_REPARSE_POINT))
        throw InstallRefusedError(Text::Tx::Format(L"setup.install.foreign", dir, dir));
    // Done before anything is extracted, so a program missing since an interrupted run is back
    // even if this staging fails.
    RecoverInterrupted(dir, names, log);
    for (const Files::FolderEntry& entry : Files::List(dir))
        if (entry.IsFolder() && OwnArtifacts::IsStagingName(entry.Name)) DeleteFolder(Paths::Combine(dir, entry.Name));

    // The fresh GUID keeps the name clear of an older staging folder that could not be deleted
    // completely.
    const std::wstring staging = Paths::Combine(dir, std::wstring(StagingPrefix) + Guid::New().ToCompact());
    try {
        payload.ExtractTo(staging);
        // The names may be the caller's own list, so a payload that extracted without error can
        // still lack one of them.
        for (const std::wstring& name : names)
            if (!Files::FileExists(Paths::Combine(staging, name)))
                throw IoError(Text::Tx::Format(L"setup.install.payloadMissingFile", name), ERROR_FILE_NOT_FOUND);
    } catch (...) {
        DeleteFolder(staging);
        throw;
    }
    return std::unique_ptr<PayloadLay>(new PayloadLay(dir, staging, std::move(names), std::move(log)));
}

void PayloadLay::SwapIn() {
    try {
        RenameOld();
        MoveIn();
    } catch (...) {
        // Restore comes before the logging because it is what fills the problems that Unlogged
        // hands out. The error that stopped the swap still reaches the caller.
        Restore();
        for (const std::wstring& line : Unlogged()) log_(line);
        throw;
    }
}

void PayloadLay::RenameOld() {
    const std::vector<std::wstring> order = RenameOrder(names_);
    // One listing for the pass: each file's backups are its own, and a name taken meanwhile is skipped.
    const std::vector<Files::FolderEntry> listing = Files::List(installDir_);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::wstring target = Paths::Combine(installDir_, order[i]);
        if (Files::FileExists(target)) {
            const std::wstring backup = FreeOldName(target, listing);
            const bool copy = IsUninstaller(order[i]);
            // The restore tool stays at its path until the new one replaces it.
            if (copy)
                CopyNew(target, backup);
            else
                MoveNew(target, backup);
            backups_.push_back({target, backup, copy});
        }
        Tell(L"rename", static_cast<int>(i));
    }
}

void PayloadLay::MoveIn() {
    const std::vector<std::wstring> order = MoveInOrder(names_);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::wstring staged = Paths::Combine(stagingDir_, order[i]);
        const std::wstring target = Paths::Combine(installDir_, order[i]);
        Backup* copied = CopiedBackupOf(target);
        // Without a copied backup the old file was renamed away or never existed, so the name must
        // be free; if something has appeared there since, the move fails instead of replacing it.
        if (!copied) {
            MoveNew(staged, target);
        } else {
            const std::optional<std::wstring> refused = IoProblemOf([&] { MoveOver(staged, target); });
            if (refused) {
                // A running program cannot be overwritten, but it can be renamed out of the way.
                MoveOver(target, copied->Path);
                // The backup path now holds the original file itself, not a copy. Restore must
                // therefore rename it back; with the flag still set it would delete the only old
                // file. This also covers a failure of the next move, when the target is not yet in
                // placed_.
                copied->Copied = false;
                Tell(L"aside", static_cast<int>(i));
                MoveNew(staged, target);
            }
        }
        placed_.push_back(target);
        Tell(L"movein", static_cast<int>(i));
    }
}

// Works in two passes, each in reverse order: first the new files leave their names, then the
// renamed old files return, which needs those names free. A problem with one file is noted and the
// rest go on.
const std::vector<std::wstring>& PayloadLay::Restore() {
    int position = 0;
    for (auto placed = placed_.rbegin(); placed != placed_.rend(); ++placed) {
        const std::wstring& target = *placed;
        Backup* copied = CopiedBackupOf(target);
        const std::optional<std::wstring> problem = IoProblemOf([&] {
            if (!copied) {
                // Its old file, if any, was renamed away and comes back below.
                Files::RemoveItself(target);
            } else {
                MoveOver(copied->Path, target);
                // The pointer is turned into an index for erase, and no longer refers to this
                // entry afterwards. The use of copied below is still valid, since a problem there
                // means MoveOver threw before the erase.
                backups_.erase(backups_.begin() + (copied - backups_.data()));
            }
        });
        if (problem) {
            // The new file still sits at the target, so this copy is the only old version left;
            // the second pass must not delete it.
            if (copied) keptCopies_.push_back(copied->Path);
            problems_.push_back(L"the new file could not be taken back: " + NameOf(target) + L": " + *problem);
        }
        Tell(L"takeback", position++);
    }
    placed_.clear();

    position = 0;
    for (auto backup = backups_.rbegin(); backup != backups_.rend(); ++backup) {
        if (backup->Copied && IsKept(backup->Path)) {
            problems_.push_back(Text::Tx::Format(L"install.restore.copyKept", NameOf(backup->Path)));
            Tell(L"putback", position++);
            continue;
        }
        const std::optional<std::wstring> problem = IoProblemOf([&] {
            // If the new file could not be removed in the first pass, the name is still taken:
            // this move fails, the problem is noted, and the old file stays under its backup name.
            if (!backup->Copied)
                MoveNew(backup->Path, backup->Target);
            else
                Files::RemoveItself(backup->Path);  // the old file it was copied from never left its place
        });
        if (problem)
            problems_.push_back(L"the old file could not be put back: " + NameOf(backup->Path) + L" \u2192 " +
                                NameOf(backup->Target) + L": " + *problem);
        Tell(L"putback", position++);
    }
    // With both lists empty, a second call moves no files and returns the same problems.
    backups_.clear();
    DeleteFolder(stagingDir_);
    return problems_;
}

void PayloadLay::Commit() {
    DeleteFolder(stagingDir_);
    std::vector<std::wstring> old;
    for (const Files::FolderEntry& entry : Files::List(installDir_))
        if (!entry.IsFolder() && OwnArtifacts::IsOldBackupName(entry.Name)) old.push_back(entry.Name);
    // Deleting a program costs what freeing its space costs: the old ones go at once.
    std::vector<std::optional<std::wstring>> problems(old.size());
    std::atomic<int> position{0};
    const std::vector<std::exception_ptr> errors =
        Threading::ParallelWork::Run(old.size(), DeletedAtOnce, [&](std::size_t i) {
            const std::wstring path = Paths::Combine(installDir_, old[i]);
            problems[i] = IoProblemOf([&] {
                Files::SetAttributesItself(path, 0);
                Files::RemoveItself(path);
            });
            Tell(L"commit", position++);
        });
    for (std::size_t i = 0; i < old.size(); ++i)
        if (problems[i]) log_(L"the old file stays for now (still in use): " + old[i]);
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    backups_.clear();
    placed_.clear();
}

std::vector<std::wstring> PayloadLay::Unlogged() {
    // logged_ counts the problems already handed out, so each one is returned once, even when
    // Restore adds more later.
    std::vector<std::wstring> fresh(problems_.begin() + static_cast<std::ptrdiff_t>(logged_), problems_.end());
    logged_ = problems_.size();
    return fresh;
}

void PayloadLay::Tell(const wchar_t* step, int position) const {
    if (observer_) observer_(step, position);
}

// The pointer leads into backups_ and is invalid after an insertion or erase there. Null means the
// old file was renamed away, or there was none.
PayloadLay::Backup* PayloadLay::CopiedBackupOf(const std::wstring& target) {
    for (Backup& backup : backups_)
        if (backup.Copied && Strings::EqualsIgnoreCase(backup.Target, target)) return &backup;
    return nullptr;
}

bool PayloadLay::IsKept(const std::wstring& backupPath) const {
    return std::any_of(keptCopies_.begin(), keptCopies_.end(),
                       [&](const std::wstring& kept) { return Strings::EqualsIgnoreCase(kept, backupPath); });
}

void PayloadLay::RecoverInterrupted(const std::wstring& installDir, const std::vector<std::wstring>& names,
                                    const Log& log) {
    // One listing for all: the repair of one file touches only its own backups.
    const std::vector<Files::FolderEntry> listing = Files::List(installDir);
    for (const std::wstring& name : names) {
        const std::wstring target = Paths::Combine(installDir, name);
        const std::vector<NumberedBackup> backups = BackupsOf(target, listing);
        if (Exists(target)) {
            for (const NumberedBackup& backup : backups)
                if (SameBytes(target, backup.Path)) IoProblemOf([&] { Files::RemoveItself(backup.Path); });
        } else if (!backups.empty()) {
            const auto newest = std::max_element(backups.begin(), backups.end(),
                                                 [](const auto& a, const auto& b) { return a.Number < b.Number; });
            MoveNew(newest->Path, target);
            log(L"repaired an interrupted install: " + NameOf(newest->Path) + L" \u2192 " + name);
        }
    }
}

// The restore tool goes last here and first in MoveInOrder: with names A, R, B and R the tool,
// files are set aside as A, B, R and moved in as R, A, B. The new tool is thus in place before any
// other new file.
std::vector<std::wstring> PayloadLay::RenameOrder(const std::vector<std::wstring>& names) {
    std::vector<std::wstring> order;
    for (const auto& name : names)
        if (!IsUninstaller(name)) order.push_back(name);
    for (const auto& name : names)
        if (IsUninstaller(name)) order.push_back(name);
    return order;
}

std::vector<std::wstring> PayloadLay::MoveInOrder(const std::vector<std::wstring>& names) {
    std::vector<std::wstring> order;
    for (const auto& name : names)
        if (IsUninstaller(name)) order.push_back(name);
    for (const auto& name : names)
        if (!IsUninstaller(name)) order.push_back(name);
    return order;
}

bool PayloadLay::IsUninstaller(std::wstring_view name) noexcept {
    return Strings::EqualsIgnoreCase(name, InstallBrand::Current().RestoreExe);
}

std::vector<PayloadLay::NumberedBackup> PayloadLay::BackupsOf(const std::wstring& target) {
    return BackupsOf(target, Files::List(Paths::Parent(target)));
}

std::vector<PayloadLay::NumberedBackup> PayloadLay::BackupsOf(const std::wstring& target,
                                                              const std::vector<Files::FolderEntry>& listing) {
    const std::wstring_view fileName = Paths::FileName(target);
    const std::wstring folder = Paths::Parent(target);
    std::vector<NumberedBackup> found;
    for (const Files::FolderEntry& entry : listing) {
        if (entry.IsFolder() || !OwnArtifacts::IsOldBackupName(entry.Name)) continue;
        const std::wstring_view name = entry.Name;
        const std::size_t infix = LastInfix(name);
        if (!Strings::EqualsIgnoreCase(name.substr(0, infix), fileName)) continue;
        found.push_back({Paths::Combine(folder, name), NumberAfterInfix(name.substr(infix + BackupInfix.size()))});
    }
    return found;
}

std::wstring PayloadLay::FreeOldName(const std::wstring& target) {
    return FreeOldName(target, Files::List(Paths::Parent(target)));
}

std::wstring PayloadLay::FreeOldName(const std::wstring& target, const std::vector<Files::FolderEntry>& listing) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest = 0;
    for (const NumberedBackup& backup : BackupsOf(target, listing)) highest = std::max(highest, backup.Number);
    const std::int64_t first = highest == top ? 1 : highest + 1;
    std::int64_t number = first;
    while (Exists(target + std::wstring(BackupInfix) + std::to_wstring(number))) {
        number = number == top ? 1 : number + 1;
        if (number == first) throw IoError(L"No backup name is free for " + target);
    }
    return target + std::wstring(BackupInfix) + std::to_wstring(number);
}

// Any read or access error answers false, so a backup that cannot be compared is kept rather than
// deleted.
bool PayloadLay::SameBytes(const std::wstring& first, const std::wstring& second) {
    try {
        const auto lengthA = Files::Length(first);
        const auto lengthB = Files::Length(second);
        if (!lengthA || !lengthB || *lengthA != *lengthB) return false;
        const auto open = [](const std::wstring& path) {
            UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            if (!file) ThrowLastError(L"open " + path);
            return file;
        };
        const UniqueFileHandle a = open(first);
        const UniqueFileHandle b = open(second);
        constexpr DWORD block = 81920;
        std::string bufferA(block, '\0'), bufferB(block, '\0');
        for (;;) {
            DWORD readA = 0;
            if (!::ReadFile(a.get(), bufferA.data(), block, &readA, nullptr)) ThrowLastError(L"read " + first);
            if (readA == 0) return true;
            DWORD got = 0;
            // One ReadFile call may return fewer bytes than asked for, so the second buffer is
            // filled up to the first one's count before the two are compared.
            while (got < readA) {
                DWORD readB = 0;
                if (!::ReadFile(b.get(), bufferB.data() + got, readA - got, &readB, nullptr))
                    ThrowLastError(L"read " + second);
                if (readB == 0) return false;
                got += readB;
            }
            if (bufferA.compare(0, readA, bufferB, 0, readA) != 0) return false;
        }
    } catch (const IoError&) {
        return false;
    } catch (const AccessDeniedError&) {
        return false;
    }
}

void PayloadLay::DeleteFolder(const std::wstring& folder) {
    // Filled by DeleteTree and then dropped: leftovers in a staging folder do not fail the lay.
    std::vector<std::wstring> left;
    // No retries here: what is still in use stays, and the next run's staging removes it.
    Files::DeleteTree(folder,
                      [](const std::function<void()>& step) {
                          try {
                              step();
                              return true;
                          } catch (const IoError& error) {
                              // Something already gone counts as deleted.
                              return Files::IsNotFound(error);
                          } catch (const AccessDeniedError&) {
                              return false;
                          }
                      },
                      left);
}

}  // namespace Veltrane::Core::Install
