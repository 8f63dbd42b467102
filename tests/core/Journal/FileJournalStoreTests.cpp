/*
 * Each test puts exact bytes into a journal file in its own test folder, runs a load, append or
 * rewrite on it, and compares the bytes on disk afterwards. E makes an entry and L turns it into
 * its stored line, so an expected file is a plain sum of L calls and raw text. A rewrite takes the
 * list to keep and the Ids its caller knows; the second argument separates an entry the caller
 * removed from one it never saw. The later tests bring in other processes that append to the file
 * or hold it open while the store works.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Utf.h"
#include "core/Journal/FileJournalStore.h"
#include "core/Journal/JournalJsonContext.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using namespace Veltrane::Tests;
using LineKind = FileJournalStore::LineKind;

namespace {

// A fixed time at offset +03:00 (180 minutes) makes an entry serialize to the same bytes on every
// run, which the byte comparisons rely on.
const DateTimeOffset At = DateTimeOffset::FromCivil({2025, 3, 7, 10, 0, 0, 0}, 180);

// Entries whose lines are easy to read in a failure message: the Id ends in
// the given digit, the Item names the entry.
JournalEntry E(const wchar_t* item, int digit, const wchar_t* variant = nullptr) {
    // The digit has to be 0 to 9: the text is then 36 characters and its terminator, which fits
    // the 40. With 12 it would have 37 characters, which is no GUID, and the parse result below is
    // dereferenced without a check.
    wchar_t id[40];
    std::swprintf(id, 40, L"00000000-0000-0000-0000-00000000000%d", digit);
    // The Id depends on the digit alone. E(L"a", 1) and E(L"a", 1, L"a-changed") therefore share
    // an Id and differ in Item, which is how the tests make a newer version of an entry.
    return CleanupDone{.Item = variant ? std::wstring(variant) : std::wstring(item),
                       .Files = digit,
                       .Id = *Guid::ParseHyphenated(id),
                       .At = At};
}

// Serialize returns the line without an end, so the line feed added here is part of what the tests
// expect from the store.
std::string L(const JournalEntry& entry) { return JournalJsonContext::Serialize(entry) + "\n"; }

// A valid object with nested values and a kind the reader does not know. It has no line feed of
// its own: tests add one where the line is to be complete, and leave it off to make a cut line.
const std::string Unknown = R"({"$kind":"futureKind","Id":"00000000-0000-0000-0000-000000000009","X":[1,{"y":2}]})";

// Works for lists of CleanupDone only, because the result of As is dereferenced without a check.
// An entry with no Item shows as "?".
std::vector<std::wstring> Items(const std::vector<JournalEntry>& entries) {
    std::vector<std::wstring> items;
    for (const auto& e : entries) items.push_back(e.As<CleanupDone>()->Item.value_or(L"?"));
    return items;
}

// Returns after the other process has ended, so its lines are in the file when the caller goes on.
// For count 2 and tag "other" the Items are other-0 and other-1.
ProcessResult AppendFromAnotherProcess(const std::wstring& journal, int count, const std::wstring& tag) {
    return RunProcess(BinFile(L"JournalAppender.exe"), {journal, std::to_wstring(count), tag});
}

}  // namespace

TEST(FileJournalStoreTests, WithoutAFileLoadIsEmptyAndWritesCreateIt) {
    TestFolder dir(L"journal");
    // Neither data nor sub exists yet. Load has to take that as an empty journal, and Append has
    // to create both folders before it can create the file.
    FileJournalStore store(dir / L"data\\sub\\journal.jsonl");
    EXPECT_TRUE(store.Load().empty());
    EXPECT_FALSE(store.NeedsLeadingNewline());

    const auto a = E(L"a", 1);
    store.Append(a);
    EXPECT_EQ(ReadFileBytes(store.Path()), L(a)) << "no byte-order mark, no carriage return";
    EXPECT_EQ(store.Load(), std::vector<JournalEntry>{a});

    FileJournalStore fresh(dir / L"other\\journal.jsonl");
    // Nothing to keep and nothing known still makes a file of zero bytes, in a folder that has to
    // be created as well.
    fresh.Rewrite({}, {});
    EXPECT_TRUE(Files::FileExists(fresh.Path()));
    EXPECT_EQ(ReadFileBytes(fresh.Path()), "");
}

TEST(FileJournalStoreTests, ATornLastLineIsClosedOffAndDroppedByTheNextRewrite) {
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    const auto a = E(L"a", 1), b = E(L"b", 2);
    // Breaks off inside the Item text and has no line feed, like a write that stopped halfway.
    const std::string torn = R"({"$kind":"cleanupDone","Item":"cut)";
    WriteFileBytes(store.Path(), L(a) + torn);
    EXPECT_TRUE(store.NeedsLeadingNewline());

    store.Append(b);
    // The append puts a line feed in front of its own line. Without it b would run on from the
    // torn text, and both would be one unreadable line.
    EXPECT_EQ(ReadFileBytes(store.Path()), L(a) + torn + "\n" + L(b));
    const auto lines = store.ReadLines();
    // The torn text counts as a line of its own between a and b. It is reported as Dropped, and
    // Load leaves it out.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].Kind, LineKind::Dropped);
    EXPECT_EQ(store.Load(), (std::vector<JournalEntry>{a, b}));

    const auto loaded = store.Load();
    store.Rewrite(loaded, IdsOf(loaded));
    EXPECT_EQ(ReadFileBytes(store.Path()), L(a) + L(b));
}

TEST(FileJournalStoreTests, ATornLineThatIsACompleteEntryStaysAnEntry) {
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    const auto a = E(L"a", 1), b = E(L"b", 2);
    // The bytes are a whole entry that lacks only its line feed. Load accepts it, and the line
    // feed the append writes first completes it, so the file ends up the same as after two normal
    // appends.
    WriteFileBytes(store.Path(), JournalJsonContext::Serialize(a));
    EXPECT_EQ(store.Load(), std::vector<JournalEntry>{a});
    store.Append(b);
    EXPECT_EQ(ReadFileBytes(store.Path()), L(a) + L(b));
}

TEST(FileJournalStoreTests, CarriageReturnLineEndsReadTheSameAndARewriteWritesLineFeeds) {
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    const auto a = E(L"a", 1), b = E(L"b", 2), c = E(L"c", 3);
    // The second line ends in two carriage returns before its line feed, and it still has to read
    // as b.
    const std::string crlf = JournalJsonContext::Serialize(a) + "\r\n" + JournalJsonContext::Serialize(b) + "\r\r\n";
    WriteFileBytes(store.Path(), crlf);
    EXPECT_FALSE(store.NeedsLeadingNewline());
    store.Append(c);
    // An append leaves the bytes before it alone, so the file has mixed line ends until the
    // rewrite below writes every entry with a plain line feed.
    EXPECT_EQ(ReadFileBytes(store.Path()), crlf + L(c));
    const auto loaded = store.Load();
    EXPECT_EQ(loaded, (std::vector<JournalEntry>{a, b, c}));
    store.Rewrite(loaded, IdsOf(loaded));
    EXPECT_EQ(ReadFileBytes(store.Path()), L(a) + L(b) + L(c));
}

// A line that is one JSON object but cannot be read as an entry may belong to a newer program, so
// a rewrite copies it unchanged. A line that is no single JSON object is dropped. The rows set one
// example after another against this rule.
TEST(FileJournalStoreTests, EveryLineIsSortedAndARewriteKeepsExactlyWhatItCannotRead) {
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    const auto a = E(L"a", 1), b = E(L"b", 2);
    struct Row {
        const char* name;
        std::string bytes;  // the line as stored, without its line feed
        LineKind kind;
        std::string kept;  // what a rewrite writes for it ("" = nothing)
    };
    const std::string kindSecond = R"({"Id":"00000000-0000-0000-0000-000000000007","$kind":"cleanupDone"})";
    // The kind is known, but Files holds a text. The line cannot become an entry, yet it is an
    // object, so it is kept and not lost.
    const std::string wrongType = R"({"$kind":"cleanupDone","Files":"many"})";
    // A mark counts as the file's encoding only at the very start of the file. This row comes
    // later, so the three bytes belong to the line and are written back with it.
    const std::string bomObject = "\xEF\xBB\xBF" + Unknown;
    // C3 opens a two-byte sequence and 28 cannot continue it. The bytes stand in an ordinary
    // literal between two raw ones, because a raw literal does not turn \x into a byte.
    const std::string badUtf8Unknown = R"({"$kind":"futureKind","Name":")"
                                       "\xC3\x28"
                                       R"("})";
    const std::string loneSurrogate = R"({"$kind":"futureKind","Name":"\ud800"})";
    const std::string hugeNumber = R"({"$kind":"futureKind","Size":1e999})";
    // Here the kind is known, so the line is read and not copied. FF becomes U+FFFD, and the
    // rewrite writes the entry anew with that character and with the members this line leaves out.
    const std::string badUtf8Entry = R"({"$kind":"cleanupDone","Item":"x)"
                                     "\xFF"
                                     R"(y","Id":"00000000-0000-0000-0000-000000000005"})";
    // A hundred nested arrays, more than an entry may hold. The depth must not make the store take
    // the line for something other than an object.
    const std::string deep = "{\"$kind\":\"futureKind\",\"X\":" + std::string(100, '[') + std::string(100, ']') + "}";
    const Row rows[] = {
        {"entry", JournalJsonContext::Serialize(a), LineKind::Entry, L(a)},
        {"unknown kind", Unknown, LineKind::Unrecognized, Unknown + "\n"},
        {"null", "null", LineKind::Dropped, ""},
        {"array", "[1]", LineKind::Dropped, ""},
        {"number", "5", LineKind::Dropped, ""},
        {"plain text", "not json at all", LineKind::Dropped, ""},
        {"broken object", R"({"$kind":)", LineKind::Dropped, ""},
        {"kind not first", kindSecond, LineKind::Unrecognized, kindSecond + "\n"},
        {"member of the wrong type", wrongType, LineKind::Unrecognized, wrongType + "\n"},
        {"byte-order mark inside the file", bomObject, LineKind::Unrecognized, bomObject + "\n"},
        // A newer program's line is kept byte for byte, also bytes that are not UTF-8.
        {"invalid UTF-8 in an unknown kind", badUtf8Unknown, LineKind::Unrecognized, badUtf8Unknown + "\n"},
        // A NUL is a character of the line: neither line is one JSON object.
        {"two objects around a NUL", Unknown + std::string(1, '\0') + Unknown, LineKind::Dropped, ""},
        {"an entry followed by a NUL", JournalJsonContext::Serialize(E(L"nul", 3)) + std::string(1, '\0') + "junk",
         LineKind::Dropped, ""},
        {"lone surrogate escape", loneSurrogate, LineKind::Unrecognized, loneSurrogate + "\n"},
        {"number beyond a double", hugeNumber, LineKind::Unrecognized, hugeNumber + "\n"},
        {"deeply nested unknown kind", deep, LineKind::Unrecognized, deep + "\n"},
        {"invalid UTF-8 in an entry", badUtf8Entry, LineKind::Entry,
         L(CleanupDone{.Item = L"x\uFFFDy", .Id = *Guid::ParseHyphenated(L"00000000-0000-0000-0000-000000000005")})},
        {"blank", " \t ", LineKind::Dropped, ""},
        {"entry", JournalJsonContext::Serialize(b), LineKind::Entry, L(b)},
    };
    std::string file, expected;
    std::vector<const Row*> sorted;
    for (const auto& row : rows) {
        file += row.bytes + "\n";
        expected += row.kept;
        // A blank line stands in the file but does not come back from ReadLines, so it is left out
        // here to keep the indexes of both lists in step.
        if (std::string(row.name) != "blank") sorted.push_back(&row);
    }
    // An unterminated last line: a complete object, but cut off for all the reader knows.
    file += Unknown;
    WriteFileBytes(store.Path(), file);

    const auto lines = store.ReadLines();
    // The one extra line is the unterminated object at the end. The same text was kept further up,
    // where a line feed closed it; here it is Dropped, since only an entry is accepted without its
    // line feed.
    ASSERT_EQ(lines.size(), sorted.size() + 1);
    for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(lines[i].Kind, sorted[i]->kind) << sorted[i]->name;
    EXPECT_EQ(lines.back().Kind, LineKind::Dropped) << "unterminated unknown kind";
    EXPECT_EQ(lines.back().Raw, Utf8ToWide(Unknown));

    const auto loaded = store.Load();
    // The two plain entries and the one whose bad byte was replaced. The rewrite gets these three
    // and has to find the kept lines in the file by itself.
    ASSERT_EQ(loaded.size(), 3u);
    store.Rewrite(loaded, IdsOf(loaded));
    EXPECT_EQ(ReadFileBytes(store.Path()), expected);
    // And the next rewrite changes nothing more.
    store.Rewrite(store.Load(), IdsOf(store.Load()));
    EXPECT_EQ(ReadFileBytes(store.Path()), expected);
}

TEST(FileJournalStoreTests, AByteOrderMarkNamesTheEncodingAndARewriteWritesUtf8WithoutOne) {
    TestFolder dir(L"journal");
    const auto a = E(L"\u015Fule", 1), b = E(L"b", 2);
    const std::string text = L(a) + L(b);
    std::string utf16 = "\xFF\xFE";
    // Writes each unit with its low byte first, as the FF FE mark says. The first Item starts with
    // a letter outside ASCII, but Serialize writes it as an escape, so the high bytes are all
    // zero.
    for (wchar_t c : Utf8ToWide(text)) utf16 += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {{"UTF-8 mark", "\xEF\xBB\xBF" + text}, {"UTF-16 LE mark", utf16}, {"no mark", text}};
    for (const auto& f : files) {
        FileJournalStore store(dir / Utf8ToWide(f.name));
        WriteFileBytes(store.Path(), f.bytes);
        const auto loaded = store.Load();
        EXPECT_EQ(loaded, (std::vector<JournalEntry>{a, b})) << f.name;
        store.Rewrite(loaded, IdsOf(loaded));
        // All three files end as the same bytes: the mark is gone and UTF-16 has become UTF-8.
        EXPECT_EQ(ReadFileBytes(store.Path()), text) << f.name;
    }
}

// The reads take the file in blocks of 64 KiB: a line across a block's end,
// a CR LF cut between two blocks, a line feed that is a block's last byte, a
// line longer than two blocks and an unterminated last line all read as the
// same lines a whole read gives.
TEST(FileJournalStoreTests, LinesAcrossTheReadsBlocksReadAsTheyStand) {
    // Has to equal the block size the reads use. With another value the test would still pass, but
    // its lines would no longer meet the ends of the blocks.
    constexpr std::size_t Block = 64 * 1024;
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    // The mark takes three bytes of the first block and is part of no line. Because it is in file,
    // the offsets computed from file.size() count it.
    std::string file = "\xEF\xBB\xBF";
    struct Expected {
        std::string raw;
        LineKind kind;
    };
    std::vector<Expected> lines;
    std::vector<JournalEntry> entries;
    // Keeps the line without its ending for the comparison, while the file gets both. A carriage
    // return or line feed that shows up in a line read back is therefore a mismatch.
    const auto add = [&](const std::string& raw, LineKind kind, const std::string& ending) {
        file += raw + ending;
        lines.push_back({raw, kind});
    };
    // A line of a kind no program knows that brings the file to `offset`.
    const auto padTo = [&](std::size_t offset) {
        const std::string head = R"({"$kind":"futurePad","P":")", tail = "\"}";
        // The sizes are unsigned, so an offset too close would wrap to a huge padding. For the
        // first call the file has 3 bytes and the offset is 65496: with 26 bytes of head, 2 of
        // tail and the line feed, 65464 letters of padding remain.
        ASSERT_GE(offset, file.size() + head.size() + tail.size() + 1);
        add(head + std::string(offset - file.size() - head.size() - tail.size() - 1, 'p') + tail,
            LineKind::Unrecognized, "\n");
    };
    const auto entry = [&](int digit, const std::string& ending) {
        entries.push_back(E(L"e", digit));
        add(JournalJsonContext::Serialize(entries.back()), LineKind::Entry, ending);
    };
    // The entry after this starts 40 bytes before the block's end and is longer than that, so its
    // first part comes with one read and the rest with the next.
    padTo(Block - 40);
    entry(1, "\n");  // across the first block's end
    padTo(2 * Block - 1 - JournalJsonContext::Serialize(E(L"e", 2)).size());
    entry(2, "\r\n");  // its CR ends the second block, its LF starts the third
    padTo(3 * Block - JournalJsonContext::Serialize(E(L"e", 3)).size() - 1);
    entry(3, "\n");  // its LF is the third block's last byte
    // Starts exactly at the fourth block and has over 131172 bytes, so the line has to be put
    // together from three blocks.
    add(R"({"$kind":"futureLong","L":")" + std::string(2 * Block + 100, 'l') + "\"}", LineKind::Unrecognized, "\n");
    entry(4, "");  // unterminated, but a whole entry
    // These checks are about the test's own layout. If the padding were off by one, they would
    // fail here, and not as a puzzling success below.
    ASSERT_EQ(file[2 * Block - 1], '\r');
    ASSERT_EQ(file[2 * Block], '\n');
    ASSERT_EQ(file[3 * Block - 1], '\n');
    WriteFileBytes(store.Path(), file);

    const auto read = store.ReadLines();
    ASSERT_EQ(read.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(read[i].Raw, Utf8ToWide(lines[i].raw)) << "line " << i;
        // Bytes has to be the stored line exactly, without mark or line end; Raw above is the same
        // line as wide text.
        EXPECT_EQ(read[i].Bytes, lines[i].raw) << "line " << i;
        EXPECT_EQ(read[i].Kind, lines[i].kind) << "line " << i;
    }
    EXPECT_EQ(store.Load(), entries);
}

TEST(FileJournalStoreTests, AnAppendNeverWritesIntoAFileReadInAnotherEncoding) {
    TestFolder dir(L"journal");
    const auto a = E(L"a", 1), n = E(L"n", 2);
    const std::string text = L(a);
    // Puts each character into width bytes with its value at the low or the high end: "{" is 7B 00
    // in UTF-16 LE and 00 00 00 7B in UTF-32 BE. The cast keeps one byte, which is enough because
    // the serialized text is ASCII.
    const auto widened = [&](bool bigEndian, int width) {
        std::string out;
        for (const wchar_t c : Utf8ToWide(text)) {
            std::string unit(width, '\0');
            unit[bigEndian ? width - 1 : 0] = static_cast<char>(c);
            out += unit;
        }
        return out;
    };
    // The UTF-32 marks contain zero bytes, so they need an explicit length of 4. The UTF-32 LE
    // mark also begins with FF FE, the whole UTF-16 LE mark, so the longer one has to be tried
    // first.
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"UTF-16 LE", "\xFF\xFE" + widened(false, 2)},
        {"UTF-16 BE", "\xFE\xFF" + widened(true, 2)},
        {"UTF-32 LE", std::string("\xFF\xFE\0\0", 4) + widened(false, 4)},
        {"UTF-32 BE", std::string("\0\0\xFE\xFF", 4) + widened(true, 4)},
    };
    for (const auto& f : files) {
        FileJournalStore store(dir / Utf8ToWide(f.name));
        WriteFileBytes(store.Path(), f.bytes);
        EXPECT_EQ(store.Load(), (std::vector<JournalEntry>{a})) << f.name;
        // UTF-8 bytes after such text would make a file that no single encoding can read. The
        // append has to fail with an error that names the file, and the bytes must stay as they
        // were.
        try {
            store.Append(n);
            ADD_FAILURE() << f.name << ": appended";
        } catch (const IoError& e) {
            EXPECT_NE(e.Message().find(store.Path()), std::wstring::npos) << f.name << ": " << WideToUtf8(e.Message());
        }
        EXPECT_EQ(ReadFileBytes(store.Path()), f.bytes) << f.name;
    }
    // A UTF-8 mark reads as UTF-8: the append goes on after it.
    FileJournalStore marked(dir / L"UTF-8");
    WriteFileBytes(marked.Path(), "\xEF\xBB\xBF" + text);
    marked.Append(n);
    EXPECT_EQ(marked.Load(), (std::vector<JournalEntry>{a, n}));
}

TEST(FileJournalStoreTests, ARewriteKeepsThePlacesOfTheLinesThatStay) {
    const auto a = E(L"a", 1), b = E(L"b", 2), c = E(L"c", 3), n = E(L"n", 4);
    // Same Id as a with another Item, so a rewrite has to treat it as the new content of a's line.
    const auto a2 = E(L"a", 1, L"a-changed");
    // Entries already in the file keep the file's order, whatever the list's order. With a, b, c
    // in the file and a, n, c in the list, b is known but not listed and goes; n is new and goes
    // before c, the next listed entry the file has.
    struct Case {
        const char* name;
        std::string file;
        std::vector<JournalEntry> list;
        std::string expected;
    } cases[] = {
        {"unknown line between entries stays", L(a) + Unknown + "\n" + L(b), {a, b}, L(a) + Unknown + "\n" + L(b)},
        {"a new entry goes in front of the next listed file entry",
         L(a) + Unknown + "\n" + L(b),
         {a, c, b},
         L(a) + Unknown + "\n" + L(c) + L(b)},
        {"entries in the file keep their places", L(a) + L(b), {b, a}, L(a) + L(b)},
        {"one line per Id, with the list's last entry", L(a) + L(a), {a2}, L(a2)},
        {"the list's last entry of an Id wins", L(a) + L(b), {a, b, a2}, L(a2) + L(b)},
        {"a new entry with nothing after it goes last", L(a) + L(b), {a, b, n}, L(a) + L(b) + L(n)},
        {"a removed entry goes, an unknown line stays", L(a) + Unknown + "\n" + L(b), {b}, Unknown + "\n" + L(b)},
        {"a new entry takes the place of the one it replaced", L(a) + L(b) + L(c), {a, n, c}, L(a) + L(n) + L(c)},
        {"an empty list leaves only unknown lines", L(a) + Unknown + "\n", {}, Unknown + "\n"},
    };
    TestFolder dir(L"journal");
    int i = 0;
    for (const auto& c : cases) {
        FileJournalStore store(dir / (L"j" + std::to_wstring(i++) + L".jsonl"));
        WriteFileBytes(store.Path(), c.file);
        // The Ids come from a load just before the rewrite, so every entry in the file is known to
        // the caller, and one missing from the list counts as removed.
        store.Rewrite(c.list, IdsOf(store.Load()));
        EXPECT_EQ(ReadFileBytes(store.Path()), c.expected) << c.name;
    }
}

TEST(FileJournalStoreTests, ARewriteKeepsAnEntryAnotherProcessAppendedAfterTheLoad) {
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    const auto a = E(L"a", 1), b = E(L"b", 2);
    WriteFileBytes(store.Path(), L(a) + L(b) + Unknown + "\n");
    const auto loaded = store.Load();

    ASSERT_EQ(AppendFromAnotherProcess(store.Path(), 2, L"other").ExitCode, 0u);
    // What the other process wrote is everything behind the bytes the test wrote itself.
    const std::string appended = ReadFileBytes(store.Path()).substr((L(a) + L(b) + Unknown + "\n").size());

    // The caller undid b, knowing only a and b.
    store.Rewrite({a}, IdsOf(loaded));
    // b is among the loaded Ids but not in the list, so it goes. The appended entries are in
    // neither, so the rewrite must take them for unseen and keep their bytes.
    EXPECT_EQ(ReadFileBytes(store.Path()), L(a) + Unknown + "\n" + appended) << "the other process's lines unchanged";
    EXPECT_EQ(Items(store.Load()), (std::vector<std::wstring>{L"a", L"other-0", L"other-1"}));
}

TEST(FileJournalStoreTests, TwoProcessesAppendingAtOnceLoseNoLine) {
    TestFolder dir(L"journal");
    const std::wstring journal = dir / L"journal.jsonl";
    // Both children get this path, and the file is created only once both have been started, so
    // that their appends overlap.
    const std::wstring go = dir / L"go";
    constexpr int Count = 300;
    ChildProcess first(BinFile(L"JournalAppender.exe"), {journal, std::to_wstring(Count), L"first", go});
    ChildProcess second(BinFile(L"JournalAppender.exe"), {journal, std::to_wstring(Count), L"second", go});
    WriteFileBytes(go, "");
    ASSERT_EQ(first.Wait(120000), 0u);
    ASSERT_EQ(second.Wait(120000), 0u);

    FileJournalStore store(journal);
    const auto lines = store.ReadLines();
    std::map<std::wstring, int> next;
    IdSet ids;
    for (const auto& line : lines) {
        // Two lines written into each other would show up here as something other than an entry.
        // The check also has to come before the line's Entry is used below.
        ASSERT_EQ(line.Kind, LineKind::Entry) << WideToUtf8(line.Raw);
        const auto* cleanup = line.Entry->As<CleanupDone>();
        const std::wstring item = *cleanup->Item;
        const std::wstring tag = item.substr(0, item.find(L'-'));
        // Each process's entries come in its own order.
        EXPECT_EQ(cleanup->Files, next[tag]++) << WideToUtf8(item);
        ids.insert(line.Entry->Id());
    }
    EXPECT_EQ(next[L"first"], Count);
    EXPECT_EQ(next[L"second"], Count);
    // No Id occurs twice: 600 different ones from 600 appends.
    EXPECT_EQ(ids.size(), 2u * Count);
}

TEST(FileJournalStoreTests, AReplaceBlockedByAnotherProcessIsRetriedThenReportedWithTheFileIntact) {
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    const auto a = E(L"a", 1), b = E(L"b", 2);
    const std::string before = L(a) + L(b);
    WriteFileBytes(store.Path(), before);
    const auto loaded = store.Load();

    // A reader that shares reading only: the journal can be read, but not replaced.
    auto holder = HoldFile(store.Path(), L"read");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(store.Rewrite({a}, IdsOf(loaded)), IoError);
    // Five attempts have four pauses between them, 160 ms in all; the bound of 155 leaves a little
    // room for the timer.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Five attempts, 40 ms apart.
    EXPECT_GE(elapsed, std::chrono::milliseconds(155));
    EXPECT_EQ(ReadFileBytes(store.Path()), before);
    // A rewrite that fails also has to remove the file it prepared, or each failure would leave
    // one behind in the user's folder.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"}) << "no temporary file left";
    // With the holder gone, the same call succeeds. The store keeps nothing from the failure that
    // would block it.
    holder->Kill();

    store.Rewrite({a}, IdsOf(loaded));
    EXPECT_EQ(ReadFileBytes(store.Path()), L(a));
}

TEST(FileJournalStoreTests, AFileHeldWithoutSharingFailsEveryCallAndStaysAsItWas) {
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    const auto a = E(L"a", 1);
    WriteFileBytes(store.Path(), L(a));
    {
        auto holder = HoldFile(store.Path(), L"none");
        EXPECT_THROW(store.Load(), IoError);
        EXPECT_THROW(store.Append(E(L"b", 2)), IoError);
        // Had this gone through, it would have emptied the journal, so the unchanged bytes below
        // prove that it did not.
        EXPECT_THROW(store.Rewrite({}, {a.Id()}), IoError);
        // The hold has to end before the bytes are read back, since that read would be refused as
        // well.
        holder->Kill();
    }
    EXPECT_EQ(ReadFileBytes(store.Path()), L(a));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"});
}

TEST(FileJournalStoreTests, AFileLargerThanAnyRealJournalIsRefusedByEveryReadAndLeftAsItIs) {
    TestFolder dir(L"journal");
    FileJournalStore store(dir / L"journal.jsonl");
    // One byte over the limit, the smallest size that has to be refused.
    MakeHugeFile(store.Path(), FileJournalStore::MaxFileBytes + 1);
    const auto refused = [&](const char* what, const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << what << " went through";
        } catch (const IoError& e) {
            EXPECT_NE(e.Message().find(store.Path()), std::wstring::npos) << what << ": " << WideToUtf8(e.Message());
        }
    };
    refused("load", [&] { store.Load(); });
    // A rewrite has to read the file first to find the lines it keeps, so it meets the same limit
    // and must stop before it replaces anything.
    refused("rewrite", [&] { store.Rewrite({E(L"a", 1)}, {}); });
    EXPECT_EQ(Files::Length(store.Path()), FileJournalStore::MaxFileBytes + 1);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::wstring>{L"journal.jsonl"});
}
