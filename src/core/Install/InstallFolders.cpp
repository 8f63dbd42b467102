#include "core/Install/InstallFolders.h"

#include <windows.h>

#include <thread>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"
#include "core/Install/OwnArtifacts.h"

namespace Veltrane::Core::Install {
namespace {

// The marker's bytes, read from the file itself (never through a link); none
// when it is not a regular file or is longer than the marker may be.
std::optional<std::string> ReadMarker(const std::wstring& path) {
    // A missing file has no attributes and answers none, just as a link or a folder does. Callers
    // that must tell a missing marker from an unusual one have to ask beforehand, as MarkerIsTorn
    // does.
    const std::optional<std::uint32_t> own = Files::OwnAttributes(path);
    if (!own || (*own & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) return std::nullopt;
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) ThrowLastError(L"open " + path);
    // The attributes are checked again on the open handle, because the path may have been swapped
    // since the first look. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its
    // target, so a link put there in between is still seen here.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag))
        ThrowLastError(L"open " + path);
    if (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) ThrowLastError(L"size of " + path);
    // A file of 64 bytes is still read, one of 65 is not. The limit also keeps the buffer small
    // and the later cast to DWORD lossless.
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > InstallFolders::MarkerMaxBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && !::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        ThrowLastError(L"read " + path);
    // The file may have shrunk since its size was taken, so only the bytes really read are kept.
    // For an empty file no read happens and the result is an empty string, not none.
    bytes.resize(read);
    return bytes;
}

bool NameIn(std::wstring_view name, const std::vector<std::wstring>& names) noexcept {
    for (const auto& candidate : names)
        if (Strings::EqualsIgnoreCase(name, candidate)) return true;
    return false;
}

// Deletes the folder's direct entries but the skipped ones, the one named
// lastName last and only when nothing else failed.
void DeleteEntries(const std::wstring& folder, const std::function<bool(const Files::FolderEntry&)>& skip,
                   const std::optional<std::wstring>& lastName, std::vector<std::wstring>& left,
                   const InstallFolders::StepObserver& observer = {}) {
    std::optional<std::wstring> last;
    for (const Files::FolderEntry& entry : Files::List(folder)) {
        if (skip(entry)) continue;
        const std::wstring path = Paths::Combine(folder, entry.Name);
        if (lastName && Strings::EqualsIgnoreCase(entry.Name, *lastName))
            last = path;
        else
            InstallFolders::Delete(path, left, {}, observer);
    }
    if (!last) return;
    if (!left.empty())
        left.push_back(*last);
    else
        InstallFolders::Delete(*last, left, {}, observer);
}

// A folder itself (no link) with no entry at all.
bool IsEmptyFolder(const std::wstring& folder) {
    const std::optional<std::uint32_t> own = Files::OwnAttributes(folder);
    return own && (*own & FILE_ATTRIBUTE_DIRECTORY) && !(*own & FILE_ATTRIBUTE_REPARSE_POINT) &&
           Files::List(folder).empty();
}

}  // namespace

std::wstring FolderDeleteResult::ToString() const {
    std::wstring list = L"[";
    for (std::size_t i = 0; i < Left.size(); ++i) list += (i ? L", " : L"") + Left[i];
    return L"FolderDeleteResult { Left = " + list + L"], Ok = " + (Ok() ? L"True" : L"False") + L" }";
}

void InstallFolders::WriteMarker(const std::wstring& folder, const Guid& id) {
    const std::wstring path = Paths::Combine(folder, InstallBrand::Current().FolderMarkerFile);
    if (const auto own = Files::OwnAttributes(path)) {
        if (*own & FILE_ATTRIBUTE_REPARSE_POINT)
            Files::RemoveItself(path);
        else
            Files::SetAttributesItself(path, 0);
    }
    // Written whole or not at all: the marker is the folder's only proof of
    // ownership, and a torn one would keep the folder from ever being removed.
    Files::ReplaceAtomically(path, WideToUtf8(id.ToCompact()), {}, FILE_ATTRIBUTE_HIDDEN);
    Files::SetAttributesItself(path, FILE_ATTRIBUTE_HIDDEN);
    // What an earlier write that was cut off left behind.
    Files::RemoveLeftTemporaries(path, [](const std::function<void()>& step) { return Retry(step); });
}

// The text must be shorter than the full 32 digits and equal to the start of the id. For an id
// beginning "0123abcd", the texts "" and "0123" are torn, "0124" is not, and neither is the
// complete id, which MarkerMatches accepts instead.
bool InstallFolders::MarkerIsTorn(const std::wstring& folder, const Guid& id, const InstallBrand& brand) {
    const std::wstring path = Paths::Combine(folder, brand.FolderMarkerFile);
    if (!Files::OwnAttributes(path)) return true;
    const std::optional<std::string> bytes = ReadMarker(path);
    if (!bytes) return false;
    const std::wstring text(Strings::Trim(Utf8ToWide(*bytes)));
    const std::wstring whole = id.ToCompact();
    // A write cut off after some of its digits leaves the start of this id.
    return text.size() < whole.size() && Strings::EqualsIgnoreCase(text, std::wstring_view(whole).substr(0, text.size()));
}

// Only the two caught error types turn into false; anything else thrown on the way reaches the
// caller. Text that doesn't parse as an id gives an empty optional and so false as well.
bool InstallFolders::MarkerMatches(const std::wstring& folder, const Guid& id, const InstallBrand& brand) {
    try {
        const std::optional<std::string> bytes = ReadMarker(Paths::Combine(folder, brand.FolderMarkerFile));
        if (!bytes) return false;
        const std::wstring text = Utf8ToWide(*bytes);
        const std::optional<Guid> named = Guid::ParseCompact(Strings::Trim(text));
        return named && *named == id;
    } catch (const IoError&) {
        return false;
    } catch (const AccessDeniedError&) {
        return false;
    }
}

std::vector<std::wstring> InstallFolders::ForeignEntries(const std::wstring& folder) {
    std::vector<std::wstring> foreign;
    for (const Files::FolderEntry& entry : Files::List(folder))
        if (entry.IsReparsePoint() || !OwnArtifacts::IsOwnFolderEntry(entry.Name, entry.IsFolder()))
            foreign.push_back(entry.Name);
    return foreign;
}

// Skipped entries are not failures: with a foreign file in the folder, Left can be empty and Ok()
// true although the folder stays. Callers that need the folder gone must check for it themselves.
FolderDeleteResult InstallFolders::DeleteOwnEntries(const std::wstring& folder,
                                                    const std::optional<std::wstring>& lastName,
                                                    const InstallBrand& brand) {
    FolderDeleteResult result;
    const std::optional<std::uint32_t> own = Files::OwnAttributes(folder);
    // A link or a file in the folder's place is nothing of ours: never entered, never removed.
    if (!own || !(*own & FILE_ATTRIBUTE_DIRECTORY) || (*own & FILE_ATTRIBUTE_REPARSE_POINT)) return result;
    DeleteEntries(
        folder,
        [&](const Files::FolderEntry& entry) {
            return entry.IsReparsePoint() || !OwnArtifacts::IsOwnFolderEntry(entry.Name, entry.IsFolder(), brand);
        },
        lastName, result.Left);
    if (!result.Left.empty()) return result;
    // If the folder can't be listed again, it counts as not empty: it stays, and is not reported
    // in Left.
    bool empty = false;
    try {
        empty = Files::List(folder).empty();
    } catch (const IoError&) {
    } catch (const AccessDeniedError&) {
    }
    // Removed itself, not as a tree: whatever appeared in it meanwhile is not ours to delete.
    if (empty && !Retry([&] { Files::RemoveItself(folder); })) result.Left.push_back(folder);
    return result;
}

FolderDeleteResult InstallFolders::DeleteTree(const std::wstring& folder, const std::vector<std::wstring>& keptNames,
                                              const std::optional<std::wstring>& lastName,
                                              const StepObserver& observer) {
    FolderDeleteResult result;
    const std::optional<std::uint32_t> own = Files::OwnAttributes(folder);
    if (!own) return result;
    if (*own & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!Retry([&] { Files::RemoveItself(folder); })) result.Left.push_back(folder);
        return result;
    }
    if (!(*own & FILE_ATTRIBUTE_DIRECTORY)) {
        // A file where the folder should be is not a tree of ours.
        result.Left.push_back(folder);
        return result;
    }
    DeleteEntries(
        folder, [&](const Files::FolderEntry& entry) { return NameIn(entry.Name, keptNames); }, lastName,
        result.Left, observer);
    if (result.Left.empty() && keptNames.empty()) Delete(folder, result.Left, {}, observer);
    return result;
}

std::optional<FolderDeleteResult> InstallFolders::DeleteCreated(const std::wstring& folder, const Guid& id,
                                                                const InstallBrand& brand,
                                                                const StepObserver& observer) {
    if (!Files::OwnAttributes(folder)) return FolderDeleteResult{};
    if (!MarkerMatches(folder, id, brand)) {
        if (!IsEmptyFolder(folder)) return std::nullopt;
        // What a deletion cut short right after the marker leaves; whatever
        // appears in it meanwhile is not ours to delete.
        FolderDeleteResult result;
        if (!Retry([&] { Files::RemoveItself(folder); })) result.Left.push_back(folder);
        return result;
    }
    FolderDeleteResult result = DeleteTree(folder, {brand.FolderMarkerFile}, brand.RestoreExe, observer);
    if (result.Ok()) result = DeleteTree(folder, {}, brand.FolderMarkerFile, observer);
    return result;
}

void InstallFolders::Delete(const std::wstring& path, std::vector<std::wstring>& left, const BetweenTries& between,
                            const StepObserver& observer) {
    Files::DeleteTree(
        path,
        [&](const std::function<void()>& step) {
            const bool done = Retry(step, between);
            if (observer) observer();
            return done;
        },
        left);
}

bool InstallFolders::Retry(const std::function<void()>& action, const BetweenTries& between) {
    for (int attempt = 1;; ++attempt) {
        try {
            action();
            return true;
        } catch (const IoError& error) {
            if (Files::IsNotFound(error)) return true;
            if (Files::IsLinkFollowed(error)) return false;
        } catch (const AccessDeniedError&) {
        }
        if (attempt >= RetryTries) return false;
        if (between)
            between(attempt);
        else
            std::this_thread::sleep_for(RetryPause);
    }
}

}  // namespace Veltrane::Core::Install
