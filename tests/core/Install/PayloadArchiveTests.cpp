// The payload archive's open statuses, extraction and per-file digest,
// against archives made by the test-only ZIP writer.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/ViewStream.h"
#include "core/Install/InstallNames.h"
#include "core/Install/PayloadArchive.h"
#include "support/TestSupport.h"
#include "support/ThrownMessage.h"
#include "support/ZipWriter.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

// The name makes each file's bytes differ, so content laid under the wrong name shows. The 200
// trailing characters keep every entry well over the 10 bytes that one test takes off its declared
// size.
std::string ContentOf(std::wstring_view name) { return "MZ stand-in " + WideToUtf8(name) + std::string(200, 'x'); }

// The entries stand in the order of PayloadFiles, so entries[i] and PayloadFiles[i] name the same
// file. The tests that change an entry by index depend on this.
std::vector<ZipWriterEntry> PayloadEntries() {
    std::vector<ZipWriterEntry> entries;
    for (const auto name : InstallNames::PayloadFiles)
        entries.push_back({.Name = WideToUtf8(name), .Data = ContentOf(name)});
    return entries;
}

// A nullopt becomes a source that returns a null stream, which is how these tests express an
// absent resource. The lambda keeps its own copy of the bytes, so the source stays valid after the
// argument is gone, and each call starts a new stream at the first byte.
StreamSource From(const std::optional<std::string>& bytes) {
    return [bytes]() -> std::unique_ptr<std::istream> {
        if (!bytes) return nullptr;
        return std::make_unique<std::istringstream>(*bytes);
    };
}

// The text is 64 hex digits followed by CR LF, 66 characters in all. Tests that need the bare
// digits cut it with substr(0, 64).
std::string DigestOf(const std::string& zip) { return WideToUtf8(Sha256::ToHex(Sha256::Of(zip))) + "\r\n"; }

// The status starts at -1, a value no test expects, so an Open that never wrote its status would
// fail the comparison.
struct Opened {
    std::unique_ptr<PayloadArchive> payload;
    int status = -1;
};

Opened OpenWith(const std::optional<std::string>& zip, const std::optional<std::string>& digest) {
    Opened o;
    o.payload = PayloadArchive::Open(From(zip), From(digest), o.status);
    return o;
}

// The digest is computed from the very bytes passed in, however broken they are. That carries the
// archive past the digest check, so the status tells how the parsing went.
Opened OpenMatching(const std::string& zip) { return OpenWith(zip, DigestOf(zip)); }

}  // namespace

TEST(PayloadArchiveTests, DigestTextForms) {
    const std::string zip = MakeZip(PayloadEntries());
    const std::string upper = DigestOf(zip).substr(0, 64);
    std::string lower = upper;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The bad forms with a wrong character keep the right length, so that the character alone is
    // at fault: 63 digits plus "g" make 64, and 32 digits, a space and 31 digits make 64 too. The
    // 63 and 65 digit cases do the reverse, with hex digits only and a wrong length.
    struct Case {
        const char* name;
        std::optional<std::string> digest;
        int status;
    } cases[] = {
        {"upper case with CR LF", upper + "\r\n", 0},
        {"lower case", lower, 0},
        {"surrounded by white space", " \t\r\n" + upper + "\n \n", 0},
        {"63 digits", upper.substr(0, 63), 1},
        {"65 digits", upper + "0", 1},
        {"a non-hex character", upper.substr(0, 63) + "g", 1},
        {"a non-ASCII byte", upper.substr(0, 63) + "\xc3", 1},
        {"white space inside", upper.substr(0, 32) + " " + upper.substr(32, 31), 1},
        {"empty", "", 1},
        {"no digest resource", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const Opened o = OpenWith(zip, c.digest);
        EXPECT_EQ(o.status, c.status) << c.name;
        // The payload and the status must agree: an object comes back exactly when the status is
        // 0.
        EXPECT_EQ(o.payload != nullptr, c.status == 0) << c.name;
    }
    EXPECT_EQ(OpenWith(std::nullopt, DigestOf(zip)).status, 1) << "no archive resource";
}

TEST(PayloadArchiveTests, ChangedByteGivesThreeAndIsNeverParsed) {
    std::string zip = MakeZip(PayloadEntries());
    const std::string digest = DigestOf(zip);
    // Flipping one bit is sure to change the byte, while the archive keeps its length. The digest
    // was taken before this line and so no longer fits.
    zip[zip.size() / 2] ^= 0x01;
    EXPECT_EQ(OpenWith(zip, digest).status, 3);
    // Bytes that are not a ZIP archive at all still give 3, not 2: the digest is checked first.
    EXPECT_EQ(OpenWith("not a zip", digest).status, 3);
}

TEST(PayloadArchiveTests, BrokenArchivesWithAMatchingDigestGiveTwo) {
    // Each call starts from a new, intact list and changes one entry, so a case carries a single
    // defect and cannot affect the next.
    auto withEntry = [](std::size_t index, std::function<void(ZipWriterEntry&)> change) {
        auto entries = PayloadEntries();
        change(entries[index]);
        return MakeZip(entries);
    };
    auto without = [](std::size_t index) {
        auto entries = PayloadEntries();
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
        return MakeZip(entries);
    };
    const std::string intact = MakeZip(PayloadEntries());
    // This is the signature of the ZIP end record, searched from the back because the record
    // closes the archive. The central directory lies directly before it, so the truncated case
    // drops the directory's last 10 bytes while the end record still states the old size.
    const std::size_t end = intact.rfind(std::string("PK\x05\x06", 4));
    struct Case {
        const char* name;
        std::string zip;
    } cases[] = {
        {"a payload file missing", without(3)},
        {"a payload file under a sub-folder", withEntry(1, [](ZipWriterEntry& e) { e.Name = "bin/" + e.Name; })},
        {"a payload file of length 0", withEntry(5, [](ZipWriterEntry& e) { e.Data.clear(); })},
        {"a truncated central directory", intact.substr(0, end - 10) + intact.substr(end)},
        {"not a ZIP archive", "MZ just bytes"},
        {"empty archive", ""},
    };
    for (const auto& c : cases) {
        const Opened o = OpenMatching(c.zip);
        EXPECT_EQ(o.status, 2) << c.name;
        EXPECT_EQ(o.payload, nullptr) << c.name;
    }
}

// The open reads the directory only; an entry's bytes are checked as they
// are inflated, so damage shows when the payload is laid or hashed.
TEST(PayloadArchiveTests, DamagedEntryBytesOpenButFailTheirExtraction) {
    struct Case {
        const char* name;
        std::size_t index;
        std::function<void(ZipWriterEntry&)> change;
    } cases[] = {
        {"an entry that inflates past its declared size", 6,
         [](ZipWriterEntry& e) { e.DeclaredSize = e.Data.size() - 10; }},
        {"an entry that inflates short of its declared size", 3,
         [](ZipWriterEntry& e) { e.DeclaredSize = e.Data.size() + 10; }},
        {"an entry that fails its CRC", 0, [](ZipWriterEntry& e) { e.Crc = 0xDEADBEEF; }},
        {"an encrypted payload file", 2, [](ZipWriterEntry& e) { e.Flags = 0x0001; }},
        {"damaged deflate data", 5, [](ZipWriterEntry& e) { e.StoredBytes = std::string(40, '\xff'); }},
    };
    for (const auto& c : cases) {
        auto entries = PayloadEntries();
        c.change(entries[c.index]);
        const Opened o = OpenMatching(MakeZip(entries));
        ASSERT_EQ(o.status, 0) << c.name;
        const std::wstring damaged(InstallNames::PayloadFiles[c.index]);
        TestFolder folder(L"damaged");
        // The error names the damaged entry.
        const std::wstring message = ThrownMessage<InvalidDataError>([&] { o.payload->ExtractTo(folder.Path()); });
        EXPECT_TRUE(message.starts_with(L"ZIP archive: ") && message.ends_with(L": " + damaged))
            << c.name << ": " << WideToUtf8(message);
        // The other files are complete; the damaged one is not left half-written.
        for (const auto name : InstallNames::PayloadFiles) {
            const std::wstring path = folder / std::wstring(name);
            if (name == damaged) {
                EXPECT_FALSE(Files::FileExists(path)) << c.name;
            } else {
                EXPECT_EQ(ReadFileBytes(path), ContentOf(name)) << c.name << ": " << WideToUtf8(name);
            }
        }
        EXPECT_THROW(o.payload->Sha256Of(damaged), InvalidDataError) << c.name;
    }
}

// A flush the disk refuses fails the extraction with the file named, as a
// full disk would, and that file is removed: a program that may not be on
// the disk is never laid. The others are complete; when several fail, the
// first in the payload list's order is the error.
TEST(PayloadArchiveTests, AFailedFlushNamesItsFileAndRemovesIt) {
    const std::string zip = MakeZip(PayloadEntries());
    struct Case {
        const char* name;
        std::vector<std::wstring> failing;
        std::wstring named;
    } cases[] = {
        {"one file", {L"KestrinMedia.exe"}, L"KestrinMedia.exe"},
        {"two files", {L"KestrinRestore.exe", L"KestrinTools.exe"}, L"KestrinTools.exe"},
        {"every file", {InstallNames::PayloadFiles.begin(), InstallNames::PayloadFiles.end()}, L"Kestrin.exe"},
    };
    for (const Case& c : cases) {
        PayloadArchive::FileCalls calls = PayloadArchive::FileCalls::Native();
        calls.Flush = [failing = c.failing, flush = calls.Flush](void* file, const std::wstring& path) {
            for (const std::wstring& name : failing)
                if (path.ends_with(L"\\" + name)) {
                    ::SetLastError(ERROR_DISK_FULL);
                    return false;
                }
            return flush(file, path);
        };
        int status = -1;
        const auto payload = PayloadArchive::Open(From(zip), From(DigestOf(zip)), status, calls);
        ASSERT_EQ(status, 0) << c.name;
        TestFolder folder(L"flush");
        EXPECT_EQ(ThrownMessage<IoError>([&] { payload->ExtractTo(folder.Path()); }),
                  L"flush " + (folder / c.named) + L": " + PlatformMessage(ERROR_DISK_FULL))
            << c.name;
        for (const auto name : InstallNames::PayloadFiles) {
            const std::wstring path = folder / std::wstring(name);
            if (std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end()) {
                EXPECT_FALSE(Files::FileExists(path)) << c.name << ": " << WideToUtf8(name);
            } else {
                EXPECT_EQ(ReadFileBytes(path), ContentOf(name)) << c.name << ": " << WideToUtf8(name);
            }
        }
    }
}

TEST(PayloadArchiveTests, ExtraEntriesAndLetterCase) {
    auto entries = PayloadEntries();
    // Only the name changes; the data is still the content made for the list's own spelling. This
    // has to come before the insert below, which moves every index up by one.
    entries[4].Name = "KESTRINtools.EXE";
    entries.insert(entries.begin(), {.Name = "readme.txt", .Data = std::string(5000, 'r')});
    // This shares its last name part with a payload file but sits in a folder. Were it taken for
    // Kestrin.exe, the byte total and the content check would both show "other".
    entries.push_back({.Name = "sub/Kestrin.exe", .Data = "other"});
    const Opened o = OpenMatching(MakeZip(entries));
    ASSERT_EQ(o.status, 0);
    // The total covers payload files only, so the 5000 bytes of readme.txt must not be in it.
    std::int64_t expected = 0;
    for (const auto name : InstallNames::PayloadFiles) expected += static_cast<std::int64_t>(ContentOf(name).size());
    EXPECT_EQ(o.payload->PayloadBytes(), expected);

    TestFolder folder(L"payload");
    // None of these three levels exists yet, so ExtractTo has to create the whole path.
    const std::wstring staging = folder / L"a\\b\\.staging";
    o.payload->ExtractTo(staging);
    const std::vector<std::wstring> expectedNames(InstallNames::PayloadFiles.begin(), InstallNames::PayloadFiles.end());
    auto sortedExpected = expectedNames;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(FolderEntries(staging), sortedExpected) << "written under the list's spelling, nothing else";
    for (const auto name : InstallNames::PayloadFiles) {
        const std::wstring path = staging + L"\\" + std::wstring(name);
        EXPECT_EQ(ReadFileBytes(path), ContentOf(name)) << WideToUtf8(name);
        // Flushed and closed before the extraction returned: nothing holds it open.
        UniqueFileHandle alone(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // Share mode 0 asks for sole access, so CreateFileW would fail on any handle still open to
        // the file.
        EXPECT_TRUE(alone) << WideToUtf8(name);
    }
}

TEST(PayloadArchiveTests, ExtractNeverOverwrites) {
    const Opened o = OpenMatching(MakeZip(PayloadEntries()));
    ASSERT_EQ(o.status, 0);
    TestFolder folder(L"payload");
    // The existing file has a payload name, so the extraction meets it partway and must fail
    // without touching its bytes.
    WriteFileBytes(folder / L"KestrinMedia.exe", "keep me");
    EXPECT_THROW(o.payload->ExtractTo(folder.Path()), IoError);
    EXPECT_EQ(ReadFileBytes(folder / L"KestrinMedia.exe"), "keep me");
}

TEST(PayloadArchiveTests, Sha256OfHashesInMemoryWithTheAnswerOfAnExtraction) {
    const Opened o = OpenMatching(MakeZip(PayloadEntries()));
    ASSERT_EQ(o.status, 0);
    TestFolder temp(L"hash");
    // The temporary folder is this test's own, so parallel tests cannot disturb the count.
    ScopedEnvironment tmp(L"TMP", temp.Path());
    ScopedEnvironment tempVar(L"TEMP", temp.Path());
    // If the redirection had not taken effect, the checks for an empty folder below would watch a
    // folder nobody uses and pass for nothing.
    ASSERT_TRUE(Strings::EqualsIgnoreCase(Files::TempDirectory(), temp.Path()));

    for (const auto name : InstallNames::PayloadFiles) {
        const std::wstring expected = Sha256::ToHex(Sha256::Of(ContentOf(name)));
        EXPECT_EQ(o.payload->Sha256Of(name), expected) << WideToUtf8(name);
        // The road through a temporary folder gives the same answer and leaves nothing behind.
        EXPECT_EQ(o.payload->IPayload::Sha256Of(name), expected) << WideToUtf8(name);
    }
    // Names are matched without regard to letter case, as they are for the archive's entries.
    EXPECT_EQ(o.payload->Sha256Of(L"kestrinindex.EXE"), Sha256::ToHex(Sha256::Of(ContentOf(L"KestrinIndex.exe"))));
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{});

    EXPECT_THROW(o.payload->Sha256Of(L"NotInThePayload.exe"), IoError);
    // The qualified call bypasses the override and runs the base class's own version. An unknown
    // name gives IoError on both roads, unlike damaged data, which gives InvalidDataError.
    EXPECT_THROW(o.payload->IPayload::Sha256Of(L"NotInThePayload.exe"), IoError);
    EXPECT_EQ(FolderEntries(temp.Path()), std::vector<std::wstring>{});
}

TEST(PayloadArchiveTests, ExtraEntriesAreNotPayloadFilesToHash) {
    auto entries = PayloadEntries();
    entries.push_back({.Name = "readme.txt", .Data = "not a program"});
    const Opened o = OpenMatching(MakeZip(entries));
    ASSERT_EQ(o.status, 0);
    // The entry is present and intact, yet it is refused like an unknown name, because the payload
    // list decides what may be hashed.
    EXPECT_THROW(o.payload->Sha256Of(L"readme.txt"), IoError);
}

// Bytes that stay in place are read where they lie; a stream of any other kind is read into memory.
TEST(PayloadArchiveTests, AViewSourceIsReadInPlaceAndAnyOtherStreamIsCopied) {
    auto entries = PayloadEntries();
    entries[0].Method = 0;  // stored, so Kestrin.exe's bytes stand in the archive as they are
    std::string zip = MakeZip(entries);
    const std::string digest = DigestOf(zip);
    // The first source below views the memory of zip, so zip must stay alive and keep its buffer
    // while inPlace is used. From(zip) holds a copy and is independent of it.
    int inPlaceStatus = -1, copiedStatus = -1;
    const auto inPlace =
        PayloadArchive::Open([&] { return std::make_unique<ViewStream>(zip); }, From(digest), inPlaceStatus);
    const auto copied = PayloadArchive::Open(From(zip), From(digest), copiedStatus);
    ASSERT_EQ(inPlaceStatus, 0);
    ASSERT_EQ(copiedStatus, 0);

    // One byte of Kestrin.exe changes where the archive lies, after both were opened.
    const std::size_t at = zip.find(ContentOf(L"Kestrin.exe"));
    ASSERT_NE(at, std::string::npos);
    zip[at + 5] ^= 0x20;
    TestFolder folder(L"inplace");
    EXPECT_THROW(inPlace->ExtractTo(folder / L"a"), InvalidDataError) << "the view was read, not a copy";
    copied->ExtractTo(folder / L"b");
    EXPECT_EQ(ReadFileBytes(folder / L"b\\Kestrin.exe"), ContentOf(L"Kestrin.exe"));
}

TEST(PayloadArchiveTests, MissingSourceFunctionsAreArgumentErrors) {
    int status = -1;
    EXPECT_THROW(PayloadArchive::Open(StreamSource(), From("x"), status), ArgumentNullError);
    EXPECT_THROW(PayloadArchive::Open(From("x"), StreamSource(), status), ArgumentNullError);
    EXPECT_THROW(PayloadArchive::Open(From("x"), From("x"), status, PayloadArchive::FileCalls{}), ArgumentNullError);
}
