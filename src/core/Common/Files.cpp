#include "core/Common/Files.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Core::Files {
namespace {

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

void WriteAllTo(HANDLE file, std::string_view bytes, const std::wstring& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) ThrowLastError(L"write " + path);
        done += written;
    }
}

}  // namespace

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
    if (!parent.empty() && parent.size() < full.size() && !Paths::SamePath(parent, full)) CreateDirectories(parent);
    if (!::CreateDirectoryW(full.c_str(), nullptr)) {
        const DWORD code = ::GetLastError();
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
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ReadAll(std::wstring_view path) {
    const std::wstring p(path);
    UniqueFileHandle file(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(L"open " + p);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) ThrowLastError(L"read " + p);
        if (read == 0) break;
        bytes.append(buffer, read);
    }
    return bytes;
}

void DeleteIfExists(std::wstring_view path) {
    const std::wstring p(path);
    if (!::DeleteFileW(p.c_str())) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
        ThrowWin32(code, L"delete " + p);
    }
}

void DeleteTree(std::wstring_view path) {
    std::exception_ptr first;
    std::vector<std::wstring> left;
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
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::wstring(Paths::TrimTrailingSeparators(buffer));
        }
        buffer.assign(n + 1, L'\0');
    }
}

void ReplaceAtomically(std::wstring_view target, std::string_view bytes, ReplaceRetry retry) {
    const std::wstring full = Paths::FullPath(target);
    const std::wstring temp = full + L"." + RandomHex32() + L".tmp";
    struct TempRemover {
        const std::wstring& path;
        ~TempRemover() { ::DeleteFileW(path.c_str()); }
    } remover{temp};
    {
        UniqueFileHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
        if (!file) ThrowLastError(L"create " + temp);
        WriteAllTo(file.get(), bytes, temp);
        // Without the flush a power loss can leave an empty target after the rename.
        if (!::FlushFileBuffers(file.get())) ThrowLastError(L"flush " + temp);
    }
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(temp.c_str(), full.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
        const DWORD code = ::GetLastError();
        try {
            ThrowWin32(code, L"replace " + full);
        } catch (const IoError&) {
            if (attempt >= retry.Attempts) throw;
        } catch (const AccessDeniedError& denied) {
            if (attempt >= retry.Attempts) throw IoError(denied.Message(), code, std::current_exception());
        }
        std::this_thread::sleep_for(retry.Delay);
    }
}

}  // namespace Veltrane::Core::Files
