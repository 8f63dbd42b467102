#include "core/Install/PayloadArchive.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Hex.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/ViewStream.h"
#include "core/Common/Win32Error.h"
#include "core/Install/InstallNames.h"
#include "core/Text/Tx.h"
#include "core/Threading/ParallelWork.h"

namespace Veltrane::Core::Install {
namespace {

// The largest program takes about a third of all the inflating: with four at
// once the others are done beside it, and more end no sooner while each
// thread costs memory (nearly a megabyte under Wine).
constexpr std::size_t AtOnce = 4;
// Pieces this large cost fewer writes and less copying into the inflate
// window than the reader's default; larger ones gain nothing more.
constexpr std::size_t PieceBytes = 256 * 1024;

// Inflates one entry into a new file and flushes it to the disk; a file left
// half-written by a failure is removed again. The file is closed on return.
void WriteEntry(const ZipReader& archive, const ZipEntry& entry, const std::wstring& path,
                const PayloadArchive::FileCalls& calls) {
    UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(L"create " + path);
    try {
        archive.Read(entry, [&](std::string_view piece) { calls.Write(file.get(), piece, path); }, PieceBytes);
        // On the disk before the lay moves it under the product's name: a power
        // loss after that must not leave an empty program there.
        if (!calls.Flush(file.get(), path)) ThrowLastError(L"flush " + path);
    } catch (...) {
        file.reset();
        ::DeleteFileW(path.c_str());
        throw;
    }
}

std::string ReadToEnd(std::istream& stream) {
    std::string bytes;
    char buffer[65536];
    while (stream) {
        stream.read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
    }
    if (stream.bad()) throw IoError(L"The payload stream could not be read.");
    return bytes;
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
    return ReadToEnd(*stream);
}

std::unique_ptr<PayloadArchive::Bytes> PayloadArchive::Take(const StreamSource& source) {
    std::unique_ptr<std::istream> stream = source();
    if (!stream) return nullptr;
    auto bytes = std::make_unique<Bytes>();
    if (const auto* view = dynamic_cast<const ViewStream*>(stream.get())) {
        // Bytes that stay in place: read and hashed where they lie.
        bytes->View = view->View();
    } else {
        bytes->Owned = ReadToEnd(*stream);
        bytes->View = bytes->Owned;
    }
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

std::unique_ptr<PayloadArchive> PayloadArchive::Open(const StreamSource& zip, const StreamSource& sha256, int& status,
                                                     FileCalls calls) {
    if (!zip) throw ArgumentNullError(L"zip");
    if (!sha256) throw ArgumentNullError(L"sha256");
    if (!calls.Write || !calls.Flush) throw ArgumentNullError(L"calls");
    status = StatusNoInput;
    std::unique_ptr<Bytes> bytes = Take(zip);
    const std::optional<std::string> digestText = ReadAll(sha256);
    const std::optional<std::string> expected = digestText ? ExpectedHash(*digestText) : std::nullopt;
    if (!bytes || !expected) return nullptr;

    // A damaged archive is never parsed.
    if (Sha256::AsBytes(Sha256::Of(bytes->View)) != *expected) {
        status = StatusDigestMismatch;
        return nullptr;
    }

    status = StatusBrokenArchive;
    std::int64_t sum = 0;
    try {
        // The directory only: the digest has proven the bytes are the build's own, and each
        // entry's CRC and size are checked when the lay inflates it, before anything is swapped in.
        const ZipReader archive(bytes->View);
        for (const std::wstring_view name : InstallNames::PayloadFiles) {
            const ZipEntry* entry = EntryOf(archive, name);
            if (!entry || entry->UncompressedSize < 1) return nullptr;
            if (entry->UncompressedSize > static_cast<std::uint64_t>(INT64_MAX - sum)) return nullptr;
            sum += static_cast<std::int64_t>(entry->UncompressedSize);
        }
    } catch (const InvalidDataError&) {
        return nullptr;
    }
    status = StatusOk;
    return std::unique_ptr<PayloadArchive>(new PayloadArchive(std::move(bytes), sum, std::move(calls)));
}

PayloadArchive::FileCalls PayloadArchive::FileCalls::Native() {
    return {.Write = [](void* file, std::string_view bytes,
                        const std::wstring& path) { Files::WriteAll(file, bytes, path); },
            .Flush = [](void* file, const std::wstring&) { return ::FlushFileBuffers(file) != FALSE; }};
}

void PayloadArchive::ExtractTo(const std::wstring& folder) const {
    Files::CreateDirectories(folder);
    const ZipReader archive(bytes_->View);
    struct File {
        const ZipEntry* Entry;
        std::wstring Path;
        std::exception_ptr Error;
    };
    std::vector<File> files;
    files.reserve(InstallNames::PayloadFiles.size());
    for (const std::wstring_view name : InstallNames::PayloadFiles) {
        const ZipEntry* entry = EntryOf(archive, name);
        if (!entry) throw InvalidDataError(Text::Tx::Format(L"setup.install.payloadMissingFile", name));
        files.push_back({entry, Paths::Combine(folder, name), nullptr});
    }
    // Inflating, not the disk, is what an install waits for, so the entries
    // inflate at once: the largest first, so that the longest starts at once
    // and the others fill in beside it. The entries are independent; every
    // one runs to its end, so what is left in the folder does not depend on timing.
    std::vector<File*> order;
    for (File& file : files) order.push_back(&file);
    std::stable_sort(order.begin(), order.end(), [](const File* a, const File* b) {
        return a->Entry->UncompressedSize > b->Entry->UncompressedSize;
    });
    // Nothing returns before every file is flushed and closed, or gone: the
    // lay moves them next.
    const std::vector<std::exception_ptr> errors =
        Threading::ParallelWork::Run(order.size(), AtOnce, [&](std::size_t i) {
            WriteEntry(archive, *order[i]->Entry, order[i]->Path, calls_);
        });
    for (std::size_t i = 0; i < order.size(); ++i) order[i]->Error = errors[i];
    for (const File& file : files)
        if (file.Error) std::rethrow_exception(file.Error);
}

std::wstring PayloadArchive::Sha256Of(std::wstring_view fileName) const {
    const auto name = std::find_if(InstallNames::PayloadFiles.begin(), InstallNames::PayloadFiles.end(),
                                   [&](std::wstring_view n) { return Strings::EqualsIgnoreCase(n, fileName); });
    // Only the payload files would be in a folder the payload was extracted to.
    if (name == InstallNames::PayloadFiles.end()) ThrowWin32(ERROR_FILE_NOT_FOUND, L"open " + std::wstring(fileName));
    const std::wstring key(*name);
    const std::lock_guard lock(digestsLock_);
    if (const auto known = digests_.find(key); known != digests_.end()) return known->second;
    const ZipReader archive(bytes_->View);
    const ZipEntry* entry = EntryOf(archive, key);
    if (!entry) throw InvalidDataError(Text::Tx::Format(L"setup.install.payloadMissingFile", key));
    Sha256 hasher;
    archive.Read(*entry, [&](std::string_view piece) { hasher.Update(piece); });
    return digests_.emplace(key, Sha256::ToHex(hasher.Finish())).first->second;
}

}  // namespace Veltrane::Core::Install
