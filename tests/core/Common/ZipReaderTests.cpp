// The ZIP reader against archives made by the test-only writer: the forms
// it must read, and a table of damaged archives it must refuse without
// crashing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Common/ZipReader.h"
#include "support/ZipWriter.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;

namespace {

// Filler in which a misplaced piece shows: the character runs through 23 values and shifts by one
// every 1000 bytes. At i = 1000 it is seed + 11 + 1, so Text(5000, 'k') has a 'w' there. In long
// texts the sum passes the range of a char and the cast wraps it.
std::string Text(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i % 23) + (i / 1000));
    return s;
}

// Every entry read back whole.
std::vector<std::pair<std::wstring, std::string>> ReadBack(const std::string& archive) {
    const ZipReader reader(archive);
    std::vector<std::pair<std::wstring, std::string>> out;
    for (const auto& entry : reader.Entries()) out.emplace_back(entry.Name, reader.ReadAll(entry));
    return out;
}

// Writes v with its lowest byte first, the order ZIP uses for its numbers: 0xFFFFFF00 becomes 00
// FF FF FF. Nothing checks the range, so at + 3 must lie inside the string.
void Set32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Searches from the end and takes the last match, which is right only for archives whose comment
// does not contain the signature. Without a match it gives npos.
std::size_t EndRecord(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

}  // namespace

TEST(ZipReaderTests, ReadsEveryForm) {
    const std::string big = Text(300'000, 'a');
    // The names in expected are the decoded ones. Flag 0x0800 marks a name as UTF-8; without it
    // the bytes are read as code page 437, where 0x80 is U+00C7. The archive comment holds a
    // second end signature, so a reader that simply trusts the last match would go wrong.
    struct Case {
        const char* name;
        std::vector<ZipWriterEntry> entries;
        ZipWriterOptions options;
        std::vector<std::pair<std::wstring, std::string>> expected;
    } cases[] = {
        {"stored and deflated",
         {{.Name = "a.txt", .Data = "hello", .Method = 0}, {.Name = "b.bin", .Data = big}},
         {},
         {{L"a.txt", "hello"}, {L"b.bin", big}}},
        {"empty entry and folder", {{.Name = "dir/", .Data = "", .Method = 0}, {.Name = "e", .Data = ""}}, {},
         {{L"dir/", ""}, {L"e", ""}}},
        {"data descriptor", {{.Name = "d.bin", .Data = big, .Flags = 0x0008}}, {}, {{L"d.bin", big}}},
        {"ZIP64 extra field and end record", {{.Name = "z.bin", .Data = big, .Zip64 = true}}, {.Zip64End = true},
         {{L"z.bin", big}}},
        {"comment after the end record", {{.Name = "c", .Data = "x"}}, {.Comment = std::string("PK\x05\x06 fake", 9)},
         {{L"c", "x"}}},
        {"UTF-8 name", {{.Name = "\xc4\xb0stanbul-\xc5\x9f.exe", .Data = "t", .Flags = 0x0800}}, {},
         {{L"\u0130stanbul-\u015f.exe", "t"}}},
        {"code page 437 name", {{.Name = "\x80\x9a\xe1.exe", .Data = "t"}}, {}, {{L"\u00c7\u00dc\u00df.exe", "t"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadBack(MakeZip(c.entries, c.options)), c.expected);
    }
}

// A read gives its bytes in pieces of the size asked for, 64 KiB by default,
// with every check made over the whole entry.
TEST(ZipReaderTests, PiecesAreAsLargeAsTheReadAsks) {
    // Larger than the largest piece asked for, 262,144 bytes, so every size in the loop has to
    // split the data.
    const std::string big = Text(700'000, 'p');
    const std::string archive = MakeZip({{.Name = "d", .Data = big}, {.Name = "s", .Data = big, .Method = 0}});
    const ZipReader reader(archive);
    for (const ZipEntry& entry : reader.Entries()) {
        // 0 stands for the call without a size, which must behave as if PieceBytes had been
        // passed.
        for (const std::size_t asked :
             {std::size_t{0}, std::size_t{1000}, ZipReader::PieceBytes, std::size_t{256 * 1024}}) {
            const std::size_t limit = asked ? asked : ZipReader::PieceBytes;
            std::string bytes;
            std::size_t largest = 0;
            const auto sink = [&](std::string_view piece) {
                bytes.append(piece);
                largest = std::max(largest, piece.size());
            };
            if (asked)
                reader.Read(entry, sink, asked);
            else
                reader.Read(entry, sink);
            EXPECT_EQ(bytes, big) << WideToUtf8(entry.Name) << " " << asked;
            // The largest piece must equal the limit and not just stay below it, so a reader that
            // hands out smaller pieces fails as well. This holds for the deflated and the stored
            // entry.
            EXPECT_EQ(largest, std::min(limit, big.size())) << WideToUtf8(entry.Name) << " " << asked;
        }
    }
    ZipWriterEntry damaged{.Name = "c", .Data = big, .Crc = 0xDEADBEEF};
    const std::string bad = MakeZip({damaged});
    const ZipReader badReader(bad);
    // A CRC covers the whole entry, so a mismatch is known only after the last byte; a caller may
    // already have received pieces when this is thrown. With no sink the data is still checked.
    EXPECT_THROW(badReader.Read(badReader.Entries()[0], nullptr, 256 * 1024), InvalidDataError);
}

TEST(ZipReaderTests, RefusesDamagedArchives) {
    const std::string data = Text(5000, 'k');
    const ZipWriterEntry good{.Name = "Kestrin.exe", .Data = data};
    const std::string wellFormed = MakeZip({good});
    // Builds a new archive from one altered entry, for damage inside the entry: the records around
    // it are written afresh by the writer.
    auto with = [&](std::function<void(ZipWriterEntry&)> change) {
        ZipWriterEntry e = good;
        change(e);
        return MakeZip({e});
    };
    // Changes bytes of a finished archive, for damage to its records. It works on a copy, so
    // wellFormed stays whole for the check at the end.
    auto patched = [&](std::function<void(std::string&)> change) {
        std::string z = wellFormed;
        change(z);
        return z;
    };
    const std::string deflated = Deflate(data);
    // The patches go by the ZIP layout. The end record is 22 bytes long without a comment and
    // closes with the comment's length, so setting the byte at size - 2 to 5 promises five bytes
    // that are not there. Byte 30 of the archive is the first letter of the local name, which then
    // differs from the central one only in case.
    struct Case {
        const char* name;
        std::string archive;
    } cases[] = {
        {"empty input", ""},
        {"no end record", wellFormed.substr(0, wellFormed.size() - 22)},
        {"truncated central directory", patched([](std::string& z) { z.erase(EndRecord(z) - 10, 10); })},
        {"cut in the middle", wellFormed.substr(0, wellFormed.size() / 2)},
        {"comment length past the end", patched([](std::string& z) { z[z.size() - 2] = 5; })},
        {"central directory offset past the end",
         patched([](std::string& z) { Set32(z, EndRecord(z) + 16, 0xFFFFFF00); })},
        {"central directory size too large", patched([](std::string& z) { Set32(z, EndRecord(z) + 12, 4000); })},
        {"more entries than records",
         patched([](std::string& z) {
             // Both counts are raised to 2 and so agree with each other; only the missing second
             // record can give the damage away.
             z[EndRecord(z) + 8] = 2;
             z[EndRecord(z) + 10] = 2;
         })},
        {"spanned archive", patched([](std::string& z) { z[EndRecord(z) + 4] = 1; })},
        {"local header offset past the data",
         patched([](std::string& z) { Set32(z, z.rfind(std::string("PK\x01\x02", 4)) + 42, 0x7FFFFFFF); })},
        {"local header signature", patched([](std::string& z) { z[0] = 'X'; })},
        {"local name differs", patched([](std::string& z) { z[30] = 'k'; })},
        {"CRC mismatch", with([](ZipWriterEntry& e) { e.Crc = 0x12345678; })},
        {"inflates past its declared size", with([&](ZipWriterEntry& e) { e.DeclaredSize = data.size() - 1; })},
        {"inflates short of its declared size", with([&](ZipWriterEntry& e) { e.DeclaredSize = data.size() + 1; })},
        {"truncated deflate data",
         with([&](ZipWriterEntry& e) { e.StoredBytes = deflated.substr(0, deflated.size() / 2); })},
        {"data after the deflate stream", with([&](ZipWriterEntry& e) { e.StoredBytes = deflated + "junk"; })},
        {"not deflate data", with([&](ZipWriterEntry& e) { e.StoredBytes = std::string(64, '\xff'); })},
        {"stored with two sizes", with([&](ZipWriterEntry& e) {
             // Stored data is kept as it is, so its two sizes must be equal; here 4,999 bytes are
             // kept for an entry of 5,000.
             e.Method = 0;
             e.StoredBytes = data.substr(1);
         })},
        {"encrypted", with([](ZipWriterEntry& e) { e.Flags = 0x0001; })},
        {"another method", with([](ZipWriterEntry& e) { e.Method = 12; })},
        {"ZIP64 values without their extra field",
         patched([](std::string& z) { Set32(z, z.rfind(std::string("PK\x01\x02", 4)) + 20, 0xFFFFFFFF); })},
    };
    for (const auto& c : cases) {
        // Some damage shows when the archive is opened and some only when an entry is read, so the
        // constructor and Verify both stand inside the expectation.
        EXPECT_THROW(
            {
                const ZipReader reader(c.archive);
                for (const auto& entry : reader.Entries()) reader.Verify(entry);
            },
            InvalidDataError)
            << c.name;
    }
    // The unchanged archive has to read well; otherwise the refusals above could all come from a
    // fault in the archive they start from.
    EXPECT_NO_THROW(ReadBack(wellFormed));
}

TEST(ZipReaderTests, EveryDamagedByteIsAnErrorOrAGoodRead) {
    // Not a proof, but a cheap sweep: no single changed byte may crash the
    // reader, loop forever or give anything but the data or InvalidDataError.
    // A read that succeeds gives exactly the two entries that were written.
    const std::string a = Text(700, 'a');
    const std::string zip = MakeZip({{.Name = "a", .Data = a}, {.Name = "b", .Data = "bb", .Method = 0}},
                                    {.Zip64End = true});
    const std::vector<std::pair<std::wstring, std::string>> written = {{L"a", a}, {L"b", "bb"}};
    // Counts the reads that got as far as the comparison; at zero the sweep would have compared
    // nothing.
    int goodReads = 0;
    for (std::size_t at = 0; at < zip.size(); ++at) {
        for (const unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string damaged = zip;
            // Writing the value a byte already has damages nothing and would count as a good read.
            if (damaged[at] == static_cast<char>(value)) continue;
            damaged[at] = static_cast<char>(value);
            std::vector<std::pair<std::wstring, std::string>> read;
            try {
                const ZipReader reader(damaged);
                // The limit of 1 MiB is far above the 700 and 2 bytes written, so it stops only
                // sizes blown up by the damage. No other kind of exception is caught, so one would
                // fail the test.
                for (const auto& entry : reader.Entries()) read.emplace_back(entry.Name, reader.ReadAll(entry, 1 << 20));
            } catch (const InvalidDataError&) {
                continue;
            }
            ++goodReads;
            // Names are compared along with the data, so a changed name must be refused too and
            // not passed on.
            EXPECT_EQ(read, written) << "byte " << at << " set to " << static_cast<int>(value);
        }
    }
    // Bytes the reader does not use (times, versions, the comment length's twin in ZIP64) still read well.
    EXPECT_GT(goodReads, 0);
}

TEST(ZipReaderTests, ReadAllRefusesMoreThanAllowed) {
    const std::string zip = MakeZip({{.Name = "a", .Data = Text(1000, 'a')}});
    const ZipReader reader(zip);
    // The limit is inclusive: 999 refuses an entry of 1000 bytes instead of cutting it short, and
    // 1000 returns it whole.
    EXPECT_THROW(reader.ReadAll(reader.Entries()[0], 999), InvalidDataError);
    EXPECT_EQ(reader.ReadAll(reader.Entries()[0], 1000).size(), 1000u);
}
