/*
 * Checks the string table from its raw text to a lookup with fallbacks. Parse splits the text into
 * lines of key, tab and text, Unescape resolves backslash sequences, and a StringTable is built
 * from one raw text per language code. Get then tries the asked language and its fallbacks and
 * finally returns "?" with the key, so a missing text shows up on screen instead of raising an
 * error.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/Common/Errors.h"
#include "core/Text/StringTable.h"

using namespace Veltrane::Core;
using Veltrane::Core::Text::StringTable;

TEST(StringTableTests, ParsesLinesCommentsAndBlanks) {
    // Only the first tab separates, so later ones belong to the text. Blanks are trimmed from the
    // key but kept in the text, and all carriage returns before the line feed are dropped. A
    // byte-order mark becomes part of the first key, so the caller has to remove it before
    // parsing.
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring key;
        std::optional<std::wstring> expected;  // none: the key is not in the table
    } cases[] = {
        {"crlf line", L"a.b\tText\r\n", L"a.b", L"Text"},
        {"several crs", L"a.b\tText\r\r\r\n", L"a.b", L"Text"},
        {"no final line feed", L"a.b\tText", L"a.b", L"Text"},
        {"key trimmed, text kept", L"  a.b  \t  Text \r\n", L"a.b", L"  Text "},
        {"later tabs are text", L"a.b\tx\ty\tz\n", L"a.b", L"x\ty\tz"},
        {"empty text", L"a.b\t\n", L"a.b", L""},
        {"comment", L"#a.b\tText\n", L"#a.b", std::nullopt},
        {"empty lines", L"\r\n\n\r\na.b\tText\n\n", L"a.b", L"Text"},
        {"key is case-sensitive", L"a.B\tText\n", L"a.b", std::nullopt},
        {"bom is not stripped here", L"\ufeffa.b\tText\n", L"\ufeffa.b", L"Text"},
    };
    for (const auto& c : cases) {
        const StringTable::Map map = StringTable::Parse(c.text);
        const auto it = map.find(c.key);
        if (!c.expected) {
            EXPECT_EQ(it, map.end()) << c.name;
            continue;
        }
        // Stops the test here, because the next line would otherwise read through the end
        // iterator.
        ASSERT_NE(it, map.end()) << c.name;
        EXPECT_EQ(it->second, *c.expected) << c.name;
    }
}

TEST(StringTableTests, RefusesMalformedLinesAndDuplicateKeys) {
    // The message repeats the faulty line with its blanks and tabs but without the line ending.
    // Keys are compared after trimming, so " a.b " on the third line repeats "a.b".
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring message;
    } cases[] = {
        {"no tab", L"ok\tfine\nbroken line\n", L"A string line needs 'key<TAB>text': broken line"},
        {"tab first", L"\ttext\r\n", L"A string line needs 'key<TAB>text': \ttext"},
        // A "#" after leading blanks is not a comment.
        {"indented hash", L"  # note\r\n", L"A string line needs 'key<TAB>text':   # note"},
        {"duplicate", L"a.b\tone\r\n#\r\n a.b \ttwo\r\n", L"Duplicate string key: a.b"},
    };
    for (const auto& c : cases) {
        try {
            StringTable::Parse(c.text);
            // Without this a parser that accepted the bad line would pass, since no check in the
            // handler would run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
            // The reported type name differs from the C++ class name, and this text is what
            // callers see.
            EXPECT_EQ(e.TypeName(), L"FormatException") << c.name;
        }
    }
}

TEST(StringTableTests, UnescapesOnlyTheTableEscapes) {
    // The text must be read once from left to right. In the row with a doubled backslash before n,
    // the pair becomes one backslash and the n stays a letter; separate replacements could turn it
    // into a line feed. An unknown escape loses its backslash, but a single one at the very end is
    // kept.
    struct Case {
        std::wstring raw;
        std::wstring text;
    } cases[] = {
        {L"a\\\\b", L"a\\b"},
        {L"a\\qb", L"aqb"},
        {L"ends in \\", L"ends in \\"},
        {L"line\\nbreak\\ttab", L"line\nbreak\ttab"},
        {L"HKCU\\\\{0}", L"HKCU\\{0}"},
        {L"\\\\n stays", L"\\n stays"},
        {L"no escapes at all", L"no escapes at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringTable::Unescape(c.raw), c.text) << c.raw;
}

TEST(StringTableTests, LooksUpWithTheFallbacksOfEachLanguage) {
    const StringTable table(std::map<std::wstring, std::wstring>{
        {L"tr", L"only.tr\tTR\nboth\tTR both\nno.de\tTR no.de\n"},
        {L"en", L"both\tEN both\nonly.en\tEN\nno.de\tEN no.de\n"},
        {L"de", L"both\tDE both\n"},
    });
    // For "de" the order is German, English, Turkish: no.de exists in the last two and gives the
    // English text. An unknown code such as "xx" takes the same path without a table of its own.
    struct Case {
        const wchar_t* key;
        const wchar_t* language;
        const wchar_t* expected;
    } cases[] = {
        {L"both", L"tr", L"TR both"},
        {L"only.en", L"tr", L"?only.en"},  // Turkish falls back to nothing
        {L"both", L"en", L"EN both"},
        {L"only.tr", L"en", L"TR"},  // English falls back to Turkish
        {L"missing", L"en", L"?missing"},
        {L"both", L"de", L"DE both"},
        {L"no.de", L"de", L"EN no.de"},  // another language: English, then Turkish
        {L"only.tr", L"de", L"TR"},
        {L"only.tr", L"xx", L"TR"},
        {L"BOTH", L"en", L"?BOTH"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.Get(c.key, c.language), c.expected) << c.key << L" in " << c.language;
    // Find reports a missing key as null, where Get would return the placeholder.
    EXPECT_EQ(table.Find(L"missing", L"tr"), nullptr);
    // Each table counts its own keys only; fallbacks are applied at lookup and not merged in.
    EXPECT_EQ(table.Turkish().size(), 3u);
    EXPECT_EQ(table.English().size(), 3u);
    // An unknown language gives an empty table here, with no fallback and no error.
    EXPECT_TRUE(table.Of(L"fr").empty());
}

TEST(StringTableTests, MissingLanguagesGiveEmptyTables) {
    const StringTable table(std::map<std::wstring, std::wstring>{{L"en", L"k\tv\n"}});
    EXPECT_TRUE(table.Turkish().empty());
    // Turkish has no fallback, so the English text is not used even though the Turkish table is
    // empty.
    EXPECT_EQ(table.Get(L"k", L"tr"), L"?k");
    EXPECT_EQ(table.Get(L"k", L"en"), L"v");
    // A copy stays usable on its own.
    const StringTable copy = table;
    EXPECT_EQ(copy.Get(L"k", L"de"), L"v");
}
