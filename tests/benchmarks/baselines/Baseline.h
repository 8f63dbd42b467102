// What the setup benchmark's baseline programs share: the payload archive
// embedded in the program itself, the check of its SHA-256 against the
// embedded digest, with the setup's own hasher and nothing more, and the
// plain write of one entry into a new file.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/Common/Files.h"
#include "core/Common/Hex.h"
#include "core/Common/ModuleResources.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"
#include "core/Common/ZipReader.h"

namespace Veltrane::Benchmarks {

// The archive in place in the program's image; none when its digest differs.
inline std::optional<std::string_view> VerifiedArchive() {
    const Core::ModuleResources own = Core::ModuleResources::OfThisCode();
    const auto archive = own.Data(L"payload.zip");
    const auto digest = own.Data(L"payload.sha256");
    if (!archive || !digest) return std::nullopt;
    const std::wstring text = Core::Utf8ToWide(*digest);
    const auto expected = Core::Hex::Decode(Core::Strings::Trim(text));
    if (!expected || Core::Sha256::AsBytes(Core::Sha256::Of(*archive)) != *expected) return std::nullopt;
    return archive;
}

// An extractor's whole program: "<program> <folder>" extracts the verified
// archive into the folder (made when missing). Exit code 0, 1 on any
// failure, 3 when the digest differs.
template <class Extract>
int RunExtractor(int argc, wchar_t** argv, Extract extract) {
    if (argc != 2) return 1;
    try {
        const auto archive = VerifiedArchive();
        if (!archive) return 3;
        const std::wstring folder = argv[1];
        Core::Files::CreateDirectories(folder);
        const Core::ZipReader zip(*archive);
        return extract(zip, folder) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

// One inflate of the entry into a new file of the folder, written as it comes; no flush.
inline void WriteEntry(const Core::ZipReader& zip, const Core::ZipEntry& entry, const std::wstring& folder) {
    const std::wstring path = Core::Paths::Combine(folder, entry.Name);
    Core::UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) Core::ThrowLastError(L"create " + path);
    zip.Read(entry, [&](std::string_view piece) {
        DWORD written = 0;
        if (!::WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr))
            Core::ThrowLastError(L"write " + path);
    });
}

}  // namespace Veltrane::Benchmarks
