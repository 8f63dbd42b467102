// Small file-system operations on full paths, with Win32 errors mapped to
// the error vocabulary (IoError, AccessDeniedError).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/Common/FileEntries.h"

namespace Veltrane::Core::Files {

bool FileExists(std::wstring_view path) noexcept;
bool DirectoryExists(std::wstring_view path) noexcept;
// Creates the folder and every missing parent; an existing folder is fine.
void CreateDirectories(std::wstring_view path);
// The length of an existing file, none when it does not exist.
std::optional<std::uint64_t> Length(std::wstring_view path);
// The whole file, opened sharing read, write and delete with other processes.
std::string ReadAll(std::wstring_view path);
// ReadAll of a file that is never larger than the limit: a larger one is
// refused before any of it is read (IoError with ERROR_FILE_TOO_LARGE), so
// a huge file costs neither memory nor time.
std::string ReadAll(std::wstring_view path, std::uint64_t limit);
// ReadAll, or none when the file does not exist.
std::optional<std::string> TryReadAll(std::wstring_view path);
std::optional<std::string> TryReadAll(std::wstring_view path, std::uint64_t limit);
// Whether the error is ReadAll's refusal of a file above its limit.
bool IsTooLarge(const std::exception& error) noexcept;
// Deletes a file, or a link in a file's place itself (RemoveItself: never
// what a link leads to, read-only or not); a missing one is fine, a folder
// is refused (AccessDeniedError).
void DeleteIfExists(std::wstring_view path);
// Writes all the bytes through the open handle. A short write goes on with
// the rest; a write the platform reports done with nothing written (a full
// disk, as Wine reports it) fails with ERROR_DISK_FULL, so the error always
// names the platform's reason and never a stale or zero code.
void WriteAll(void* file, std::string_view bytes, std::wstring_view path);
// Deletes a file or a folder with everything in it (FileEntries.h). A
// reparse point (a folder or file link) is removed itself and never entered,
// so nothing outside the tree is touched. A missing path is fine; what can
// be deleted goes, and then the first failure is raised (IoError,
// AccessDeniedError).
void DeleteTree(std::wstring_view path);
// The user's temporary folder (GetTempPathW), without a trailing separator.
std::wstring TempDirectory();

struct ReplaceRetry {
    int Attempts = 5;
    std::chrono::milliseconds Delay{40};
    // What happens between two attempts, told the number of the attempt that
    // failed; empty: a pause of Delay. Tests act there at the exact moment.
    std::function<void(int failedAttempt)> Between;
};

// Atomic replace: writes the bytes to "<name>.<32 hex>.tmp" beside the target
// (created new, unshared), flushes it to the disk, then moves it over the
// target; an input/output or access-denied failure of the move is retried as
// given. The temporary file is always removed. The temporary file, and so the
// target, gets the given attributes (0: none). After the last failed attempt
// the failure is raised as IoError (an access failure is carried inside it);
// the target is then unchanged.
void ReplaceAtomically(std::wstring_view target, std::string_view bytes, ReplaceRetry retry = {},
                       std::uint32_t attributes = 0);

// A replace that merges its bytes into what the target holds at the time of
// the move, for a file that other processes append to (the journal).
struct MergeReplace {
    // The new content from the target's current bytes (none when it does not exist).
    std::function<std::string(const std::optional<std::string>& current)> Build;
    // Reads the target's current bytes, none when it does not exist; empty
    // means TryReadAll. Writers that coordinate can be kept out while it reads.
    std::function<std::optional<std::string>()> Read;
    // Takes what other processes appended to the old target after its last
    // read, when a move replaced it before they were merged in, so that it can
    // be appended to the new target. Empty: such appends are lost.
    std::function<void(std::string_view appended)> CarryOver;
};

// ReplaceAtomically for a merge: the bytes are built from the target as it is
// read now, and the target is read again right before every move; when it
// changed meanwhile, the bytes are built anew from the new content first, so
// that the move does not wipe out what another process wrote. An append that
// still lands between that last read and the move is found afterwards through
// a hard link kept to the old target ("<name>.<32 hex>.tmp", removed after)
// and handed to CarryOver. A failure of the first read is raised as it is; a
// failed read before a move counts as a failed attempt of that move.
void ReplaceAtomically(std::wstring_view target, const MergeReplace& merge, ReplaceRetry retry = {});

// Whether a name is one a replace of the target gives its temporary file: the
// target's file name, ".", 32 hexadecimal digits and ".tmp", ignoring case.
bool IsTemporaryNameOf(std::wstring_view name, std::wstring_view target) noexcept;
// Removes what replaces of the target that were cut off (a process killed
// between writing and moving) left beside it: the regular files named as
// their temporaries, each removed itself through the attempt (empty: one
// try). One that another process holds open right now, its replace still
// running, cannot be removed and stays. A folder that cannot be listed is
// raised.
void RemoveLeftTemporaries(std::wstring_view target, const RemovalAttempt& attempt = {});

}  // namespace Veltrane::Core::Files
