#include "core/Install/OwnArtifacts.h"

#include <windows.h>

#include "core/Common/Files.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"

namespace Veltrane::Core::Install {
namespace {

constexpr std::wstring_view BackupMarker = L".old-";
constexpr std::wstring_view StagingPrefix = L".staging-";

bool IsAsciiDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

std::wstring_view TrimBackslashes(std::wstring_view path) noexcept {
    while (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
    return path;
}

// Number of non-empty folder names of a full path below its drive or share.
std::size_t DepthBelowRoot(std::wstring_view full) {
    // For C:\Users\me\App the trimmed root is "C:" and the rest splits into an empty piece, Users,
    // me and App, so the depth is 3. The minimum keeps substr from throwing if the root is longer
    // than the path.
    const std::wstring root = Paths::PathRoot(full);
    const std::wstring_view prefix = TrimBackslashes(root);
    std::wstring_view rest = full.substr(std::min(prefix.size(), full.size()));
    std::size_t depth = 0;
    for (const auto& piece : Strings::Split(rest, L'\\'))
        if (!piece.empty()) ++depth;
    return depth;
}

// Unreadable is kept apart from Missing so that an entry which exists but cannot be queried is not
// taken for absent.
enum class Probe { Missing, Plain, ReparsePoint, Unreadable };

Probe ProbeAttributes(const std::wstring& path) noexcept {
    // For a symbolic link this returns the attributes of the link itself and not of its target,
    // which is what makes the reparse point visible.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read straight after the failed call, before another system call can replace the code.
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Probe::Missing : Probe::Unreadable;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Probe::ReparsePoint : Probe::Plain;
}

bool EqualsAnyIgnoreCase(std::wstring_view name, const std::vector<std::wstring>& names) noexcept {
    for (const auto& candidate : names)
        if (Strings::EqualsIgnoreCase(name, candidate)) return true;
    return false;
}

}  // namespace

bool OwnArtifacts::SamePath(std::wstring_view a, std::wstring_view b) noexcept { return Paths::SamePath(a, b); }

bool OwnArtifacts::IsOwnCommand(std::wstring_view command, std::wstring_view installDir, const InstallBrand& brand) {
    try {
        if (Strings::IsBlank(command)) return false;
        std::wstring_view text = command;
        while (!text.empty() && Strings::IsWhiteSpace(text.front())) text.remove_prefix(1);
        std::wstring_view executable;
        // The blank check above leaves at least one character, so front() is valid here.
        if (text.front() == L'"') {
            const std::size_t closing = text.find(L'"', 1);
            if (closing == std::wstring_view::npos) return false;
            executable = text.substr(1, closing - 1);
        } else {
            // An unquoted program ends at the first space or tab, so C:\My Apps\x.exe is read as
            // C:\My and does not match. Without either, the search returns npos and the whole text
            // is taken.
            executable = text.substr(0, text.find_first_of(L" \t"));
        }
        // A relative name depends on the current folder or the search path, so it cannot be tied
        // to the install folder.
        if (!Paths::IsFullyQualified(executable)) return false;
        return SamePath(executable, Paths::Combine(installDir, brand.ShellExe));
    } catch (...) {
        return false;
    }
}

bool OwnArtifacts::IsOwnLocation(std::wstring_view path, std::wstring_view root) {
    try {
        if (Strings::IsBlank(path) || Strings::IsBlank(root)) return false;
        if (!Paths::IsFullyQualified(path) || !Paths::IsFullyQualified(root)) return false;
        // Both sides become full paths without trailing backslashes, because the prefix test and
        // the length comparison below work on plain text.
        const std::wstring fullPath(TrimBackslashes(Paths::FullPath(path)));
        const std::wstring fullRoot(TrimBackslashes(Paths::FullPath(root)));
        // A drive root or one or two folders below it is never the product's own.
        if (DepthBelowRoot(fullRoot) < 3) return false;
        // The added backslash keeps out siblings that merely begin alike: for the root C:\a\b\App,
        // C:\a\b\App\x passes and C:\a\b\App2 does not.
        if (!Strings::EqualsIgnoreCase(fullPath, fullRoot) &&
            !Strings::StartsWithIgnoreCase(fullPath, fullRoot + L"\\"))
            return false;
        // Every existing step from the path up to the root, the root included, must be a plain entry.
        std::wstring current = fullPath;
        while (current.size() >= fullRoot.size()) {
            // A junction or link on the way could lead outside the root, so one is enough for a
            // no. A missing step does not end the climb, so a path not yet created is judged by
            // the folders above it that exist.
            switch (ProbeAttributes(current)) {
                case Probe::ReparsePoint:
                case Probe::Unreadable: return false;
                case Probe::Missing:
                case Probe::Plain: break;
            }
            std::wstring parent = Paths::Parent(current);
            // Ends the climb when the parent is no shorter, which would otherwise loop forever.
            if (parent.empty() || parent.size() >= current.size()) break;
            current = std::move(parent);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool OwnArtifacts::IsOldBackupName(std::wstring_view name, const InstallBrand& brand) {
    if (name.size() <= BackupMarker.size()) return false;
    std::size_t at = std::wstring_view::npos;
    // Searches from the end for the last marker. A name of 12 characters starts at 8 and is
    // lowered to 7 before use, the last place where 5 characters fit; the size check above keeps
    // the subtraction from wrapping.
    for (std::size_t i = name.size() - BackupMarker.size() + 1; i-- > 0;) {
        if (Strings::EqualsIgnoreCase(name.substr(i, BackupMarker.size()), BackupMarker)) {
            at = i;
            break;
        }
    }
    if (at == std::wstring_view::npos || at == 0) return false;
    const std::wstring_view digits = name.substr(at + BackupMarker.size());
    if (digits.empty()) return false;
    for (const wchar_t c : digits)
        if (!IsAsciiDigit(c)) return false;
    // Marker and digits are not enough: the part before them must be a payload file, so
    // app.exe.old-12 counts just when app.exe is one.
    return EqualsAnyIgnoreCase(name.substr(0, at), brand.PayloadFiles);
}

// The name is the 9-character prefix and 32 hex digits, 41 in all. The prefix is compared with
// case, unlike the other names here.
bool OwnArtifacts::IsStagingName(std::wstring_view name) noexcept {
    if (name.size() != StagingPrefix.size() + 32 || name.substr(0, StagingPrefix.size()) != StagingPrefix)
        return false;
    for (const wchar_t c : name.substr(StagingPrefix.size()))
        if (!Hex::IsDigit(c)) return false;
    return true;
}

bool OwnArtifacts::IsMarkerTemporaryName(std::wstring_view name, const InstallBrand& brand) {
    return Files::IsTemporaryNameOf(name, brand.FolderMarkerFile);
}

bool OwnArtifacts::IsOwnFolderEntry(std::wstring_view name, bool isFolder, const InstallBrand& brand) {
    // A folder named like a payload file is not claimed, nor is a file with a staging name.
    if (isFolder) return IsStagingName(name);
    return EqualsAnyIgnoreCase(name, brand.PayloadFiles) || IsOldBackupName(name, brand) ||
           Strings::EqualsIgnoreCase(name, brand.IdentityPackageFile) ||
           Strings::EqualsIgnoreCase(name, brand.FolderMarkerFile) || IsMarkerTemporaryName(name, brand);
}

}  // namespace Veltrane::Core::Install
