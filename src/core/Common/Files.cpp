/*
 * Reads, writes, replaces and deletes files through Win32, turning failure codes into exceptions
 * except where a missing entry is an accepted answer. The replace functions build the new content
 * in a uniquely named file beside the target, flush it, and only then rename it over the target,
 * pausing between failed moves. The merging variant also rereads the target before each move and
 * can hold the old file by a second name to recover late appends. Both rely on TemporaryFile to
 * clean up when they return or throw. Deletions go through the entry functions of FileEntries.h,
 * which act on a link and not on what it leads to.
 */
#include "core/Common/Files.h"

#include <windows.h>

#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Guid.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Core::Files {
namespace {

// Folds every failure into none, an access failure or a failed string allocation included, so
// FileExists and DirectoryExists both answer false for a path that cannot be queried. Code that
// must tell missing from unreadable needs Length or OwnAttributes instead.
std::optional<DWORD> AttributesOf(std::wstring_view path) noexcept {
    try {
        const std::wstring p(path);
        const DWORD attributes = ::GetFileAttributesW(p.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
        return attributes;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

void WriteAll(void* file, std::string_view bytes, std::wstring_view path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile counts in 32 bits, so each request is capped at 1 GiB before the cast. 2.5 GiB
        // goes out as 1, 1 and 0.5 GiB when every write completes; a short write just makes the
        // next request start at the new offset.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
            ThrowLastError(L"write " + std::wstring(path));
        // Wine fills a full disk to its last byte and then reports success with nothing written.
        if (written == 0) ThrowWin32(ERROR_DISK_FULL, L"write " + std::wstring(path));
        done += written;
    }
}

bool FileExists(std::wstring_view path) noexcept {
    const auto a = AttributesOf(path);
    return a && !(*a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(std::wstring_view path) noexcept {
    const auto a = AttributesOf(path);
    return a && (*a & FILE_ATTRIBUTE_DIRECTORY);
}

void CreateDirectories(std::wstring_view path) {
    const std::wstring full = Paths::Normalize(path);
    if (DirectoryExists(full)) return;
    const std::wstring parent = Paths::Parent(full);
    // Parents are made first, by recursion that stops at the first folder that exists. The size
    // and SamePath checks end it at a root, whose parent is empty or the root itself.
    if (!parent.empty() && parent.size() < full.size() && !Paths::SamePath(parent, full)) CreateDirectories(parent);
    if (!::CreateDirectoryW(full.c_str(), nullptr)) {
        const DWORD code = ::GetLastError();
        // Another process may create the folder between the check above and this call, which is
        // fine. When a file holds the name, DirectoryExists is false and the error is raised.
        if (code == ERROR_ALREADY_EXISTS && DirectoryExists(full)) return;
        ThrowWin32(code, L"create folder " + full);
    }
}

std::optional<std::uint64_t> Length(std::wstring_view path) {
    const std::wstring p(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowWin32(code, L"size of " + p);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    // The size arrives in two 32-bit halves, and the high one must be widened before the shift:
    // high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ReadAll(std::wstring_view path) { return ReadAll(path, std::numeric_limits<std::uint64_t>::max()); }

std::string ReadAll(std::wstring_view path, std::uint64_t limit) {
    const std::wstring p(path);
    UniqueFileHandle file(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(L"open " + p);
    // Throws, so neither caller below goes on after it. IsTooLarge recognizes the refusal by this
    // Win32 code.
    const auto tooLarge = [&](std::uint64_t size) {
        throw IoError(L"read " + p + L": the file holds " + std::to_wstring(size) + L" bytes, more than the " +
                          std::to_wstring(limit) + L" that a file of its kind may hold, so it was not read",
                      ERROR_FILE_TOO_LARGE);
    };
    std::string bytes;
    LARGE_INTEGER size{};
    // The size serves only the early refusal and the reservation. If it cannot be had, reading
    // goes on and the check in the loop still enforces the limit. A file of exactly the limit is
    // accepted.
    if (::GetFileSizeEx(file.get(), &size)) {
        const auto length = static_cast<std::uint64_t>(size.QuadPart);
        if (length > limit) tooLarge(length);
        bytes.reserve(static_cast<std::size_t>(length));
    }
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) ThrowLastError(L"read " + p);
        if (read == 0) break;
        // Another process may make it grow while it is read.
        if (bytes.size() + read > limit) tooLarge(bytes.size() + read);
        bytes.append(buffer, read);
    }
    return bytes;
}

void DeleteIfExists(std::wstring_view path) {
    const std::wstring p(path);
    const std::optional<std::uint32_t> attributes = OwnAttributes(p);
    if (!attributes) return;
    // A folder is no file to delete here.
    if (*attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowWin32(ERROR_ACCESS_DENIED, L"delete " + p);
    try {
        RemoveItself(p);
    } catch (const IoError& error) {
        // The entry can vanish between the attribute query and the removal; that is the result
        // asked for.
        if (!IsNotFound(error)) throw;
    }
}

void DeleteTree(std::wstring_view path) {
    std::exception_ptr first;
    std::vector<std::wstring> left;
    // Tries each step once. Returning false instead of throwing lets the walk go on to the
    // remaining entries, while the first failure is held for the end. Exceptions of other types
    // are not absorbed and stop the walk.
    const RemovalAttempt once = [&](const std::function<void()>& step) {
        try {
            step();
            return true;
        } catch (const IoError& error) {
            if (IsNotFound(error)) return true;
            if (!first) first = std::current_exception();
        } catch (const AccessDeniedError&) {
            if (!first) first = std::current_exception();
        }
        return false;
    };
    DeleteTree(path, once, left);
    if (first) std::rethrow_exception(first);
}

std::wstring TempDirectory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) ThrowLastError(L"temporary folder");
        // On success the call returns the length without the terminator, which is below the buffer
        // size. Otherwise it returns the size needed, and the loop asks again with a larger
        // buffer.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::wstring(Paths::TrimTrailingSeparators(buffer));
        }
        buffer.assign(n + 1, L'\0');
    }
}

std::optional<std::string> TryReadAll(std::wstring_view path) {
    return TryReadAll(path, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> TryReadAll(std::wstring_view path, std::uint64_t limit) {
    try {
        return ReadAll(path, limit);
    } catch (const IoError& error) {
        // Only a missing file becomes none. A file above the limit or one that cannot be opened
        // still raises, so a caller never mistakes it for an absent one.
        if (error.Win32Code() == ERROR_FILE_NOT_FOUND || error.Win32Code() == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw;
    }
}

bool IsTooLarge(const std::exception& error) noexcept {
    const auto* io = dynamic_cast<const IoError*>(&error);
    return io && io->Win32Code() == ERROR_FILE_TOO_LARGE;
}

namespace {

// A temporary file beside the target, removed when the object goes (moved or
// not); a failure to remove it is ignored.
class TemporaryFile {
public:
    // Only forms the name; nothing exists on disk until Write, or until a hard link is made at
    // Path(). A target "a.txt" gives "a.txt.", 32 hexadecimal digits and ".tmp". Being in the
    // target's folder lets the final move be a plain rename.
    explicit TemporaryFile(const std::wstring& target, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
        : path_(target + L"." + RandomHex32() + L".tmp"), attributes_(attributes ? attributes : FILE_ATTRIBUTE_NORMAL) {}
    ~TemporaryFile() {
        if (kept_) return;
        // A second name of a file that another process holds open without sharing
        // deleting cannot go until it closes; an append closes within moments.
        for (int attempt = 1; !::DeleteFileW(path_.c_str()) && attempt < 10; ++attempt) {
            // Only a sharing violation is worth waiting for: up to ten tries with nine pauses of
            // 10 ms. After a successful move the name no longer exists, so the first try fails
            // with another code and ends the loop at once.
            if (::GetLastError() != ERROR_SHARING_VIOLATION) break;
            ::Sleep(10);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::wstring& Path() const noexcept { return path_; }

    void Write(std::string_view bytes) const {
        // CREATE_NEW fails if the name is already taken instead of overwriting that file, and
        // share mode 0 keeps others from opening it while it is written. The handle closes when
        // Write returns, before the move needs the file.
        UniqueFileHandle file(
            ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes_, nullptr));
        if (!file) ThrowLastError(L"create " + path_);
        WriteAll(file.get(), bytes, path_);
        // Without the flush a power loss can leave an empty target after the rename.
        if (!::FlushFileBuffers(file.get())) ThrowLastError(L"flush " + path_);
    }

    // Leaves the file in place when the object goes.
    void Keep() noexcept { kept_ = true; }

private:
    std::wstring path_;
    DWORD attributes_;
    bool kept_ = false;
};

// One failed attempt of a replace: nothing while attempts remain (the caller
// waits and tries again), else the failure as IoError.
void FailAttempt(std::exception_ptr failure, int attempt, const ReplaceRetry& retry) {
    // Rethrows to sort the failure by type. With Attempts 5, failures 1 to 4 return quietly and
    // the fifth leaves as an IoError; an access failure is wrapped with its message and code kept.
    // Any other exception passes straight out, whatever the attempt.
    try {
        std::rethrow_exception(failure);
    } catch (const IoError&) {
        if (attempt >= retry.Attempts) throw;
    } catch (const AccessDeniedError& denied) {
        if (attempt >= retry.Attempts) throw IoError(denied.Message(), denied.Win32Code(), std::current_exception());
    }
}

void PauseAfter(int failedAttempt, const ReplaceRetry& retry) {
    if (retry.Between)
        retry.Between(failedAttempt);
    else
        std::this_thread::sleep_for(retry.Delay);
}

// Fails as a move over the target would while another process holds it open
// without sharing deleting, so that no second name is made for nothing (it
// could not be removed either while that process holds it).
void ProbeReplaceable(const std::wstring& target) {
    // Asking for DELETE access meets the same sharing conflict a replacing move would, without
    // changing anything. The handle closes on return, so it does not stand in the way of the move
    // itself. A missing target is no obstacle.
    UniqueFileHandle probe(::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe) return;
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) ThrowWin32(code, L"replace " + target);
}

void MoveOver(const std::wstring& from, const std::wstring& to) {
    // Without MOVEFILE_COPY_ALLOWED this cannot turn into a copy across volumes, which could leave
    // a half-written target. Write-through makes the call wait until the move has reached the
    // disk.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ThrowLastError(L"replace " + to);
}

}  // namespace

void ReplaceAtomically(std::wstring_view target, std::string_view bytes, ReplaceRetry retry,
                       std::uint32_t attributes) {
    const std::wstring full = Paths::FullPath(target);
    const TemporaryFile temp(full, attributes);
    // Stands outside the retry loop: a failure to create, write or flush the temporary file is
    // raised at once, and only the move is repeated.
    temp.Write(bytes);
    for (int attempt = 1;; ++attempt) {
        try {
            MoveOver(temp.Path(), full);
            return;
        } catch (...) {
            FailAttempt(std::current_exception(), attempt, retry);
        }
        PauseAfter(attempt, retry);
    }
}

void ReplaceAtomically(std::wstring_view target, const MergeReplace& merge, ReplaceRetry retry) {
    const std::wstring full = Paths::FullPath(target);
    const auto current = [&] { return merge.Read ? merge.Read() : TryReadAll(full); };
    // Holds the content last read. Later reads are compared with it, and after the move it marks
    // where an appended tail begins in the old file.
    std::optional<std::string> basis = current();
    auto temp = std::make_unique<TemporaryFile>(full);
    temp->Write(merge.Build(basis));
    // A second name for the old target: it keeps what the move replaces, an
    // append made after the last read included.
    std::unique_ptr<TemporaryFile> witness;
    for (int attempt = 1;; ++attempt) {
        try {
            // A bounded number of rounds, so that a writer that never stops cannot keep us here.
            for (int round = 0; round < 8; ++round) {
                // Whole contents are compared, and none differs from an empty string, so a target
                // created or deleted meanwhile also counts as changed. An unchanged target costs
                // one read. After eight changes in a row the move goes ahead anyway, and later
                // appends are left to the witness if CarryOver is set.
                std::optional<std::string> now = current();
                if (now == basis) break;
                basis = std::move(now);
                temp = std::make_unique<TemporaryFile>(full);
                temp->Write(merge.Build(basis));
            }
            // Drops the second name left by a failed attempt, so that the next one is made for the
            // file standing at the target now.
            witness.reset();
            if (merge.CarryOver) {
                ProbeReplaceable(full);
                witness = std::make_unique<TemporaryFile>(full);
                // Must come before the move: afterwards the target's name belongs to the new file,
                // and only this link still reaches the old one. If no link can be made, as for a
                // missing target, the replace goes on without one.
                if (!::CreateHardLinkW(witness->Path().c_str(), full.c_str(), nullptr)) witness.reset();
            }
            MoveOver(temp->Path(), full);
            break;
        } catch (const IoError&) {
            // Only these two error types count as failed attempts, whether they come from a read,
            // from Build, from the probe or from the move. Anything else leaves the function at
            // once.
            FailAttempt(std::current_exception(), attempt, retry);
        } catch (const AccessDeniedError&) {
            FailAttempt(std::current_exception(), attempt, retry);
        }
        PauseAfter(attempt, retry);
    }
    if (!witness) return;
    // Until it is carried over, an appended tail lives only in the witness: keep that file on a failure.
    try {
        const std::string before = basis.value_or(std::string());
        // Appends only make it longer; most of the time nothing came in.
        if (Length(witness->Path()).value_or(0) > before.size()) {
            // With 100 bytes last read and 130 now in the old file, the last 30 go to CarryOver.
            // The prefix must match, since a file rewritten rather than appended to has no tail
            // that could be told apart.
            const std::string old = TryReadAll(witness->Path()).value_or(std::string());
            if (old.size() > before.size() && old.compare(0, before.size(), before) == 0)
                merge.CarryOver(std::string_view(old).substr(before.size()));
        }
    } catch (...) {
        // Has to happen before the rethrow, because unwinding destroys the witness and would
        // delete the file with it.
        witness->Keep();
        throw;
    }
}

bool IsTemporaryNameOf(std::wstring_view name, std::wstring_view target) noexcept {
    const std::wstring_view base = Paths::FileName(target);
    constexpr std::wstring_view suffix = L".tmp";
    // The exact length is checked first, which keeps every index and substr below in range; one
    // out of range would throw inside a noexcept function. For "a.txt" the name must have 5 + 1 +
    // 32 + 4 = 42 characters.
    if (base.empty() || name.size() != base.size() + 1 + 32 + suffix.size()) return false;
    if (!Strings::EqualsIgnoreCase(name.substr(0, base.size()), base) || name[base.size()] != L'.') return false;
    if (!Strings::EqualsIgnoreCase(name.substr(name.size() - suffix.size()), suffix)) return false;
    for (const wchar_t c : name.substr(base.size() + 1, 32))
        if (!Hex::IsDigit(c)) return false;
    return true;
}

void RemoveLeftTemporaries(std::wstring_view target, const RemovalAttempt& attempt) {
    const std::wstring full = Paths::FullPath(target);
    const std::wstring folder = Paths::Parent(full);
    for (const FolderEntry& entry : List(folder)) {
        // Folders and links are passed over even when their name fits, since a replace makes only
        // regular files.
        if (entry.IsFolder() || entry.IsReparsePoint() || !IsTemporaryNameOf(entry.Name, full)) continue;
        const std::wstring path = Paths::Combine(folder, entry.Name);
        const auto step = [&] { RemoveItself(path); };
        if (attempt) {
            // The result is not looked at: one file that stays does not keep the others from being
            // tried.
            attempt(step);
            continue;
        }
        try {
            step();
        } catch (const IoError&) {
            // Held by a replace that is still running, or gone meanwhile.
        } catch (const AccessDeniedError&) {
        }
    }
}

}  // namespace Veltrane::Core::Files
