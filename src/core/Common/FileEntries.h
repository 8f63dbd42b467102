// Operations on single file-system entries that never act through a reparse
// point, and the one folder-tree deletion built on them.
//
// A junction or symbolic link is listed as what it is and is at most removed
// itself: it is never entered, and no attribute change, move or deletion
// reaches what it points to. Every change opens the entry without following a
// reparse point and checks what it opened, by its attributes and by its final
// path against the final path of the folder it is asked for in; where the
// platform opens a link's target instead (Wine does, also for a file link
// that reads as a plain file), the change is refused with an IoError and
// nothing is touched. Errors are IoError and AccessDeniedError with their
// Win32 codes; a missing entry is ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
// (IsNotFound). Free functions without state; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Files {

struct FolderEntry {
    std::wstring Name;  // the last path element
    std::uint32_t Attributes = 0;

    bool IsFolder() const noexcept;
    bool IsReparsePoint() const noexcept;
    bool operator==(const FolderEntry&) const = default;
};

// The folder's direct entries (without "." and ".."), in the order the file
// system lists them, as one snapshot taken before the caller acts on any.
std::vector<FolderEntry> List(std::wstring_view folder);
// The entry's own attributes (a link's, not its target's); none when it does
// not exist. Other failures are raised.
std::optional<std::uint32_t> OwnAttributes(std::wstring_view path);
// Is the entry, or any folder from it up to top (top included), a reparse
// point? Whatever is written or deleted at such a path lands in another
// place. Missing steps are none. A path that does not lie at or below top is
// an ArgumentError; other failures are raised.
bool IsReachedThroughLink(std::wstring_view path, std::wstring_view top);
// Does the path lead to another place than itself: is it a link, also one
// that its attributes do not show (Wine reads a Linux file link as a plain
// file)? Told the way the changes below tell it. False for a missing entry;
// other failures are raised.
bool LeadsElsewhere(std::wstring_view path);
// Does an open handle reach the entry the path names itself, and not what a
// link standing there leads to? For a file a caller opens to write through
// the platform's own open, which follows links.
bool ReachesItself(void* handle, std::wstring_view path);
// Raises the refusal of the changes below for a path that leads elsewhere:
// "The file (or folder) is a link to another place; left alone: <path>".
[[noreturn]] void RefuseAsLink(std::wstring_view path, bool isFolder = false);
// A file-not-found or folder-not-found error: the thing is gone.
bool IsNotFound(const std::exception& error) noexcept;

// Removes one file, one empty folder or one link itself. A read-only file
// loses that attribute first so that it can go (and gets it back when the
// removal fails).
void RemoveItself(std::wstring_view path);
// Moves one file, folder or link itself to a new path (never replacing
// anything there): a link keeps pointing where it did, and what it points to
// stays where it is.
void MoveItself(std::wstring_view from, std::wstring_view to);
// An error of the changes above that refused because the platform would have
// acted on a link's target instead of the link ("... is a link to another
// place; left alone: <path>" for a link the attributes do not show).
bool IsLinkFollowed(const std::exception& error) noexcept;
// Sets the entry's own attributes; 0 means none (FILE_ATTRIBUTE_NORMAL).
// Only the settable flags (read-only, hidden, system, archive and the like)
// are taken from the value.
void SetAttributesItself(std::wstring_view path, std::uint32_t attributes);

// Runs one removal step and says whether it is done: true when it succeeded
// or the entry was already gone, false when it failed and the entry stays.
// Errors it does not absorb propagate.
using RemovalAttempt = std::function<bool(const std::function<void()>& step)>;

// Deletes a file, or a folder with everything in it, running each step (read
// the attributes, list a folder, remove one entry) through the attempt. The
// walk goes on past failures: what could not be deleted is appended to left
// (full paths, in the order they failed), and a folder is removed only when
// nothing inside it failed. A link is removed itself, never entered.
void DeleteTree(std::wstring_view path, const RemovalAttempt& attempt, std::vector<std::wstring>& left);

}  // namespace Veltrane::Core::Files
