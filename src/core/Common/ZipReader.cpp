/*
 * Reads ZIP archives held in memory, ZIP64 ones included, and checks each structure before relying
 * on it. The constructor finds the end record, takes the place of the central directory from it
 * and turns its records into entries. Read then checks an entry's local header against its central
 * record, locates the data and passes it through CopyStored or Inflate into Output, which counts
 * and checksums the bytes before the sink gets them. Field reads go through Fields, which refuses
 * to leave its region. Bad archives raise InvalidDataError through Broken. ReadAll and Verify are
 * thin callers of Read.
 */
#include "core/Common/ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"

namespace Veltrane::Core {
namespace {

// Signatures are written as U32 returns them: the bytes 50 4B 03 04 read as 0x04034b50.
constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
// The header sizes here count the fixed part of a record; names, extra fields and comments follow
// it.
constexpr std::uint64_t LocalHeaderSize = 30;
constexpr std::uint64_t CentralHeaderSize = 46;
constexpr std::uint64_t EndSize = 22;
constexpr std::uint64_t Zip64LocatorSize = 20;
// This includes the 12 bytes of signature and size field that the record's own size value leaves
// out.
constexpr std::uint64_t Zip64EndSize = 56;
constexpr std::uint64_t MaxCommentLength = 0xFFFF;
constexpr std::uint16_t Zip64ExtraId = 0x0001;
constexpr std::uint16_t StrongEncryptionFlag = 0x0040;
constexpr std::uint16_t Utf8NameFlag = 0x0800;
constexpr std::uint64_t InputChunk = 1u << 20;

[[noreturn]] void Broken(const wchar_t* what) { throw InvalidDataError(std::wstring(L"ZIP archive: ") + what); }

// A fault of one entry's record or data: the message names the entry.
[[noreturn]] void Broken(const ZipEntry& entry, const wchar_t* what) {
    throw InvalidDataError(std::wstring(L"ZIP archive: ") + what + L": " + entry.Name);
}

// a + b <= limit without overflow.
bool FitsIn(std::uint64_t a, std::uint64_t b, std::uint64_t limit) noexcept { return a <= limit && b <= limit - a; }

// Little-endian fields of one bounded region; a read past its end is a broken archive.
class Fields {
public:
    // The start is not checked here; the first read checks it, so a position beyond the region is
    // harmless until used.
    Fields(std::string_view bytes, std::uint64_t at) : bytes_(bytes), at_(at) {}

    std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
    std::uint64_t U64() { return Take(8); }
    std::string_view Bytes(std::uint64_t count) {
        // The check comes before substr and before the position moves, so the narrowing casts
        // below hold values within the region.
        if (!FitsIn(at_, count, bytes_.size())) Broken(L"a record runs past its end");
        const std::string_view out = bytes_.substr(static_cast<std::size_t>(at_), static_cast<std::size_t>(count));
        at_ += count;
        return out;
    }
    std::uint64_t At() const noexcept { return at_; }

private:
    std::uint64_t Take(int size) {
        const std::string_view raw = Bytes(static_cast<std::uint64_t>(size));
        std::uint64_t value = 0;
        // The last byte goes in first and ends up highest: the bytes 34 12 give 0x12, then 0x1234.
        // The unsigned cast keeps bytes from 0x80 up from extending their sign over the value.
        for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(raw[i]);
        return value;
    }

    std::string_view bytes_;
    std::uint64_t at_;
};

std::uint32_t SignatureAt(std::string_view archive, std::uint64_t at) {
    return Fields(archive, at).U32();
}

// Where the central directory lies, in one form for plain and ZIP64 archives; ReadDirectory fills
// it and the constructor checks its range.
struct Directory {
    std::uint64_t Entries = 0;
    std::uint64_t Size = 0;
    std::uint64_t Offset = 0;
    // The central directory must end here (the end record, or the ZIP64 end record).
    std::uint64_t Limit = 0;
};

// The end record is the last 22 bytes before a comment of up to 65,535 bytes;
// the one whose comment length reaches exactly to the end of the archive wins.
std::uint64_t FindEnd(std::string_view archive) {
    const std::uint64_t size = archive.size();
    if (size < EndSize) Broken(L"too short for an end record");
    const std::uint64_t lowest = size - EndSize > MaxCommentLength ? size - EndSize - MaxCommentLength : 0;
    // The test sees the position before the decrement, so the body runs from size - 22 down to
    // lowest, and a lowest of 0 is reached without the unsigned counter causing an endless loop.
    for (std::uint64_t at = size - EndSize + 1; at-- > lowest;) {
        Fields f(archive, at);
        if (f.U32() != EndSignature) continue;
        Fields comment(archive, at + 20);
        // With a 127-byte archive and a record at 100, a comment length of 5 fits: 100 + 22 + 5 =
        // 127. Signature bytes that merely occur inside a comment are passed over unless their
        // length field also adds up.
        if (at + EndSize + comment.U16() == size) return at;
    }
    Broken(L"no end of central directory record");
}

Directory ReadDirectory(std::string_view archive) {
    const std::uint64_t end = FindEnd(archive);
    Fields f(archive, end + 4);
    const std::uint16_t disk = f.U16();
    const std::uint16_t directoryDisk = f.U16();
    const std::uint16_t entriesOnDisk = f.U16();
    const std::uint16_t entries = f.U16();
    const std::uint32_t size = f.U32();
    const std::uint32_t offset = f.U32();

    // The ZIP64 locator stands directly before the end record, so its signature at that one place
    // decides which form applies.
    const bool zip64 = end >= Zip64LocatorSize && SignatureAt(archive, end - Zip64LocatorSize) == Zip64LocatorSignature;
    if (!zip64) {
        if (disk != 0 || directoryDisk != 0 || entriesOnDisk != entries) Broken(L"spanned archives are not supported");
        // Saturated fields mean that the real value is in a ZIP64 record; without a locator there
        // is none to take it from.
        if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) Broken(L"ZIP64 values without a locator");
        return {entries, size, offset, end};
    }
    // In a ZIP64 archive the old disk fields may be saturated instead of zero; the real disk
    // numbers are checked further down.
    if ((disk != 0 && disk != 0xFFFF) || (directoryDisk != 0 && directoryDisk != 0xFFFF))
        Broken(L"spanned archives are not supported");
    const std::uint64_t locator = end - Zip64LocatorSize;
    Fields l(archive, locator + 4);
    const std::uint32_t endDisk = l.U32();
    const std::uint64_t endOffset = l.U64();
    const std::uint32_t disks = l.U32();
    if (endDisk != 0 || disks > 1) Broken(L"spanned archives are not supported");
    // The end record must lie wholly before the locator. This check comes before the reads, so a
    // wild offset gets its own message.
    if (!FitsIn(endOffset, Zip64EndSize, locator)) Broken(L"the ZIP64 end record lies outside the archive");
    Fields z(archive, endOffset);
    if (z.U32() != Zip64EndSignature) Broken(L"no ZIP64 end record where the locator points");
    const std::uint64_t recordSize = z.U64();
    // The record size counts what follows its own field, so the least is 56 - 12 = 44. Larger
    // records are accepted, and their additional bytes are left unread.
    if (recordSize < Zip64EndSize - 12 || !FitsIn(endOffset + 12, recordSize, locator))
        Broken(L"the ZIP64 end record has a bad size");
    z.U16();  // version made by
    z.U16();  // version needed
    const std::uint32_t disk64 = z.U32();
    const std::uint32_t directoryDisk64 = z.U32();
    const std::uint64_t entriesOnDisk64 = z.U64();
    const std::uint64_t entries64 = z.U64();
    const std::uint64_t size64 = z.U64();
    const std::uint64_t offset64 = z.U64();
    if (disk64 != 0 || directoryDisk64 != 0 || entriesOnDisk64 != entries64)
        Broken(L"spanned archives are not supported");
    // The directory has to end before the ZIP64 end record here, not before the plain one.
    return {entries64, size64, offset64, endOffset};
}

// Replaces the 32-bit values that are saturated by those of the ZIP64 extra field.
void ApplyExtra(std::string_view extra, ZipEntry& entry, bool needSize, bool needCompressed, bool needOffset,
                bool needDisk) {
    bool found = false;
    Fields f(extra, 0);
    // The walk goes on after the ZIP64 field is found, so a later field that runs past the end
    // still raises an error, as do one to three stray bytes.
    while (f.At() < extra.size()) {
        const std::uint16_t id = f.U16();
        const std::uint16_t length = f.U16();
        const std::string_view body = f.Bytes(length);
        if (id != Zip64ExtraId || found) continue;
        found = true;
        // The ZIP64 field holds just the saturated values, in this fixed order. With size and
        // offset saturated, bytes 0 to 7 are the size and 8 to 15 the offset. Reading within the
        // body alone makes a short field an error instead of taking bytes from the next one.
        Fields z(body, 0);
        if (needSize) entry.UncompressedSize = z.U64();
        if (needCompressed) entry.CompressedSize = z.U64();
        if (needOffset) entry.LocalHeaderOffset = z.U64();
        if (needDisk && z.U32() != 0) Broken(L"spanned archives are not supported");
    }
    if ((needSize || needCompressed || needOffset || needDisk) && !found) Broken(L"a ZIP64 value has no extra field");
}

// Reads one record and leaves the cursor at the start of the next. The calls follow the record's
// layout, so values that are not kept must still be read to move the cursor.
ZipEntry ReadCentralEntry(Fields& f) {
    if (f.U32() != CentralSignature) Broken(L"a central directory record has a bad signature");
    ZipEntry entry;
    f.U16();  // version made by
    f.U16();  // version needed
    entry.Flags = f.U16();
    entry.Method = f.U16();
    f.U16();  // time
    f.U16();  // date
    entry.Crc32 = f.U32();
    const std::uint32_t compressed = f.U32();
    const std::uint32_t size = f.U32();
    const std::uint16_t nameLength = f.U16();
    const std::uint16_t extraLength = f.U16();
    const std::uint16_t commentLength = f.U16();
    const std::uint16_t disk = f.U16();
    f.U16();  // internal attributes
    f.U32();  // external attributes
    const std::uint32_t offset = f.U32();
    entry.RawName = std::string(f.Bytes(nameLength));
    const std::string_view extra = f.Bytes(extraLength);
    f.Bytes(commentLength);
    entry.CompressedSize = compressed;
    entry.UncompressedSize = size;
    entry.LocalHeaderOffset = offset;
    // The 32-bit values must already be in the entry, since this call overwrites just the
    // saturated ones. Note the order: uncompressed size first, although the record itself has the
    // compressed size first.
    ApplyExtra(extra, entry, size == 0xFFFFFFFF, compressed == 0xFFFFFFFF, offset == 0xFFFFFFFF, disk == 0xFFFF);
    if (disk != 0 && disk != 0xFFFF) Broken(L"spanned archives are not supported");
    // RawName keeps the stored bytes, because Read compares them with the local header; Name is
    // the decoded text.
    entry.Name = (entry.Flags & Utf8NameFlag) ? Utf8ToWide(entry.RawName) : ZipReader::DecodeCp437(entry.RawName);
    return entry;
}

// Owns zlib's inflate state for one entry, so that an exception from the sink or a check still
// frees it. It cannot be copied, because zlib's inner state refers back to its z_stream.
struct InflateStream {
    z_stream z{};
    InflateStream() {
        // Negative window bits select raw deflate, as ZIP stores it, without zlib's header and
        // checksum.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~InflateStream() { inflateEnd(&z); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

// Counts, checks and passes on the output of one entry.
class Output {
public:
    // Both arguments are kept as references, so they must outlive this object.
    Output(const ZipEntry& entry, const ZipReader::Sink& sink) : entry_(entry), sink_(sink) {}

    void Put(const unsigned char* bytes, std::size_t count) {
        if (count == 0) return;
        // produced_ stays at or below the declared size, so the subtraction cannot wrap. The test
        // comes before the sink, which therefore gets no byte beyond that size.
        if (count > entry_.UncompressedSize - produced_) Broken(entry_, L"an entry holds more than its declared size");
        produced_ += count;
        // The cast loses nothing, because Read limits a piece to 1 << 30 bytes.
        crc_ = crc32(crc_, bytes, static_cast<uInt>(count));
        if (sink_) sink_(std::string_view(reinterpret_cast<const char*>(bytes), count));
    }
    // Runs after the last piece, when the sink already has the data: a sink must treat what it
    // received as provisional until Read returns normally.
    void Finish() const {
        if (produced_ != entry_.UncompressedSize) Broken(entry_, L"an entry holds less than its declared size");
        if (crc_ != entry_.Crc32) Broken(entry_, L"an entry fails its CRC-32 check");
    }
    const ZipEntry& Entry() const noexcept { return entry_; }

private:
    const ZipEntry& entry_;
    const ZipReader::Sink& sink_;
    std::uint64_t produced_ = 0;
    uLong crc_ = crc32(0L, Z_NULL, 0);
};

void CopyStored(std::string_view data, Output& out, std::size_t pieceBytes) {
    // The loop needs a piece size of at least 1 to advance, which Read ensures.
    while (!data.empty()) {
        const std::size_t chunk = std::min(data.size(), pieceBytes);
        out.Put(reinterpret_cast<const unsigned char*>(data.data()), chunk);
        data.remove_prefix(chunk);
    }
}

// Feeds the data to zlib in chunks of up to 1 MiB and hands on each filled buffer until the
// deflate stream reports its end. The end must coincide with the end of the data.
void Inflate(std::string_view data, Output& out, std::size_t pieceBytes) {
    InflateStream stream;
    z_stream& z = stream.z;
    // The default pieces on the stack, as they always were; larger ones asked for on the heap.
    unsigned char local[ZipReader::PieceBytes];
    std::unique_ptr<unsigned char[]> large;
    unsigned char* buffer = local;
    if (pieceBytes > sizeof local) {
        large = std::make_unique_for_overwrite<unsigned char[]>(pieceBytes);
        buffer = large.get();
    }
    const uInt bufferBytes = static_cast<uInt>(pieceBytes);
    for (;;) {
        // New input is given when zlib has used up the last chunk, so avail_in is 0 after this
        // step only when the data is exhausted. Chunks also keep the count within zlib's 32-bit
        // field.
        if (z.avail_in == 0 && !data.empty()) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), InputChunk));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            z.avail_in = static_cast<uInt>(chunk);
            data.remove_prefix(chunk);
        }
        const uInt before = z.avail_in;
        z.next_out = buffer;
        z.avail_out = bufferBytes;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        // Z_BUF_ERROR means that this call could make no progress, which is not damage in itself;
        // the test at the end of the loop decides. Other codes, a request for a preset dictionary
        // among them, are refused.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            Broken(out.Entry(), L"an entry's deflate data is damaged");
        const std::size_t produced = bufferBytes - z.avail_out;
        // Output goes out before the end test, since the call that reports the stream's end may
        // also have produced the last bytes.
        out.Put(buffer, produced);
        if (rc == Z_STREAM_END) break;
        // No input taken and nothing made: the stream ended early or cannot go on.
        if (produced == 0 && z.avail_in == before) Broken(out.Entry(), L"an entry's deflate data is truncated");
    }
    if (z.avail_in != 0 || !data.empty()) Broken(out.Entry(), L"an entry has data after its deflate stream");
}

}  // namespace

ZipReader::ZipReader(std::string_view archive) : archive_(archive) {
    const Directory directory = ReadDirectory(archive);
    if (!FitsIn(directory.Offset, directory.Size, directory.Limit))
        Broken(L"the central directory lies outside the archive");
    // Dividing avoids the overflow that multiplying the count could cause. 100 entries need at
    // least 4,600 bytes, so the count passed to reserve below is bounded by the archive's real
    // size.
    if (directory.Entries > directory.Size / CentralHeaderSize)
        Broken(L"the central directory is too small for its entry count");
    // Local headers and entry data must end where the central directory starts; Read uses this
    // limit again.
    dataLimit_ = directory.Offset;
    const std::string_view records = archive.substr(static_cast<std::size_t>(directory.Offset),
                                                    static_cast<std::size_t>(directory.Size));
    Fields f(records, 0);
    entries_.reserve(static_cast<std::size_t>(directory.Entries));
    for (std::uint64_t i = 0; i < directory.Entries; ++i) {
        ZipEntry entry = ReadCentralEntry(f);
        if (!FitsIn(entry.LocalHeaderOffset, LocalHeaderSize, dataLimit_))
            Broken(L"a local header lies outside the archive");
        entries_.push_back(std::move(entry));
    }
    // Leftover bytes mean that the count and the size contradict each other, so the directory is
    // refused.
    if (f.At() != records.size()) Broken(L"the central directory size does not match its records");
}

// Throws before the sink is called if the headers are at fault, but damage in the data itself may
// show up only after some pieces were delivered.
void ZipReader::Read(const ZipEntry& entry, const Sink& sink, std::size_t pieceBytes) const {
    // zlib counts its output in 32 bits; a piece is never empty.
    pieceBytes = std::clamp<std::size_t>(pieceBytes, 1, 1u << 30);
    if (entry.IsEncrypted() || (entry.Flags & StrongEncryptionFlag))
        Broken(entry, L"encrypted entries are not supported");
    if (entry.Method != ZipEntry::Stored && entry.Method != ZipEntry::Deflated)
        Broken(entry, L"an entry uses a compression method other than stored or deflate");
    // The constructor checked this for its own entries; the entry here comes from the caller, so
    // it is checked again.
    if (!FitsIn(entry.LocalHeaderOffset, LocalHeaderSize, dataLimit_))
        Broken(entry, L"a local header lies outside the archive");
    Fields f(archive_, entry.LocalHeaderOffset);
    if (f.U32() != LocalSignature) Broken(entry, L"a local header has a bad signature");
    f.U16();  // version needed
    const std::uint16_t flags = f.U16();
    const std::uint16_t method = f.U16();
    f.U16();  // time
    f.U16();  // date
    const std::uint32_t crc = f.U32();
    const std::uint32_t compressed = f.U32();
    const std::uint32_t size = f.U32();
    const std::uint16_t nameLength = f.U16();
    const std::uint16_t extraLength = f.U16();
    // The raw bytes are compared, so the result does not depend on how either name would be
    // decoded.
    if (f.Bytes(nameLength) != entry.RawName) Broken(entry, L"a local header names another entry");
    // The local extra field may differ in length from the central one, so the start of the data
    // has to come from this header.
    f.Bytes(extraLength);
    if (method != entry.Method || (flags & 0x0001) != 0)
        Broken(entry, L"a local header disagrees with the central directory");
    // With flag bit 3 set, the CRC and sizes follow the data in a descriptor and the local fields
    // need not hold them; the central record's values are used instead.
    if (!(flags & 0x0008) && !entry.HasDataDescriptor()) {
        if (crc != entry.Crc32) Broken(entry, L"a local header disagrees with the central directory");
        // A saturated local size refers to the local ZIP64 extra field, which is not parsed here,
        // so both sizes are then left uncompared.
        if (compressed != 0xFFFFFFFF && size != 0xFFFFFFFF &&
            (compressed != entry.CompressedSize || size != entry.UncompressedSize))
            Broken(entry, L"a local header disagrees with the central directory");
    }
    const std::uint64_t start = f.At();
    if (!FitsIn(start, entry.CompressedSize, dataLimit_)) Broken(entry, L"an entry's data lies outside the archive");
    const std::string_view data =
        archive_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(entry.CompressedSize));

    Output out(entry, sink);
    if (entry.Method == ZipEntry::Stored) {
        if (entry.CompressedSize != entry.UncompressedSize) Broken(entry, L"a stored entry has two different sizes");
        CopyStored(data, out, pieceBytes);
    } else {
        Inflate(data, out, pieceBytes);
    }
    out.Finish();
}

std::string ZipReader::ReadAll(const ZipEntry& entry, std::uint64_t maxBytes) const {
    // The declared size can be tested before any work, because Output refuses data that goes
    // beyond it.
    if (entry.UncompressedSize > maxBytes) Broken(entry, L"an entry is larger than allowed");
    std::string bytes;
    // At most 64 MiB is reserved on the strength of the declared size; larger entries grow the
    // string as data really arrives.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.UncompressedSize, 1u << 26)));
    Read(entry, [&bytes](std::string_view piece) { bytes.append(piece); });
    return bytes;
}

// With an empty sink the entry is still fully decompressed, counted and checksummed, so this costs
// as much processing as reading it.
void ZipReader::Verify(const ZipEntry& entry) const { Read(entry, nullptr); }

std::wstring ZipReader::DecodeCp437(std::string_view bytes) {
    static constexpr char16_t High[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    std::wstring out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and pass as ASCII. Byte
        // 0x82 takes index 2 of the table; lower bytes go through unchanged, control characters
        // included.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(static_cast<wchar_t>(b < 0x80 ? b : High[b - 0x80]));
    }
    return out;
}

}  // namespace Veltrane::Core
