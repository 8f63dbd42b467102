/*
 * Answers two separate questions: which binary a service is registered with, and what a file's
 * content hashes to. The first separates a service that does not exist, which is an ordinary
 * answer, from one that cannot be asked, which raises. The second turns input/output and access
 * failures into none.
 */
#include "native/Index/ServiceImageQuery.h"

#include <windows.h>
#include <winsvc.h>

#include <new>

#include "core/Common/Errors.h"
#include "core/Common/Sha256.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Native::Index {
namespace {

constexpr DWORD MaxConfigBytes = 65536;
constexpr DWORD HashBuffer = 64 * 1024;

}  // namespace

ServiceImageQuery::Answer ServiceImageQuery::QueryImagePath(std::wstring_view service) {
    const Core::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) Core::ThrowLastError(L"the service manager cannot be asked");
    const std::wstring name(service);
    const Core::UniqueServiceHandle handle(
        ::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!handle) {
        const DWORD error = ::GetLastError();
        // A missing service is an answer with the defaults, not an error; other failures are
        // raised.
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) return {};
        Core::ThrowWin32(error, L"the service cannot be asked");
    }
    // From here on the service counts as existing; a failed configuration query only leaves the
    // path empty.
    Answer answer{.ServiceExists = true};
    DWORD needed = 0;
    if (!::QueryServiceConfigW(handle.get(), nullptr, 0, &needed) && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
        needed >= 1 && needed <= MaxConfigBytes) {
        // The block holds the structure and the strings it points into, so the path is copied out
        // before the buffer is freed.
        const Core::UniqueLocalMem buffer(::LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, needed));
        if (!buffer) throw std::bad_alloc();
        auto* config = static_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
        if (::QueryServiceConfigW(handle.get(), config, needed, &needed) && config->lpBinaryPathName)
            answer.BinaryPath = std::wstring(config->lpBinaryPathName);
    }
    return answer;
}

std::optional<std::wstring> ServiceImageQuery::HashOf(std::wstring_view path) {
    try {
        const std::wstring name(path);
        const Core::UniqueFileHandle file(::CreateFileW(name.c_str(), GENERIC_READ,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file) return std::nullopt;
        Core::Sha256 hasher;
        std::string buffer(HashBuffer, '\0');
        for (;;) {
            DWORD read = 0;
            // A file of 150,000 bytes arrives as 65,536, 65,536 and 18,928, then 0 ends the loop.
            // An error midway gives none, never the hash of a part.
            if (!::ReadFile(file.get(), buffer.data(), HashBuffer, &read, nullptr)) return std::nullopt;
            if (read == 0) break;
            hasher.Update(std::string_view(buffer.data(), read));
        }
        return Core::Sha256::ToHex(hasher.Finish());
    } catch (const std::exception& e) {
        if (!Core::IsIoOrAccess(e)) throw;
        return std::nullopt;
    }
}

}  // namespace Veltrane::Native::Index
