/*
 * Turns path spellings into comparable text, first by string rules and then, where needed, by
 * asking the file system. FullPath checks and expands a path, Normalize trims the result, and
 * SamePath compares two such texts without opening anything. Canonical goes further: it opens the
 * path or its nearest parent that opens, climbing with Parent and FileName, and puts the
 * unresolved elements back. SamePlace tries the text test before that costlier one. PathRoot marks
 * where Parent stops climbing. No state is kept between calls, but relative input depends on the
 * process's current folder.
 */
#include "core/Common/Paths.h"

#include <windows.h>

#include <optional>

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Core::Paths {
namespace {

constexpr std::size_t MaxPath = 32767;

bool IsDriveLetter(wchar_t c) noexcept { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\?\C:\x" gives "C:\x", "\\?\UNC\s\h" gives "\\s\h"; anything else stays.
std::wstring WithoutDevicePrefix(std::wstring_view path) {
    // The eight characters of "\\?\UNC\" are replaced by two backslashes. Device forms without a
    // drive letter and colon, such as "\\?\Volume{...}", match neither test and come back
    // unchanged.
    if (path.size() >= 8 && path.substr(0, 4) == L"\\\\?\\" && Strings::EqualsIgnoreCase(path.substr(4, 4), L"UNC\\"))
        return L"\\\\" + std::wstring(path.substr(8));
    if (path.size() >= 6 && path.substr(0, 4) == L"\\\\?\\" && IsDriveLetter(path[4]) && path[5] == L':')
        return std::wstring(path.substr(4));
    return std::wstring(path);
}

// The final path of an open handle, none when the platform cannot tell.
std::optional<std::wstring> FinalPathOfHandle(HANDLE handle) {
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    // On success n is the length without the terminator, so n >= out.size() means the buffer was
    // too small and n tells the size needed. The extra character leaves space for the terminator.
    // A path that grows between the two calls ends as none below.
    if (n >= out.size()) {
        out.assign(n + 1, L'\0');
        n = ::GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= out.size()) return std::nullopt;
    out.resize(n);
    return out;
}

// The final path of an existing file or folder (links followed), none when it cannot be opened.
std::optional<std::wstring> FinalPathOf(const std::wstring& path) {
    // Access 0 is enough to ask for the name, and full sharing avoids conflicts with other
    // openers. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it only
    // files would resolve.
    const UniqueFileHandle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::nullopt;
    return FinalPathOfHandle(handle.get());
}

}  // namespace

bool IsSeparator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

std::wstring FullPath(std::wstring_view path) {
    if (path.empty()) throw ArgumentError(L"The path is empty.");
    // The platform call reads up to the first NUL, so the rest of such a path would be dropped
    // silently.
    if (path.find(L'\0') != std::wstring_view::npos) throw ArgumentError(L"The path holds a NUL character.");
    if (path.size() >= MaxPath) throw PathTooLongError(L"The path is too long: " + std::wstring(path));
    const std::wstring input(path);
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD needed = ::GetFullPathNameW(input.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
        if (needed == 0) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILENAME_EXCED_RANGE) ThrowWin32(code, L"full path of " + input);
            throw ArgumentError(L"The path is not of a legal form: " + input, code);
        }
        // The call returns the length without the terminator when the text fits, and the size
        // including it when it does not. With a buffer of 260, a result of 300 means retry with
        // 300. The loop also covers a current folder that changes between calls.
        if (needed < out.size()) {
            out.resize(needed);
            break;
        }
        if (needed >= MaxPath) throw PathTooLongError(L"The path is too long: " + input);
        out.assign(needed, L'\0');
    }
    return out;
}

std::wstring_view TrimTrailingSeparators(std::wstring_view path) noexcept {
    while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
    return path;
}

// The separator of a drive root goes too: "C:\" gives "C:".
std::wstring Normalize(std::wstring_view path) { return std::wstring(TrimTrailingSeparators(FullPath(path))); }

// Every exception, running out of memory included, ends as false, so a path that cannot be made
// full is not even equal to itself.
bool SamePath(std::wstring_view a, std::wstring_view b) noexcept {
    try {
        return Strings::EqualsIgnoreCase(Normalize(a), Normalize(b));
    } catch (...) {
        return false;
    }
}

bool IsFullyQualified(std::wstring_view path) noexcept {
    if (path.size() < 2) return false;
    if (IsSeparator(path[0])) return path[1] == L'?' || IsSeparator(path[1]);
    return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

std::wstring PathRoot(std::wstring_view path) {
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':')
        return std::wstring(path.substr(0, path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2));
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t start = 2;
        // Device paths: "\\?\C:\" and "\\.\C:\" root at the drive, "\\?\UNC\s\h" at the share.
        if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3])) {
            const std::wstring_view rest = path.substr(4);
            if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == L':')
                return std::wstring(path.substr(0, 4 + (rest.size() >= 3 && IsSeparator(rest[2]) ? 3 : 2)));
            if (rest.size() >= 4 && Strings::EqualsIgnoreCase(rest.substr(0, 3), L"UNC") && IsSeparator(rest[3]))
                start = 8;
            else
                start = 4;
        }
        // Server, then share: the root ends before the separator after the share.
        std::size_t at = start;
        // The first round passes the server and one separator, the second stops after the share.
        // For "\\server\share\x" the position goes from 2 to 9, then to 14, which gives
        // "\\server\share".
        for (int element = 0; element < 2 && at <= path.size(); ++element) {
            while (at < path.size() && !IsSeparator(path[at])) ++at;
            if (element == 0 && at < path.size()) ++at;
        }
        return std::wstring(path.substr(0, at));
    }
    if (!path.empty() && IsSeparator(path[0])) return std::wstring(path.substr(0, 1));
    return {};
}

std::wstring Combine(std::wstring_view first, std::wstring_view second) {
    // A second part such as "C:x" also replaces the first, although it is drive-relative. An empty
    // second part leaves the first unchanged, with no separator added.
    if (first.empty() || (!second.empty() && (IsSeparator(second[0]) || (second.size() >= 2 && second[1] == L':'))))
        return std::wstring(second);
    std::wstring out(first);
    if (!IsSeparator(out.back()) && !second.empty()) out += L'\\';
    out += second;
    return out;
}

// If only "C:\a" opens and it leads to "D:\real", then "C:\a\new\x.txt" collects the tail
// "\new\x.txt" and gives "D:\real\new\x.txt". An element that exists but cannot be opened is
// treated like a missing one and kept as written.
std::wstring Canonical(std::wstring_view path) {
    const std::wstring full = Normalize(path);
    std::wstring tail;
    for (std::wstring at = full;;) {
        if (const auto final = FinalPathOf(at)) {
            const std::wstring resolved = WithoutDevicePrefix(*final);
            // The tail begins with a backslash, so a resolved root such as "D:\" must lose its own
            // before the two are joined.
            return tail.empty() ? resolved : std::wstring(TrimTrailingSeparators(resolved)) + tail;
        }
        std::wstring parent = Parent(at);
        // Parent gives an empty text for a root, which ends the climb; the size test makes sure
        // that every round shortens the path.
        if (parent.empty() || parent.size() >= at.size()) break;
        tail = L"\\" + std::wstring(FileName(at)) + tail;
        at = std::move(parent);
    }
    return WithoutDevicePrefix(full);
}

// The handle is borrowed: it is neither closed nor kept here.
std::optional<std::wstring> CanonicalOf(void* handle) {
    const auto final = FinalPathOfHandle(handle);
    if (!final) return std::nullopt;
    return WithoutDevicePrefix(*final);
}

bool SamePlace(std::wstring_view a, std::wstring_view b) noexcept {
    if (SamePath(a, b)) return true;
    try {
        return Strings::EqualsIgnoreCase(Canonical(a), Canonical(b));
    } catch (...) {
        return false;
    }
}

std::wstring_view FileName(std::wstring_view path) noexcept {
    // The colon counts as a separator, so "C:a" gives "a". When nothing is found the whole path is
    // the name. The result points into the caller's text.
    const std::size_t at = path.find_last_of(L"\\/:");
    return at == std::wstring_view::npos ? path : path.substr(at + 1);
}

std::wstring Parent(std::wstring_view path) {
    const std::wstring root = PathRoot(path);
    if (path.size() <= root.size()) return {};
    const std::size_t at = path.find_last_of(L"\\/");
    // For "C:\a" the last separator, at 2, belongs to the root of length 3, so the parent is "C:\"
    // and not "C:". A relative name without a separator has an empty root and so an empty parent.
    if (at == std::wstring_view::npos || at < root.size()) return root;
    std::wstring_view parent = path.substr(0, at);
    while (parent.size() > root.size() && IsSeparator(parent.back())) parent.remove_suffix(1);
    return std::wstring(parent.size() < root.size() ? std::wstring_view(root) : parent);
}

}  // namespace Veltrane::Core::Paths
