// Puts the payload's seven programs into the install folder so that an
// install, update or reinstall either ends with the complete new set in
// place or can put the previous set back.
//
// Stage repairs what an interrupted earlier swap left, removes stale staging
// folders and extracts the payload into a fresh ".staging-<32 hex>" folder
// inside the install folder. SwapIn sets every existing payload file aside
// under a numbered backup name ("<file>.old-<n>") and moves the staged files
// in; a running program is never overwritten in place, it is renamed first.
// The restore tool is treated apart: copied (not renamed) to its backup,
// set aside last and moved in first, and renamed out of the way only when
// overwriting it fails. Restore puts the previous files back as far as the
// file system allows; Commit deletes the staging folder and the backups.
//
// One lay per install run, used on one thread. Other processes may hold the
// payload files open; nothing is retried and nothing waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Common/FileEntries.h"
#include "core/Install/PayloadArchive.h"

namespace Veltrane::Core::Install {

class PayloadLay {
public:
    using Log = std::function<void(const std::wstring& line)>;
    // Told ("rename", position) after each file of the rename pass and
    // ("movein", position) after each file of the move-in pass; ("aside",
    // position) after a running restore tool was renamed out of the way and
    // before the new one moves in; ("takeback", position) after each new
    // file Restore took back and ("putback", position) after each backup it
    // put back; ("commit", position) after each backup Commit deleted.
    // Positions count from 0 in each step's own order. Tests end the process
    // there, as a crash or a power loss would. Commit deletes several backups
    // at once and tells from those threads, one position after another.
    using StepObserver = std::function<void(const std::wstring& step, int position)>;

    struct Backup {
        std::wstring Target;  // the payload file in the install folder (full path)
        std::wstring Path;    // its backup beside it: "<target>.old-<n>"
        bool Copied = false;  // a copy: the target itself was left in place

        std::wstring ToString() const;
        bool operator==(const Backup&) const = default;
    };

    struct NumberedBackup {
        std::wstring Path;
        std::int64_t Number = -1;  // -1 when the digits do not fit 64 bits
        bool operator==(const NumberedBackup&) const = default;
    };

    // Validates the payload names, creates the install folder when missing,
    // repairs an interrupted swap, removes stale staging folders and extracts
    // the payload into a new staging folder (removed again when that fails).
    // names: the payload's file names (InstallNames.PayloadFiles by default).
    static std::unique_ptr<PayloadLay> Stage(const std::wstring& installDir, const IPayload& payload, Log log);
    static std::unique_ptr<PayloadLay> Stage(const std::wstring& installDir, const IPayload& payload, Log log,
                                             std::vector<std::wstring> names);

    void SetStepObserver(StepObserver observer) { observer_ = std::move(observer); }
    // Sets the old files aside and moves the new ones in. On failure:
    // Restore, the problems not yet logged go to the log, and the same error
    // goes on to the caller.
    void SwapIn();
    // Puts the previous files back as far as possible and returns every
    // problem collected so far (empty when everything went back). A second
    // call finds nothing left to do and returns the same messages. Only
    // input/output and access errors become problems; others propagate.
    const std::vector<std::wstring>& Restore();
    // Deletes the staging folder and every payload backup in the install
    // folder (also those of earlier runs), several at once; one still in use
    // is logged and stays.
    void Commit();
    // The problems not yet handed to the log; they count as logged now.
    std::vector<std::wstring> Unlogged();

    const std::wstring& InstallDir() const noexcept { return installDir_; }
    const std::wstring& StagingDir() const noexcept { return stagingDir_; }
    const std::vector<Backup>& Backups() const noexcept { return backups_; }
    const std::vector<std::wstring>& PlacedTargets() const noexcept { return placed_; }

    // Repairs a folder left half-swapped: a backup equal to its present file
    // is deleted; a missing file comes back from its highest-numbered backup.
    static void RecoverInterrupted(const std::wstring& installDir, const std::vector<std::wstring>& names,
                                   const Log& log);
    // The list order with the restore tool moved to the end.
    static std::vector<std::wstring> RenameOrder(const std::vector<std::wstring>& names);
    // The restore tool first, then the others in list order.
    static std::vector<std::wstring> MoveInOrder(const std::vector<std::wstring>& names);
    // "KestrinRestore.exe", ignoring case.
    static bool IsUninstaller(std::wstring_view name) noexcept;
    // The files beside the target named "<target's name>.old-<digits>", with their numbers.
    static std::vector<NumberedBackup> BackupsOf(const std::wstring& target);
    // The same, among a listing of the target's folder taken before.
    static std::vector<NumberedBackup> BackupsOf(const std::wstring& target, const std::vector<Files::FolderEntry>& listing);
    // The target's next free backup name: one above its highest backup, past
    // any name already taken. At the top of the number range it goes on from
    // the lowest free number, so a name never leaves the backup form.
    static std::wstring FreeOldName(const std::wstring& target);
    // The same, the highest backup found in a listing of the target's folder taken before.
    static std::wstring FreeOldName(const std::wstring& target, const std::vector<Files::FolderEntry>& listing);
    // Same length and bytes; an input/output or access error answers false.
    static bool SameBytes(const std::wstring& first, const std::wstring& second);
    // Removes a folder with its content (a link only as itself), ignoring
    // input/output and access errors: what cannot go stays.
    static void DeleteFolder(const std::wstring& folder);

private:
    PayloadLay(std::wstring installDir, std::wstring stagingDir, std::vector<std::wstring> names, Log log)
        : installDir_(std::move(installDir)), stagingDir_(std::move(stagingDir)), names_(std::move(names)),
          log_(std::move(log)) {}

    void RenameOld();
    void MoveIn();
    void Tell(const wchar_t* step, int position) const;
    Backup* CopiedBackupOf(const std::wstring& target);
    bool IsKept(const std::wstring& backupPath) const;

    std::wstring installDir_;
    std::wstring stagingDir_;
    std::vector<std::wstring> names_;
    Log log_;
    StepObserver observer_;
    std::vector<Backup> backups_;
    std::vector<std::wstring> placed_;
    std::vector<std::wstring> problems_;
    std::size_t logged_ = 0;
    std::vector<std::wstring> keptCopies_;
};

}  // namespace Veltrane::Core::Install
