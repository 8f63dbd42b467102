#include "native/Index/IndexServiceControl.h"

#include <windows.h>
#include <shlobj.h>
#include <winsvc.h>

#include <new>
#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Index/IndexServiceCommands.h"

namespace Veltrane::Native::Index {
namespace {

using Core::Index::IndexServiceNames;
using Core::Index::IndexServiceState;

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
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) return {};
        Core::ThrowWin32(error, L"the service cannot be asked");
    }
    Answer answer{.ServiceExists = true};
    DWORD needed = 0;
    if (!::QueryServiceConfigW(handle.get(), nullptr, 0, &needed) && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
        needed >= 1 && needed <= MaxConfigBytes) {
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

bool IndexServiceControl::CannotTell(const std::exception& error) noexcept {
    return Core::IsIoOrAccess(error) || dynamic_cast<const Core::InvalidOperationError*>(&error) != nullptr;
}

std::wstring IndexServiceControl::ProgramFilesFolder() {
    return Core::Diagnostics::AppPaths::KnownFolder(FOLDERID_ProgramFiles, L"the Program Files folder", true);
}

std::optional<std::wstring> IndexServiceControl::OwnerSidOf(std::wstring_view service) {
    const std::wstring key = IndexServiceNames::ParametersKey(service);
    const std::wstring value(IndexServiceNames::OwnerValue);
    DWORD bytes = 0;
    // A REG_EXPAND_SZ value passes too, expanded.
    constexpr DWORD Strings = RRF_RT_REG_SZ;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), Strings, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The value may grow between the two reads.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS status =
            ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), Strings, nullptr, text.data(), &size);
        if (status == ERROR_MORE_DATA) {
            bytes = size;
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        text.resize(size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return text;
    }
    return std::nullopt;
}

IndexServiceState IndexServiceControl::Observe(std::wstring_view service, std::wstring_view folder,
                                               std::wstring_view program) {
    const std::wstring programPath = Core::Paths::Combine(Core::Paths::Combine(ProgramFilesFolder(), folder), program);
    const ServiceImageQuery::Answer image = ServiceImageQuery::QueryImagePath(service);
    IndexServiceState state;
    state.ServiceExists = image.ServiceExists;
    state.ProgramExeExists = Core::Files::FileExists(programPath);
    if (image.BinaryPath) state.ImageExe = Core::Index::ImagePathParser::Exe(*image.BinaryPath);
    if (state.ProgramExeExists) state.ProgramExeSha256 = ServiceImageQuery::HashOf(programPath);
    if (state.ServiceExists) state.OwnerSid = OwnerSidOf(service);
    return state;
}

IndexServiceState IndexServiceControl::Observe() {
    return Observe(IndexServiceNames::Service, IndexServiceNames::Folder, IndexServiceNames::Program);
}

IndexServiceState IndexServiceControl::ObserveLegacy() {
    return Observe(IndexServiceNames::LegacyService, IndexServiceNames::LegacyFolder, IndexServiceNames::LegacyProgram);
}

IndexServiceState IndexServiceControl::ObserveWithLegacy() {
    const IndexServiceState current = Observe();
    return Merge(current, ObserveLegacy());
}

IndexServiceState IndexServiceControl::Merge(const IndexServiceState& current, const IndexServiceState& legacy) {
    if (legacy.IsGone()) return current;
    IndexServiceState merged;
    merged.ServiceExists = current.ServiceExists || legacy.ServiceExists;
    merged.ImageExe = current.ServiceExists ? current.ImageExe : legacy.ImageExe;
    merged.ProgramExeExists = current.ProgramExeExists || legacy.ProgramExeExists;
    merged.ProgramExeSha256 = current.ProgramExeExists ? current.ProgramExeSha256 : legacy.ProgramExeSha256;
    merged.OwnerSid = current.OwnerSid ? current.OwnerSid : legacy.OwnerSid;
    return merged;
}

}  // namespace Veltrane::Native::Index
