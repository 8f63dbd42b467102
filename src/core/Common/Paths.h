// The one module of path rules: full paths, fully qualified paths, path roots
// and the same-path test every subsystem uses.
//
// Same path: both made full, trailing separators trimmed, compared ignoring
// case with the platform's ordinal file-name comparison; a path that cannot
// be made full compares unequal to everything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Paths {

// Resolves against the current folder (GetFullPathNameW: "/" becomes "\",
// ".." is resolved, a trailing "\" is kept). Raises ArgumentError for an
// empty path or one holding a NUL, PathTooLongError past 32,767 characters.
std::wstring FullPath(std::wstring_view path);
// Removes every trailing '\' and '/'.
std::wstring_view TrimTrailingSeparators(std::wstring_view path) noexcept;
// FullPath with the trailing separators removed.
std::wstring Normalize(std::wstring_view path);
bool SamePath(std::wstring_view a, std::wstring_view b) noexcept;
// Rooted on a drive ("C:\x") or a UNC or device path ("\\server\share",
// "\\?\C:\x"); not relative, not drive-relative ("C:x"), not "\x".
bool IsFullyQualified(std::wstring_view path) noexcept;
// The root of a path: "C:\" for "C:\a\b", "\\server\share" for a UNC path,
// "C:" for "C:a", "\" for "\a", empty for a relative path.
std::wstring PathRoot(std::wstring_view path);
bool IsSeparator(wchar_t c) noexcept;
// Joins with one "\" between; a rooted second part replaces the first.
std::wstring Combine(std::wstring_view first, std::wstring_view second);
// The path as the file system names it: the final path of the path, or of
// its nearest existing parent with the rest appended as written, so that
// links, a "\\?\" prefix, another drive letter for the same folder and a
// short name all give one text. Without a "\\?\" prefix ("\\?\UNC\" becomes
// "\\"), trailing separators removed; the full path (without such a prefix)
// when nothing of it can be resolved. Raises what FullPath raises.
std::wstring Canonical(std::wstring_view path);
// The same text for what an open file or folder handle names (its final
// path); none when the platform cannot tell.
std::optional<std::wstring> CanonicalOf(void* handle);
// Whether two spellings name one file or folder: SamePath, else their
// Canonical forms equal ignoring case. Reads the file system unless the
// spellings already agree; a path that cannot be made full is unequal to
// everything.
bool SamePlace(std::wstring_view a, std::wstring_view b) noexcept;
// The last element ("b.txt" of "C:\a\b.txt"); empty after a trailing separator.
std::wstring_view FileName(std::wstring_view path) noexcept;
// Everything before the last element, without the separator; empty for a root.
std::wstring Parent(std::wstring_view path);

}  // namespace Veltrane::Core::Paths
