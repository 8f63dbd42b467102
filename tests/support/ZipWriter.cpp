/*
 * Builds a ZIP archive in memory as one string. MakeZip appends each entry's local header and data
 * to the output and collects the matching central header in a second string, which is added after
 * the last entry and followed by the end records. The Put helpers write numbers low byte first,
 * whatever the machine's byte order. An entry's overrides change just the values written, so its
 * headers can disagree with its data.
 */
#include "support/ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace Veltrane::Tests {
namespace {

void Put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first: 0x04034b50 becomes the bytes 50 4B 03 04.
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::string Deflate(const std::string& bytes) {
    z_stream z{};
    // The negative window size makes zlib leave out its header and trailing checksum.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound needs the initialised stream; room for the worst case lets a single Z_FINISH
    // call complete.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // avail_out now counts the unused bytes, so the padding is cut off here. The stream is freed
    // before the result is checked, so a throw does not leak it.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string MakeZip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options) {
    std::string out, central;
    for (const auto& e : entries) {
        // Taken before the local header is appended, since the central header must point at its
        // first byte.
        const std::uint64_t offset = out.size();
        const std::string data = e.StoredBytes ? *e.StoredBytes : e.Method == 8 ? Deflate(e.Data) : e.Data;
        // The CRC covers the uncompressed Data, even when StoredBytes replaces what is written.
        const std::uint32_t crc =
            e.Crc ? *e.Crc
                  : static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(e.Data.data()), static_cast<uInt>(e.Data.size())));
        const std::uint64_t size = e.DeclaredSize ? *e.DeclaredSize : e.Data.size();
        const bool descriptor = (e.Flags & 0x0008) != 0;
        std::string extra;
        if (e.Zip64) {
            Put16(extra, 0x0001);
            // 24 is the length of the three 8-byte values that follow; 0xFFFFFFFF in the 32-bit
            // fields sends a reader here.
            Put16(extra, 24);
            Put64(extra, size);
            Put64(extra, data.size());
            Put64(extra, offset);
        }
        const std::uint32_t size32 = e.Zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size);
        const std::uint32_t compressed32 = e.Zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(data.size());
        const std::uint32_t offset32 = e.Zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset);

        // From "version needed" to the extra field's length, local and central headers agree.
        auto common = [&](std::string& to, bool sizesHere) {
            Put16(to, e.Zip64 ? 45 : 20);
            Put16(to, e.Flags);
            Put16(to, e.Method);
            // A fixed time and date keep the output the same from run to run.
            Put16(to, 0);
            Put16(to, 0x5821);
            Put32(to, sizesHere ? crc : 0);
            Put32(to, sizesHere ? compressed32 : 0);
            Put32(to, sizesHere ? size32 : 0);
            Put16(to, static_cast<std::uint32_t>(e.Name.size()));
            Put16(to, static_cast<std::uint32_t>(extra.size()));
        };
        Put32(out, 0x04034b50);
        common(out, !descriptor);
        out += e.Name;
        out += extra;
        out += data;
        if (descriptor) {
            Put32(out, 0x08074b50);
            Put32(out, crc);
            Put32(out, compressed32);
            Put32(out, size32);
        }

        Put32(central, 0x02014b50);
        Put16(central, 0x0314);
        common(central, true);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0x20);
        Put32(central, offset32);
        central += e.Name;
        central += extra;
    }
    // Must be read before the directory is appended, or it would point past it.
    const std::uint64_t directoryOffset = out.size();
    out += central;
    if (options.Zip64End) {
        const std::uint64_t record = out.size();
        Put32(out, 0x06064b50);
        // The record's length without its signature and this field: 2+2+4+4 bytes, then four
        // 8-byte values, make 44.
        Put64(out, 44);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, entries.size());
        Put64(out, entries.size());
        Put64(out, central.size());
        Put64(out, directoryOffset);
        Put32(out, 0x07064b50);
        Put32(out, 0);
        // The locator leads a reader back to the start of the ZIP64 record.
        Put64(out, record);
        Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // All-ones values tell a reader to take the real ones from the ZIP64 record.
    Put16(out, options.Zip64End ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    Put16(out, options.Zip64End ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    Put32(out, options.Zip64End ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
    Put32(out, options.Zip64End ? 0xFFFFFFFF : static_cast<std::uint32_t>(directoryOffset));
    Put16(out, static_cast<std::uint32_t>(options.Comment.size()));
    out += options.Comment;
    return out;
}

}  // namespace Veltrane::Tests
