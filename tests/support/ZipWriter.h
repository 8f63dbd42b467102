// A test-only ZIP writer: builds archives entry by entry, well-formed by
// default, with knobs that damage them the way a bad download or a hostile
// file would (wrong CRC, wrong sizes, encryption flag, other methods).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Veltrane::Tests {

struct ZipWriterEntry {
    std::string Name;  // bytes as stored
    std::string Data;  // uncompressed
    std::uint16_t Method = 8;  // 0 stored, 8 deflate (made with zlib); others are written as stored bytes
    std::uint16_t Flags = 0;   // 0x0008 writes a data descriptor and zero local sizes
    bool Zip64 = false;        // sizes and offset through the ZIP64 extra field
    std::optional<std::uint32_t> Crc;               // in place of the real CRC-32
    std::optional<std::uint64_t> DeclaredSize;      // in place of the real uncompressed size
    std::optional<std::string> StoredBytes;         // in place of the compressed data
};

struct ZipWriterOptions {
    bool Zip64End = false;  // a ZIP64 end record and locator before the end record
    std::string Comment;
};

std::string MakeZip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options = {});
// Raw deflate of the bytes (no zlib header), as a ZIP entry holds them.
std::string Deflate(const std::string& bytes);

}  // namespace Veltrane::Tests
