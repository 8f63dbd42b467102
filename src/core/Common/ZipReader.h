// A small, strict reader of ZIP archives held in memory, over zlib's raw
// inflate. It reads the central directory (ZIP64 included), checks every
// offset and length against the archive's bounds, and reads stored and
// deflated entries, with or without data descriptors. Encrypted entries and
// other methods are refused; inflation stops at the declared size and the
// CRC-32 is checked. Anything malformed raises InvalidDataError, never
// undefined behaviour.
//
// The reader never turns an entry name into a path: callers look up the
// names they want and decide where the bytes go.
//
// Includes no Windows header, so it also builds natively for fuzzing. A
// reader is immutable after construction; reads from several threads at
// once are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core {

struct ZipEntry {
    // The name as stored, and decoded: UTF-8 when flag bit 11 is set, else code page 437.
    std::string RawName;
    std::wstring Name;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint32_t Crc32 = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t UncompressedSize = 0;
    std::uint64_t LocalHeaderOffset = 0;

    static constexpr std::uint16_t Stored = 0;
    static constexpr std::uint16_t Deflated = 8;

    bool IsEncrypted() const noexcept { return (Flags & 0x0001) != 0; }
    bool HasDataDescriptor() const noexcept { return (Flags & 0x0008) != 0; }
    bool IsDirectory() const noexcept { return !RawName.empty() && RawName.back() == '/'; }
    bool operator==(const ZipEntry&) const = default;
};

class ZipReader {
public:
    // Receives the entry's bytes in order, in pieces of up to the size the read asks for.
    using Sink = std::function<void(std::string_view)>;
    // The pieces a read gives by default.
    static constexpr std::size_t PieceBytes = 64 * 1024;

    // Reads the central directory.
    // REQUIRES: the archive bytes outlive the reader.
    explicit ZipReader(std::string_view archive);

    // The entries in central-directory order; names may repeat.
    const std::vector<ZipEntry>& Entries() const noexcept { return entries_; }

    // Streams the entry's uncompressed bytes into the sink. Raises
    // InvalidDataError for an encrypted entry, a method other than stored or
    // deflate, a local header that disagrees with the central directory, data
    // outside the archive, output beyond or short of the declared size, or a
    // CRC mismatch, its message ending in ": " and the entry's name; the sink
    // may have received bytes before the error.
    void Read(const ZipEntry& entry, const Sink& sink, std::size_t pieceBytes = PieceBytes) const;
    // The whole entry; InvalidDataError also when it declares more than maxBytes.
    std::string ReadAll(const ZipEntry& entry, std::uint64_t maxBytes = 1ull << 31) const;
    // Reads the entry to its end, discarding the bytes: all checks of Read.
    void Verify(const ZipEntry& entry) const;

    // Entry names without flag bit 11 are in code page 437.
    static std::wstring DecodeCp437(std::string_view bytes);

private:
    std::string_view archive_;
    // Entry data must end before the central directory starts.
    std::uint64_t dataLimit_ = 0;
    std::vector<ZipEntry> entries_;
};

}  // namespace Veltrane::Core
