// Small file-system operations on full paths, with Win32 errors mapped to
// the error vocabulary (IoError, AccessDeniedError).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Files {

bool FileExists(std::wstring_view path) noexcept;
bool DirectoryExists(std::wstring_view path) noexcept;
// Creates the folder and every missing parent; an existing folder is fine.
void CreateDirectories(std::wstring_view path);
// The length of an existing file, none when it does not exist.
std::optional<std::uint64_t> Length(std::wstring_view path);
// The whole file, opened sharing read, write and delete with other processes.
std::string ReadAll(std::wstring_view path);
void DeleteIfExists(std::wstring_view path);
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
};

// Atomic replace: writes the bytes to "<name>.<32 hex>.tmp" beside the target
// (created new, unshared), flushes it to the disk, then moves it over the
// target; an input/output or access-denied failure of the move is retried as
// given. The temporary file is always removed. After the last failed attempt
// the failure is raised as IoError (an access failure is carried inside it);
// the target is then unchanged.
void ReplaceAtomically(std::wstring_view target, std::string_view bytes, ReplaceRetry retry = {});

}  // namespace Veltrane::Core::Files
