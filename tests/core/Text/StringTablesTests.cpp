// The embedded string tables themselves: every text the program names is
// there with its exact wording in both languages, both languages carry the
// same keys and placeholders, and every key the code looks up exists.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "core/Common/Files.h"
#include "core/Common/ModuleResources.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Text/Tx.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Text;

namespace {

// Pairs one key with the wording each language must hold for it. A row written without field names
// is filled in this order, so swapping two fields would silently swap the languages.
struct NamedText {
    const wchar_t* Key;
    const wchar_t* English;
    const wchar_t* Turkish;
};

// The included fragment has to expand to initializers for this array, since it is pasted straight
// between the braces.
const NamedText NamedTexts[] = {
#include "ExpectedTexts.inc"
};

// "{0}", "{1:N0}", "{0,-8}"; doubled braces are text.
std::vector<std::wstring> Placeholders(const std::wstring& text) {
    // The doubled braces have to be matched too, not just ignored. In "{{0}}" the search takes
    // "{{", finds nothing at "0" and takes "}}"; without those alternatives it would move on to
    // the second brace and report "{0}" as a placeholder.
    static const std::wregex item(LR"(\{\{|\}\}|\{[0-9]+[^{}]*\})");
    std::vector<std::wstring> found;
    for (std::wsregex_iterator it(text.begin(), text.end(), item), end; it != end; ++it)
        if (it->str() != L"{{" && it->str() != L"}}") found.push_back(it->str());
    // Sorting lets a translation put its placeholders in another order. Repeats are kept, so a
    // text using "{0}" twice does not equal one using it once.
    std::sort(found.begin(), found.end());
    return found;
}

// The source tree as the test program sees it (Wine maps "/" to Z:).
std::wstring SourceDir() {
    std::wstring dir = Utf8ToWide(VELTRANE_SOURCE_DIR);
    // "/home/x" becomes "Z:/home/x" here and "Z:\home\x\src" in the end. A path that already has a
    // drive letter only gets its slashes turned.
    if (!dir.empty() && dir[0] == L'/') dir = L"Z:" + dir;
    std::replace(dir.begin(), dir.end(), L'/', L'\\');
    return dir + L"\\src";
}

std::vector<std::wstring> KeysOf(const StringTable::Map& map) {
    std::vector<std::wstring> keys;
    for (const auto& [key, text] : map) keys.push_back(key);
    // Sorted so that comparing two lists does not depend on the order in which the maps are
    // walked.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

TEST(StringTablesTests, HoldEveryNamedTextWordForWord) {
    const StringTable& table = Tx::Table();
    // The loop below would pass with no rows at all, so a list that has shrunk to 140 or fewer
    // stops the test here.
    ASSERT_GT(std::size(NamedTexts), 140u);
    for (const NamedText& named : NamedTexts) {
        for (const auto& [language, expected] :
             {std::pair{L"en", named.English}, std::pair{L"tr", named.Turkish}}) {
            const auto& map = table.Of(language);
            // Looks in the map itself rather than through Get, because Get answers a missing key
            // with the other language's text or a "?key" marker and would hide the gap.
            const auto it = map.find(std::wstring_view(named.Key));
            if (it == map.end()) {
                ADD_FAILURE() << named.Key << L" missing in " << language;
                continue;
            }
            EXPECT_EQ(it->second, expected) << named.Key << L" in " << language;
        }
    }
}

TEST(StringTablesTests, BothLanguagesHoldTheSameKeysAndPlaceholders) {
    const StringTable& table = Tx::Table();
    EXPECT_EQ(KeysOf(table.Turkish()), KeysOf(table.English()));
    for (const auto& [key, turkish] : table.Turkish()) {
        const auto english = table.English().find(key);
        // The key comparison above has already reported a key English lacks; going on would
        // dereference the end iterator.
        if (english == table.English().end()) continue;
        EXPECT_EQ(Placeholders(turkish), Placeholders(english->second)) << key;
        EXPECT_FALSE(turkish.empty()) << key;
        EXPECT_FALSE(english->second.empty()) << key;
    }
}

TEST(StringTablesTests, EveryLanguageEmbedsItsMainAndAreaTables) {
    // Maps a language code to what follows it in the resource names, so the two languages can be
    // compared as sets.
    std::map<std::wstring, std::set<std::wstring>> areas;
    for (const std::wstring& name : ModuleResources::OfThisCode().Names()) {
        const std::wstring upper = Strings::ToUpperInvariant(name);
        // Name and prefix are both upper-cased, so the spelling a resource was embedded with does
        // not matter.
        const std::wstring prefix = Strings::ToUpperInvariant(Tx::ResourcePrefix);
        if (!upper.starts_with(prefix)) continue;
        const std::wstring rest = upper.substr(prefix.size());  // "TR.SETUP.TSV"
        // "TR.SETUP.TSV" is stored as "SETUP.TSV" under "TR", and the main table "TR.TSV" as
        // "TSV". This relies on two-letter codes followed by a dot; a remainder shorter than three
        // characters would make substr throw.
        areas[rest.substr(0, 2)].insert(rest.substr(3));
    }
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[L"TR"], areas[L"EN"]);
    // The main table and 33 area tables. Adding or removing an area means changing this number,
    // and the comparison above then demands the same of English.
    EXPECT_EQ(areas[L"TR"].size(), 34u);
    EXPECT_TRUE(areas[L"TR"].count(L"TSV"));
    EXPECT_TRUE(areas[L"TR"].count(L"SETUP.TSV"));
}

TEST(StringTablesTests, TheSetupProgramCarriesTheSameTables) {
    const auto module = static_cast<HMODULE>(Veltrane::Tests::LoadedAsData(L"KestrinSetup.exe"));
    ASSERT_TRUE(module);
    // Builds a second table from the resources inside the setup program, so the comparison covers
    // what that file embeds and not what this test program embeds.
    const StringTable setup = Tx::Load(TableSource::Of(ModuleResources(module)));
    EXPECT_EQ(setup.Turkish(), Tx::Table().Turkish());
    EXPECT_EQ(setup.English(), Tx::Table().English());
    // Two empty tables would also be equal, so one wording is checked literally.
    EXPECT_EQ(setup.Get(L"setup.text.title", L"tr"), L"Kestrin kurulumu");
}

TEST(StringTablesTests, EveryKeyTheCodeNamesExistsInBothLanguages) {
    const std::wstring root = SourceDir();
    if (!Files::DirectoryExists(root)) GTEST_SKIP() << "no source tree at " << root;
    const StringTable& table = Tx::Table();
    std::set<std::wstring> areas;
    // Collects the first part of each key, such as "setup" from "setup.text.title". Only literals
    // that start with one of these are taken for keys below.
    for (const auto& [key, text] : table.Turkish()) areas.insert(key.substr(0, key.find(L'.')));
    // Dotted literals that are file names, not keys.
    static const std::set<std::wstring> extensions{L"log", L"old",  L"json", L"jsonl", L"tsv", L"exe", L"zip",
                                                   L"lnk", L"txt",  L"tmp",  L"msix",  L"pins", L"sha256",
                                                   L"dll", L"part", L"rc"};
    // Matches a wide literal that starts with a lower-case letter and has at least one inner dot,
    // with an optional dot at the end: L"core1.journal.tweak" and L"core1.journal." match,
    // L"core1." does not. The raw string needs its own "re" delimiter because the pattern itself
    // contains a parenthesis followed by a quote.
    static const std::wregex literal(LR"re(L"([a-z][A-Za-z0-9]*(?:\.[A-Za-z0-9]+)+\.?)")re");
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root))) {
        const std::wstring extension = entry.path().extension().wstring();
        if (!entry.is_regular_file() || (extension != L".cpp" && extension != L".h")) continue;
        const std::wstring source = Utf8ToWide(Files::ReadAll(entry.path().wstring()));
        for (std::wsregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
            const std::wstring key = (*it)[1].str();
            if (!areas.count(key.substr(0, key.find(L'.')))) continue;
            // "setup.log" is dropped here because "log" is a file extension. A prefix ending in a
            // dot leaves an empty last part, which is not in the set, so it goes on to be checked.
            if (extensions.count(key.substr(key.rfind(L'.') + 1))) continue;
            const std::wstring where = entry.path().filename().wstring() + L": " + key;
            ++checked;
            if (key.back() == L'.') {  // a prefix the code completes
                const auto begins = [&](const StringTable::Map& map) {
                    return std::any_of(map.begin(), map.end(), [&](const auto& kv) { return kv.first.starts_with(key); });
                };
                // For a prefix it is enough that one key in each language begins with it; the
                // completed keys are not checked one by one.
                EXPECT_TRUE(begins(table.Turkish()) && begins(table.English())) << where;
                continue;
            }
            EXPECT_TRUE(table.Turkish().count(key)) << where << L" (Turkish)";
            EXPECT_TRUE(table.English().count(key)) << where << L" (English)";
        }
    }
    // Without this a pattern that no longer matched anything would let the test pass.
    EXPECT_GT(checked, 10);
}
