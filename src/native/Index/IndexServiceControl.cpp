/*
 * Builds one snapshot of a file index service from three sources: the service manager, the program
 * file on disk and the owner string in the registry. The three-argument Observe does the work, the
 * other overloads supply the names of one generation, and Merge folds two snapshots into one. The
 * sources are read one after another and nothing is cached, so each call shows the system as it
 * passes by.
 */
#include "native/Index/IndexServiceControl.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Index/ImagePathParser.h"
#include "core/Index/IndexServiceCommands.h"

namespace Veltrane::Native::Index {
namespace {

using Core::Index::IndexServiceNames;
using Core::Index::IndexServiceState;

}  // namespace

bool IndexServiceControl::CannotTell(const std::exception& error) noexcept {
    // Casting a pointer gives null on a mismatch instead of throwing, as noexcept needs.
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
    // With no buffer, this call only asks for the size; a missing value or one of another type
    // ends here with none.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), Strings, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The value may grow between the two reads.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // One spare character leaves room for a terminator: 10 bytes reported give 5 + 1
        // characters, so 12 bytes are offered.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS status =
            ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), Strings, nullptr, text.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // The failed call left the size now needed, which the next attempt allocates.
            bytes = size;
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The size counts bytes with the terminator: "S-1" comes back as 8 bytes, so 4 characters,
        // and trimming leaves 3.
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
    // The file may vanish after the check above; the hash is then none while the file still counts
    // as present.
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
    // The path follows the service that exists: a current service without a path gives none, even
    // if the legacy one has a path.
    merged.ImageExe = current.ServiceExists ? current.ImageExe : legacy.ImageExe;
    merged.ProgramExeExists = current.ProgramExeExists || legacy.ProgramExeExists;
    merged.ProgramExeSha256 = current.ProgramExeExists ? current.ProgramExeSha256 : legacy.ProgramExeSha256;
    merged.OwnerSid = current.OwnerSid ? current.OwnerSid : legacy.OwnerSid;
    return merged;
}

}  // namespace Veltrane::Native::Index
