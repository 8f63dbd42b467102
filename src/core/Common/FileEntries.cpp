#include "core/Common/FileEntries.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "core/Common/Errors.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Core::Files {
namespace {

// Attributes read from an entry also carry flags that describe what it is, such as directory or
// reparse point; this mask drops them before a value is written back.
constexpr DWORD SettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The entry itself, opened without following a reparse point, with the
// attributes of what was opened. When the path is a link but the handle is
// not (the platform followed the link anyway), nothing may be done with it.
struct OpenedEntry {
    UniqueFileHandle Handle;
    DWORD Attributes = 0;
};

// Whether the handle reaches the entry the path names: the path's own
// folder, by its final path, holds what was opened under the name asked for.
// A file link that the attributes do not show (Wine reads a Linux file link
// as a plain file, and opens and deletes its target) answers another place.
// Comparing with the folder's final path rather than the path as given keeps
// prefixes, letter case, short names and links of the folders above out of it.
bool ReachesItselfAt(HANDLE handle, const std::wstring& path) {
    const std::wstring full = Paths::Normalize(path);
    const std::wstring parent = Paths::Parent(full);
    if (parent.empty()) return true;  // a root is nobody's link
    const std::optional<std::wstring> opened = Paths::CanonicalOf(handle);
    return opened &&
           Strings::EqualsIgnoreCase(*opened, Paths::Combine(Paths::Canonical(parent), Paths::FileName(full)));
}

OpenedEntry OpenItself(const std::wstring& path, DWORD access, std::wstring_view action) {
    const std::optional<std::uint32_t> own = OwnAttributes(path);
    if (!own) ThrowWin32(ERROR_FILE_NOT_FOUND, std::wstring(action) + L" " + path);
    OpenedEntry entry;
    entry.Handle.reset(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.Handle) ThrowLastError(std::wstring(action) + L" " + path);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(entry.Handle.get(), FileAttributeTagInfo, &tag, sizeof tag))
        ThrowLastError(std::wstring(action) + L" " + path);
    if ((*own & FILE_ATTRIBUTE_REPARSE_POINT) && !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw IoError(std::wstring(action) + L" " + path +
                          L": the system opens the link's target instead of the link; the link is left alone",
                      ERROR_REPARSE_ATTRIBUTE_CONFLICT);
    if (!ReachesItselfAt(entry.Handle.get(), path)) RefuseAsLink(path, (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    entry.Attributes = tag.FileAttributes;
    return entry;
}

void SetBasicAttributes(HANDLE handle, DWORD attributes, const std::wstring& path) {
    FILE_BASIC_INFO basic{};  // zero times are left unchanged
    basic.FileAttributes = attributes & SettableAttributes;
    // Zero would mean "leave unchanged" to the call. Clearing read-only from a file with no other
    // flag gives 0, so NORMAL must be written for the change to take effect.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic))
        ThrowLastError(L"set attributes of " + path);
}

}  // namespace

bool FolderEntry::IsFolder() const noexcept { return (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool FolderEntry::IsReparsePoint() const noexcept { return (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

std::vector<FolderEntry> List(std::wstring_view folder) {
    const std::wstring pattern = Paths::Combine(folder, L"*");
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW data{};
    UniqueFindHandle find(
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return entries;  // no entries at all, not even "."
        ThrowWin32(code, L"list " + std::wstring(folder));
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back({std::wstring(name), data.dwFileAttributes});
    } while (::FindNextFileW(find.get(), &data));
    // FindNextFileW returns false both at the end and on a failure; only the code separates them,
    // so a partial list is raised as an error instead of returned.
    const DWORD code = ::GetLastError();
    if (code != ERROR_NO_MORE_FILES) ThrowWin32(code, L"list " + std::wstring(folder));
    return entries;
}

std::optional<std::uint32_t> OwnAttributes(std::wstring_view path) {
    const std::wstring p(path);
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    ThrowWin32(code, L"attributes of " + p);
}

bool IsReachedThroughLink(std::wstring_view path, std::wstring_view top) {
    const std::wstring last = Paths::Normalize(top);
    std::wstring at = Paths::Normalize(path);
    // The added backslash keeps a sibling out: with top C:\a, C:\a\b passes but C:\ab does not.
    if (!Strings::EqualsIgnoreCase(at, last) && !Strings::StartsWithIgnoreCase(at, last + L"\\"))
        throw ArgumentError(L"not at or below " + last + L": " + at);
    // Climbs one parent at a time: for C:\a\b\c and top C:\a it tests C:\a\b\c, C:\a\b and C:\a,
    // then stops. Comparing lengths is enough to detect the top, since the path is known to begin
    // with it.
    for (;;) {
        const auto attributes = OwnAttributes(at);
        if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
        if (at.size() <= last.size()) return false;
        std::wstring parent = Paths::Normalize(Paths::Parent(at));
        // A parent that is no shorter would keep the loop running forever.
        if (parent.size() >= at.size()) return false;
        at = std::move(parent);
    }
}

bool LeadsElsewhere(std::wstring_view path) {
    const std::wstring p(path);
    const std::optional<std::uint32_t> own = OwnAttributes(p);
    if (!own) return false;
    if (*own & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    const UniqueFileHandle handle(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                                nullptr));
    if (!handle) ThrowLastError(L"open " + p);
    return !ReachesItselfAt(handle.get(), p);
}

bool ReachesItself(void* handle, std::wstring_view path) { return ReachesItselfAt(handle, std::wstring(path)); }

void RefuseAsLink(std::wstring_view path, bool isFolder) {
    throw IoError(std::wstring(isFolder ? L"The folder" : L"The file") + L" is a link to another place; left alone: " +
                      std::wstring(path),
                  ERROR_REPARSE_ATTRIBUTE_CONFLICT);
}

bool IsNotFound(const std::exception& error) noexcept {
    const auto* io = dynamic_cast<const IoError*>(&error);
    return io && (io->Win32Code() == ERROR_FILE_NOT_FOUND || io->Win32Code() == ERROR_PATH_NOT_FOUND);
}

void RemoveItself(std::wstring_view path) {
    const std::wstring p(path);
    OpenedEntry entry = OpenItself(p, DELETE | FILE_WRITE_ATTRIBUTES, L"delete");
    const bool readOnly = (entry.Attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Windows refuses to mark a read-only file for deletion, so the flag is cleared first, through
    // the same handle.
    if (readOnly) SetBasicAttributes(entry.Handle.get(), entry.Attributes & ~FILE_ATTRIBUTE_READONLY, p);
    FILE_DISPOSITION_INFO disposition{};
    // This only marks the entry; it goes once the handles to it are closed, ours when this
    // function returns. A folder that still has entries is refused here.
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(entry.Handle.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
        // Saved before the attributes are restored, because that call may overwrite the last
        // error.
        const DWORD code = ::GetLastError();
        if (readOnly) {
            try {
                SetBasicAttributes(entry.Handle.get(), entry.Attributes, p);
            } catch (const Error&) {
                // The deletion's own error is the one to report.
            }
        }
        ThrowWin32(code, L"delete " + p);
    }
}

void MoveItself(std::wstring_view from, std::wstring_view to) {
    const std::wstring f(from);
    OpenedEntry entry = OpenItself(f, DELETE, L"move");
    const std::wstring target = Paths::FullPath(to);
    // The structure already holds one character of the name, which leaves room for a null after
    // it. For C:\x the name adds 8 bytes, and FileNameLength is 8 as well: bytes, without the
    // null.
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    auto buffer = std::make_unique<std::byte[]>(bytes);  // zeroed: no replacing, no root folder
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    if (!::SetFileInformationByHandle(entry.Handle.get(), FileRenameInfo, rename, static_cast<DWORD>(bytes)))
        ThrowLastError(L"move " + f + L" to " + target);
}

bool IsLinkFollowed(const std::exception& error) noexcept {
    const auto* io = dynamic_cast<const IoError*>(&error);
    return io && io->Win32Code() == ERROR_REPARSE_ATTRIBUTE_CONFLICT;
}

void SetAttributesItself(std::wstring_view path, std::uint32_t attributes) {
    const std::wstring p(path);
    OpenedEntry entry = OpenItself(p, FILE_WRITE_ATTRIBUTES, L"set attributes of");
    SetBasicAttributes(entry.Handle.get(), attributes, p);
}

void DeleteTree(std::wstring_view path, const RemovalAttempt& attempt, std::vector<std::wstring>& left) {
    const std::wstring p(path);
    std::optional<std::uint32_t> attributes;
    // An attempt may absorb "not found" and report success; attributes then stays empty and the
    // entry counts as gone.
    if (!attempt([&] { attributes = OwnAttributes(p); })) {
        left.push_back(p);
        return;
    }
    if (!attributes) return;  // gone already
    const bool folder = (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A junction carries both flags, so it skips the listing and is removed as a single entry.
    if (folder && !link) {
        // The list is shared by the whole recursion, so its size on entry marks where this
        // folder's failures begin. If it held 2 paths and a child adds a third, 3 differs from 2
        // and the folder stays, without being listed itself.
        const std::size_t before = left.size();
        std::vector<FolderEntry> entries;
        if (!attempt([&] { entries = List(p); })) {
            left.push_back(p);
            return;
        }
        for (const FolderEntry& entry : entries) DeleteTree(Paths::Combine(p, entry.Name), attempt, left);
        if (left.size() != before) return;
    }
    // Reached for files, links and folders whose contents all went. An entry added since the
    // listing makes the removal fail, and the folder is then recorded if the attempt absorbs that
    // error.
    if (!attempt([&] { RemoveItself(p); })) left.push_back(p);
}

}  // namespace Veltrane::Core::Files
