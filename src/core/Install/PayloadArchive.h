// The product's executables as one verified ZIP archive held in memory.
//
// PayloadArchive::Open reads the archive and its expected SHA-256 from two
// sources, compares the digests, and checks that every payload file is in
// the archive, not empty and readable (its CRC-32 and size hold). The
// verified archive is then the run's IPayload: ExtractTo lays the payload
// files into a folder, Sha256Of gives the digest of one of them.
//
// An open archive is immutable; ExtractTo and Sha256Of may run on any
// thread, also at once.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Common/ZipReader.h"

namespace Veltrane::Core::Install {

class IPayload {
public:
    virtual ~IPayload() = default;
    // Creates the folder (and its parents) and writes the seven payload
    // files into it under the payload list's spelling, in that order. An
    // existing file of the same name is never overwritten: IoError.
    virtual void ExtractTo(const std::wstring& folder) const = 0;
    // The SHA-256 of one payload file as 64 upper-case hexadecimal digits:
    // extracts the payload into a fresh temporary folder and removes it again.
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

    // An empty source function is an ArgumentNullError naming "zip" or "sha256".
    // Errors other than those of the archive's structure propagate.
    static std::unique_ptr<PayloadArchive> Open(const StreamSource& zip, const StreamSource& sha256, int& status);

    // The sum of the uncompressed lengths of the seven payload files.
    std::int64_t PayloadBytes() const noexcept { return payloadBytes_; }
    void ExtractTo(const std::wstring& folder) const override;

    // Invokes the source and reads its stream to the end; none when it gives none.
    static std::optional<std::string> ReadAll(const StreamSource& source);
    // The digest text as 32 bytes: ASCII, white space trimmed, exactly 64
    // hexadecimal digits of either case; none otherwise.
    static std::optional<std::string> ExpectedHash(std::string_view text);
    // The first entry whose full name equals the file name ignoring case.
    static const ZipEntry* EntryOf(const ZipReader& archive, std::wstring_view fileName);

private:
    PayloadArchive(std::string bytes, std::int64_t payloadBytes)
        : bytes_(std::move(bytes)), payloadBytes_(payloadBytes) {}

    std::string bytes_;
    std::int64_t payloadBytes_;
};

}  // namespace Veltrane::Core::Install
