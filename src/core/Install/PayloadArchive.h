// The product's executables as one verified ZIP archive held in memory once.
//
// PayloadArchive::Open reads the archive and its expected SHA-256 from two
// sources, compares the digests, and checks from the archive's directory
// that every payload file is in it at the top level and not empty. An
// archive whose source is a view of bytes that stay in place (the setup's
// own resource) is hashed and read where it lies, never copied. The
// verified archive is then the run's IPayload: ExtractTo lays the payload
// files into a folder, inflating the entries at once on the thread pool and
// checking each one's CRC-32 and size as it inflates it (so damaged bytes
// fail the lay, before anything is swapped in); Sha256Of gives the digest of
// one of them.
//
// An open archive does not change; ExtractTo and Sha256Of may run on any
// thread, also at once.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/Common/ZipReader.h"

namespace Veltrane::Core::Install {

class IPayload {
public:
    virtual ~IPayload() = default;
    // Creates the folder (and its parents) and writes the seven payload
    // files into it under the payload list's spelling; each is flushed to the
    // disk and closed before it returns. An existing file of the same name is
    // never overwritten: IoError. A file that fails (its entry damaged, a
    // write or its flush refused) is removed again and its error, which names
    // it, goes to the caller: the first in the list's order when several fail.
    virtual void ExtractTo(const std::wstring& folder) const = 0;
    // The SHA-256 of one payload file as 64 upper-case hexadecimal digits.
    // This default extracts the payload into a fresh temporary folder and
    // removes it again; PayloadArchive hashes the inflated bytes in memory.
    virtual std::wstring Sha256Of(std::wstring_view fileName) const;
};

// Opens one readable stream, or gives none when there is nothing to read.
using StreamSource = std::function<std::unique_ptr<std::istream>()>;

class PayloadArchive final : public IPayload {
public:
    // Open's status values.
    static constexpr int StatusOk = 0;
    static constexpr int StatusNoInput = 1;      // a source gave nothing, or the digest text is not 64 hex digits
    static constexpr int StatusBrokenArchive = 2;  // not a readable ZIP archive, or a payload file missing or empty
    static constexpr int StatusDigestMismatch = 3;

    // The calls ExtractTo makes on each file it writes. They run on the pool's
    // threads, several at once; tests wrap them to fail a flush, say.
    struct FileCalls {
        // Writes all the bytes through the open file, or raises an error naming the path.
        std::function<void(void* file, std::string_view bytes, const std::wstring& path)> Write;
        // Flushes the file's bytes through to the disk; false, with the thread's
        // last error set, when that fails.
        std::function<bool(void* file, const std::wstring& path)> Flush;
        // Files::WriteAll and FlushFileBuffers.
        static FileCalls Native();
    };

    // An empty source function is an ArgumentNullError naming "zip" or "sha256".
    // Errors other than those of the archive's structure propagate.
    static std::unique_ptr<PayloadArchive> Open(const StreamSource& zip, const StreamSource& sha256, int& status,
                                                FileCalls calls = FileCalls::Native());

    // The sum of the uncompressed lengths of the seven payload files.
    std::int64_t PayloadBytes() const noexcept { return payloadBytes_; }
    void ExtractTo(const std::wstring& folder) const override;
    // From the entry's inflated bytes, once per file for the archive's life.
    // A name that is not a payload file: IoError (file not found); a
    // damaged entry: InvalidDataError.
    std::wstring Sha256Of(std::wstring_view fileName) const override;

    // Invokes the source and reads its stream to the end; none when it gives none.
    static std::optional<std::string> ReadAll(const StreamSource& source);
    // The digest text as 32 bytes: ASCII, white space trimmed, exactly 64
    // hexadecimal digits of either case; none otherwise.
    static std::optional<std::string> ExpectedHash(std::string_view text);
    // The first entry whose full name equals the file name ignoring case.
    static const ZipEntry* EntryOf(const ZipReader& archive, std::wstring_view fileName);

private:
    // The archive's bytes: a view of a source's bytes in place, or a copy of
    // a stream that could not give one.
    struct Bytes {
        std::string Owned;
        std::string_view View;
    };

    PayloadArchive(std::unique_ptr<Bytes> bytes, std::int64_t payloadBytes, FileCalls calls)
        : bytes_(std::move(bytes)), payloadBytes_(payloadBytes), calls_(std::move(calls)) {}

    static std::unique_ptr<Bytes> Take(const StreamSource& source);

    std::unique_ptr<const Bytes> bytes_;
    std::int64_t payloadBytes_;
    FileCalls calls_;
    mutable std::mutex digestsLock_;
    mutable std::map<std::wstring, std::wstring> digests_;
};

}  // namespace Veltrane::Core::Install
