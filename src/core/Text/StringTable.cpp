/*
 * Parses each language's text into a hash map once, in the constructor, and then answers lookups
 * by walking a chain of those maps. The Turkish and English maps are also held by direct pointers,
 * so the fallback steps need no search by language. A language without a table shares one empty
 * map, so the lookups need no null check.
 */
#include "core/Text/StringTable.h"

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"

namespace Veltrane::Core::Text {
namespace {

const std::wstring* Lookup(const StringTable::Map& map, std::wstring_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

StringTable::StringTable(const std::map<std::wstring, std::wstring>& textsByLanguage)
    : empty_(std::make_shared<const Map>()) {
    for (const auto& [language, text] : textsByLanguage)
        languages_.emplace(language, std::make_shared<const Map>(Parse(text)));
    // Hands out shared pointers, not references into languages_, so turkish_ and english_ stay
    // valid when the table object is copied or moved.
    const auto table = [&](std::wstring_view language) {
        const auto it = languages_.find(language);
        return it == languages_.end() ? empty_ : it->second;
    };
    turkish_ = table(L"tr");
    english_ = table(L"en");
}

const StringTable::Map& StringTable::Of(std::wstring_view language) const {
    const auto it = languages_.find(language);
    return it == languages_.end() ? *empty_ : *it->second;
}

// The result points into one of the maps, so it must not be used once the last table object
// holding that map is gone.
const std::wstring* StringTable::Find(std::wstring_view key, std::wstring_view language) const {
    if (language == L"tr") return Lookup(*turkish_, key);
    if (const std::wstring* own = Lookup(Of(language), key)) return own;
    if (language != L"en")
        if (const std::wstring* english = Lookup(*english_, key)) return english;
    return Lookup(*turkish_, key);
}

std::wstring StringTable::Get(std::wstring_view key, std::wstring_view language) const {
    if (const std::wstring* text = Find(key, language)) return *text;
    return L"?" + std::wstring(key);
}

StringTable::Map StringTable::Parse(std::wstring_view text) {
    Map map;
    std::size_t start = 0;
    // The test is "<=" because the text may end in a line feed: for "a\tb\n" (size 4) the second
    // pass starts at 4, skips an empty line and sets start to 5, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) end = text.size();
        std::wstring_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        if (line.empty() || line.front() == L'#') continue;
        const std::size_t tab = line.find(L'\t');
        if (tab == std::wstring_view::npos || tab == 0)
            throw FormatError(L"A string line needs 'key<TAB>text': " + std::wstring(line));
        std::wstring key(Strings::Trim(line.substr(0, tab)));
        std::wstring value = Unescape(line.substr(tab + 1));
        // The key is passed as a copy, so it is still intact for the error message.
        if (!map.try_emplace(key, std::move(value)).second) throw FormatError(L"Duplicate string key: " + key);
    }
    return map;
}

std::wstring StringTable::Unescape(std::wstring_view text) {
    if (text.find(L'\\') == std::wstring_view::npos) return std::wstring(text);
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c != L'\\' || i + 1 == text.size()) {
            out.push_back(c);
            continue;
        }
        // The escaped character is consumed here, so a doubled backslash before "n" gives a
        // backslash and "n", not a line feed.
        const wchar_t next = text[++i];
        out.push_back(next == L'n' ? L'\n' : next == L't' ? L'\t' : next);
    }
    return out;
}

}  // namespace Veltrane::Core::Text
