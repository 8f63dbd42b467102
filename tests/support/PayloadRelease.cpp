#include "support/PayloadRelease.h"

#include <sstream>
#include <stdexcept>

#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallNames.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

namespace Veltrane::Tests {
using namespace Veltrane::Core;

FolderBytes Snapshot(const std::wstring& folder) {
    FolderBytes out;
    // A missing folder and an empty one give the same empty map.
    if (!Files::DirectoryExists(folder)) return out;
    for (const Files::FolderEntry& entry : Files::List(folder))
        out[entry.Name] = entry.IsFolder() ? "<dir>" : ReadFileBytes(Paths::Combine(folder, entry.Name));
    return out;
}

void Lay(const std::wstring& folder, const FolderBytes& files) {
    Files::CreateDirectories(folder);
    for (const auto& [name, bytes] : files) {
        const std::wstring path = Paths::Combine(folder, name);
        if (bytes == "<dir>") {
            Files::CreateDirectories(path);
        } else {
            // A name may contain a subfolder, which has to exist before the file can be written.
            // Files already in the folder that the map does not name are left alone.
            Files::CreateDirectories(Paths::Parent(path));
            WriteFileBytes(path, bytes);
        }
    }
}

bool HasBackupOrStaging(const FolderBytes& folder) {
    for (const auto& [name, bytes] : folder)
        if (name.find(L".old-") != std::wstring::npos || name.starts_with(L".staging-")) return true;
    return false;
}

std::string Names(const FolderBytes& folder) {
    std::string out;
    for (const auto& [name, bytes] : folder) out += WideToUtf8(name) + " ";
    return out;
}

Release Release::Make(std::wstring version, const FolderBytes& overrides, const ArchiveChange& change) {
    Release release{std::move(version), {}, {}, nullptr};
    std::vector<ZipWriterEntry> entries;
    for (const auto name : Install::InstallNames::PayloadFiles) {
        const std::wstring file(name);
        const auto custom = overrides.find(file);
        release.Files[file] = custom != overrides.end()
                                  ? custom->second
                                  : "MZ " + WideToUtf8(release.Version) + " " + WideToUtf8(file) + std::string(500, 'p');
        entries.push_back({.Name = WideToUtf8(file), .Data = release.Files[file]});
    }
    if (change) change(entries);
    release.Zip = MakeZip(entries);
    release.UseFileCalls(Install::PayloadArchive::FileCalls::Native());
    return release;
}

void Release::UseFileCalls(Install::PayloadArchive::FileCalls calls) {
    const std::string zip = Zip;
    const std::string digest = WideToUtf8(Sha256::ToHex(Sha256::Of(zip)));
    int status = -1;
    Payload = Install::PayloadArchive::Open([zip] { return std::make_unique<std::istringstream>(zip); },
                                            [digest] { return std::make_unique<std::istringstream>(digest); }, status,
                                            std::move(calls));
    if (!Payload) throw std::runtime_error("the test payload did not open");
}

}  // namespace Veltrane::Tests
