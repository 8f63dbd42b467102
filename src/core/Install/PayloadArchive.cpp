#include "core/Install/PayloadArchive.h"

#include <windows.h>

#include <cstdint>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"
#include "core/Install/InstallNames.h"
#include "core/Text/Tx.h"

namespace Veltrane::Core::Install {
namespace {

// Writes one entry into a new file; a file left half-written by a failure is removed again.
void ExtractEntry(const ZipReader& archive, const ZipEntry& entry, const std::wstring& path) {
    UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(L"create " + path);
    try {
        archive.Read(entry, [&](std::string_view piece) { Files::WriteAll(file.get(), piece, path); });
    } catch (...) {
        file.reset();
        ::DeleteFileW(path.c_str());
        throw;
    }
}

}  // namespace

std::wstring IPayload::Sha256Of(std::wstring_view fileName) const {
    const std::wstring folder =
        Paths::Combine(Files::TempDirectory(), L"kestrin-payload-hash-" + Guid::New().ToCompact());
    std::exception_ptr failure;
    std::wstring digest;
    try {
        ExtractTo(folder);
        digest = Sha256::ToHex(Sha256::OfFile(Paths::Combine(folder, fileName)));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        Files::DeleteTree(folder);
    } catch (const IoError&) {
        // Left behind; the temporary folder is the user's to clean.
    } catch (const AccessDeniedError&) {
    }
    if (failure) std::rethrow_exception(failure);
    return digest;
}

std::optional<std::string> PayloadArchive::ReadAll(const StreamSource& source) {
    std::unique_ptr<std::istream> stream = source();
    if (!stream) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (*stream) {
        stream->read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<std::size_t>(stream->gcount()));
    }
    if (stream->bad()) throw IoError(L"The payload stream could not be read.");
    return bytes;
}

std::optional<std::string> PayloadArchive::ExpectedHash(std::string_view text) {
    std::wstring ascii;
    for (const char c : text) {
        // Not ASCII: never a digit.
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        ascii.push_back(static_cast<wchar_t>(c));
    }
    const std::wstring_view trimmed = Strings::Trim(ascii);
    if (trimmed.size() != 2 * Sha256::DigestSize) return std::nullopt;
    return Hex::Decode(trimmed);
}

const ZipEntry* PayloadArchive::EntryOf(const ZipReader& archive, std::wstring_view fileName) {
    for (const ZipEntry& entry : archive.Entries())
        if (Strings::EqualsIgnoreCase(entry.Name, fileName)) return &entry;
    return nullptr;
}

std::unique_ptr<PayloadArchive> PayloadArchive::Open(const StreamSource& zip, const StreamSource& sha256,
                                                     int& status) {
    if (!zip) throw ArgumentNullError(L"zip");
    if (!sha256) throw ArgumentNullError(L"sha256");
    status = StatusNoInput;
    std::optional<std::string> bytes = ReadAll(zip);
    const std::optional<std::string> digestText = ReadAll(sha256);
    const std::optional<std::string> expected = digestText ? ExpectedHash(*digestText) : std::nullopt;
    if (!bytes || !expected) return nullptr;

    // A damaged archive is never parsed.
    if (Sha256::AsBytes(Sha256::Of(*bytes)) != *expected) {
        status = StatusDigestMismatch;
        return nullptr;
    }

    status = StatusBrokenArchive;
    std::int64_t sum = 0;
    try {
        const ZipReader archive(*bytes);
        for (const std::wstring_view name : InstallNames::PayloadFiles) {
            const ZipEntry* entry = EntryOf(archive, name);
            if (!entry || entry->UncompressedSize < 1) return nullptr;
            if (entry->UncompressedSize > static_cast<std::uint64_t>(INT64_MAX - sum)) return nullptr;
            // Read it once now, so a payload that cannot be laid stops the run before anything changes.
            archive.Verify(*entry);
            sum += static_cast<std::int64_t>(entry->UncompressedSize);
        }
    } catch (const InvalidDataError&) {
        return nullptr;
    }
    status = StatusOk;
    return std::unique_ptr<PayloadArchive>(new PayloadArchive(std::move(*bytes), sum));
}

void PayloadArchive::ExtractTo(const std::wstring& folder) const {
    Files::CreateDirectories(folder);
    const ZipReader archive(bytes_);
    for (const std::wstring_view name : InstallNames::PayloadFiles) {
        const ZipEntry* entry = EntryOf(archive, name);
        if (!entry) throw InvalidDataError(Text::Tx::Format(L"setup.install.payloadMissingFile", name));
        ExtractEntry(archive, *entry, Paths::Combine(folder, name));
    }
}

}  // namespace Veltrane::Core::Install
