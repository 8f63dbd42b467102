/*
 * Exercises the path from embedded resources to the text on screen: joining and parsing the
 * tables, building a value once for many callers, and switching the current language and culture.
 * The loading tests mostly feed Tx a made-up TableSource, so names, bytes and gaps are chosen by
 * each case. The Lazy tests stand apart from the tables and show that one build, good or failed,
 * serves later callers too. The last tests work on the language shared by all threads, which is
 * why each opens with a UiLanguageScope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Lazy.h"
#include "core/Common/ModuleResources.h"
#include "core/Common/Strings.h"
#include "core/Text/LanguageChoice.h"
#include "core/Text/Tx.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Text;
using Veltrane::Tests::UiLanguageScope;

namespace {

// Resources by name, found ignoring case as the platform does.
TableSource Fake(std::map<std::wstring, std::string> resources, std::vector<std::wstring> listedOnly = {}) {
    TableSource source;
    // The names have to be copied before the map is moved away further down.
    for (const auto& [name, bytes] : resources) source.Names.push_back(name);
    // These names are listed but have no bytes, so Read returns nothing for them. That is how a
    // test reaches the missing-resource error.
    for (const auto& name : listedOnly) source.Names.push_back(name);
    // Read hands out views into these bytes, so the map must outlive this function. The lambda
    // shares ownership, and the views stay valid while a copy of it exists.
    auto shared = std::make_shared<std::map<std::wstring, std::string>>(std::move(resources));
    source.Read = [shared](std::wstring_view name) -> std::optional<std::string_view> {
        for (const auto& [key, bytes] : *shared)
            if (Strings::EqualsIgnoreCase(key, name)) return std::string_view(bytes);
        return std::nullopt;
    };
    return source;
}

}  // namespace

TEST(TxTests, ReadAllJoinsTheLanguagesResourcesInNameOrder) {
    // TRX and NOTES.TXT must be left out: the language code has to match as a whole part, and the
    // name has to end in ".TSV". The byte-order mark is a literal of its own because "\xBF"
    // directly followed by "c" would be read as one longer hex escape.
    const TableSource source = Fake({
        {L"VELTRANE.CORE.TEXT.STRINGS.TR.SETUP.TSV", "b\tB"},
        {L"Veltrane.Core.Text.strings.tr.core1.tsv", "a\tA\r\n"},
        {L"VELTRANE.CORE.TEXT.STRINGS.TR.TSV", "\xEF\xBB\xBF" "c\tC \xC4\xB1"},
        {L"VELTRANE.CORE.TEXT.STRINGS.EN.TSV", "c\tC"},
        {L"VELTRANE.CORE.TEXT.STRINGS.TRX.TSV", "x\tX"},
        {L"VELTRANE.CORE.TEXT.STRINGS.TR.NOTES.TXT", "y\tY"},
        {L"PAYLOAD.ZIP", "PK"},
    });
    // Sorted as upper case: "...TR.CORE1.TSV" < "...TR.SETUP.TSV" < "...TR.TSV".
    EXPECT_EQ(Tx::ReadAll(source, L"tr"), L"a\tA\r\n\r\nb\tB\r\nc\tC \u0131\r\n");
    // Joining adds a line end after a resource even where it already has one. Here that closes the
    // only line; in the Turkish text above it leaves a blank line after "a", which Load must
    // accept.
    EXPECT_EQ(Tx::ReadAll(source, L"en"), L"c\tC\r\n");
    // A language without resources gives an empty text, not an error.
    EXPECT_EQ(Tx::ReadAll(source, L"de"), L"");

    const StringTable table = Tx::Load(source);
    EXPECT_EQ(table.Get(L"c", L"tr"), L"C \u0131");
    // "a" exists only in Turkish, so asking for English falls back to the Turkish text.
    EXPECT_EQ(table.Get(L"a", L"en"), L"A");
}

TEST(TxTests, LoadErrorsNameTheirCause) {
    // Each case has one defect and names the error type and exact message it must give. The
    // duplicate is spread over two English resources, so it shows only once they are joined.
    struct Case {
        const char* name;
        TableSource source;
        std::wstring type;
        std::wstring message;
    } cases[] = {
        {"listed but missing", Fake({{L"VELTRANE.CORE.TEXT.STRINGS.TR.TSV", "a\tA"}}, {L"VELTRANE.CORE.TEXT.STRINGS.EN.X.TSV"}),
         L"InvalidOperationException", L"Missing embedded resource VELTRANE.CORE.TEXT.STRINGS.EN.X.TSV"},
        {"duplicate across resources",
         Fake({{L"VELTRANE.CORE.TEXT.STRINGS.EN.A.TSV", "k\tone"}, {L"VELTRANE.CORE.TEXT.STRINGS.EN.B.TSV", "k\ttwo"}}),
         L"FormatException", L"Duplicate string key: k"},
        {"line without tab", Fake({{L"VELTRANE.CORE.TEXT.STRINGS.TR.TSV", "just text"}}), L"FormatException",
         L"A string line needs 'key<TAB>text': just text"},
    };
    for (const auto& c : cases) {
        try {
            Tx::Load(c.source);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.TypeName(), c.type) << c.name;
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
    }
    // The real reader reports a missing name the same way.
    const TableSource own = TableSource::Of(ModuleResources::OfThisCode());
    try {
        // The message must repeat the name as the caller spelled it, not in upper case.
        Tx::Read(own, L"Veltrane.Core.Text.strings.tr.nosuch.tsv");
        ADD_FAILURE() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.Message(), L"Missing embedded resource Veltrane.Core.Text.strings.tr.nosuch.tsv");
    }
}

TEST(TxTests, AFailedBuildKeepsItsErrorForEveryLaterCall) {
    Lazy<int> lazy;
    std::atomic<int> builds{0};
    auto failing = [&]() -> int {
        ++builds;
        throw FormatError(L"Duplicate string key: k");
    };
    // Holds only the addresses of the caught errors, to be compared and never dereferenced.
    std::vector<const void*> seen;
    for (int i = 0; i < 3; ++i) {
        try {
            lazy.Get(failing);
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.Message(), L"Duplicate string key: k");
            seen.push_back(&e);
        }
    }
    // Three calls but one build: the failure is stored as the result.
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(seen[0], seen[2]);  // the very same error, raised again
    // A later build that would succeed is never run.
    EXPECT_THROW(lazy.Get([] { return 1; }), FormatError);
}

TEST(TxTests, ConcurrentFirstCallersShareOneBuild) {
    Lazy<int> lazy;
    std::atomic<int> builds{0};
    std::vector<std::thread> threads;
    std::atomic<int> sum{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            sum += lazy.Get([&] {
                ++builds;
                // Keeps the first build going long enough for other threads to ask while it is
                // unfinished, which is when a second build could start.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return 5;
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(builds.load(), 1);
    // Eight callers each add the shared 5, so 40 shows that none came away without the value.
    EXPECT_EQ(sum.load(), 40);
}

TEST(TxTests, StartsInTurkishAndSwitchesLanguageAndCulture) {
    UiLanguageScope scope;
    EXPECT_EQ(Tx::Language(), L"tr");
    EXPECT_FALSE(Tx::English());
    // Without regional formats the culture follows from the language alone.
    EXPECT_EQ(*Tx::CurrentCulture(), LanguageChoice::CultureFor(L"tr", std::nullopt));
    EXPECT_EQ(Tx::Get(L"language.auto"), L"Otomatik");

    Tx::Use(L"de", Culture::Named(L"tr-TR"));  // unsupported: English, with the Turkish formats
    EXPECT_EQ(Tx::Language(), L"en");
    EXPECT_TRUE(Tx::English());
    EXPECT_EQ(Tx::CurrentCulture()->Name, L"en-US");
    // The culture is a blend: its name comes from the language in use, its number formats from the
    // regional culture passed in. That is why 1.5 appears as "1,5" inside an English sentence
    // below.
    EXPECT_EQ(Tx::CurrentCulture()->Number.DecimalSeparator, L",");
    EXPECT_EQ(Tx::Get(L"language.auto"), L"Automatic");
    EXPECT_EQ(LanguageChoice::Name(std::nullopt), L"Automatic");
    EXPECT_EQ(Tx::Format(L"core1.journal.tweak", 1.5), L"Setting changed: 1,5");

    // The first page's button: the language's own culture, without regional formats.
    Tx::Use(true);
    EXPECT_EQ(*Tx::CurrentCulture(), *Culture::Named(L"en-US"));
    EXPECT_EQ(Tx::Format(L"core1.journal.tweak", 1.5), L"Setting changed: 1.5");
    Tx::Use(false);
    EXPECT_EQ(*Tx::CurrentCulture(), *Culture::Named(L"tr-TR"));
    EXPECT_EQ(Tx::Format(L"core1.journal.tweak", 1.5), L"Ayar de\u011fi\u015ftirildi: 1,5");
    // A key found nowhere.
    EXPECT_EQ(Tx::Get(L"no.such.key"), L"?no.such.key");
    // Format returns the same marker as Get and drops the argument, so a missing key shows up as
    // text instead of raising an error.
    EXPECT_EQ(Tx::Format(L"no.such.key", 1), L"?no.such.key");
}

TEST(TxTests, LookupInANamedLanguageIgnoresTheCurrentOne) {
    UiLanguageScope scope;
    // Makes English current, so the Turkish answer below can only come from the language named in
    // the call.
    Tx::Use(true);
    EXPECT_EQ(Tx::Table().Get(L"setup.install.uninstallShortcutName", L"tr"), L"Kestrin'u kald\u0131r");
    EXPECT_EQ(Tx::Table().Get(L"setup.install.uninstallShortcutName", L"en"), L"Uninstall Kestrin");
}

TEST(TxTests, OtherThreadsSeeTheLastSwitch) {
    UiLanguageScope scope;
    Tx::Use(true);
    std::wstring seen;
    // The new thread switches nothing itself, so the English text and culture it sees must come
    // from state shared between threads. Joining first makes it safe to read the string it wrote.
    std::thread([&] { seen = Tx::Get(L"language.auto") + L"|" + Tx::CurrentCulture()->Name; }).join();
    EXPECT_EQ(seen, L"Automatic|en-US");
}
