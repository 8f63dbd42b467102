// The string tables of all UI languages, parsed once and read-only after
// construction, so any thread may look up texts without a lock.
//
// Line format of a table: lines end in LF (trailing CRs dropped); empty lines
// and lines whose first character is "#" are skipped; every other line is a
// key (trimmed), one TAB and the text (untrimmed, later TABs included), with
// the escapes "\n" (line feed), "\t" (TAB) and "\" before any other character
// for that character; a backslash at the very end stays. Keys are compared
// ordinally and occur once per language.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Veltrane::Core::Text {

class StringTable {
public:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::wstring_view key) const noexcept { return std::hash<std::wstring_view>{}(key); }
    };
    using Map = std::unordered_map<std::wstring, std::wstring, KeyHash, std::equal_to<>>;

    // textsByLanguage: language code -> the whole text of its tables. Raises
    // FormatError for a malformed line or a key given twice in one language.
    explicit StringTable(const std::map<std::wstring, std::wstring>& textsByLanguage);

    // The text of the key: Turkish ("tr") looks only in its own table; any
    // other language in its own, then (unless it is "en") in English, then in
    // Turkish. A key found nowhere gives "?" followed by the key.
    std::wstring Get(std::wstring_view key, std::wstring_view language) const;
    // The same lookup without the "?" form: null when the key is found nowhere.
    const std::wstring* Find(std::wstring_view key, std::wstring_view language) const;
    // The parsed table of one language; empty when the language is missing.
    const Map& Of(std::wstring_view language) const;
    const Map& Turkish() const noexcept { return *turkish_; }
    const Map& English() const noexcept { return *english_; }

    static Map Parse(std::wstring_view text);
    static std::wstring Unescape(std::wstring_view text);

private:
    std::map<std::wstring, std::shared_ptr<const Map>, std::less<>> languages_;
    std::shared_ptr<const Map> empty_;
    std::shared_ptr<const Map> turkish_;
    std::shared_ptr<const Map> english_;
};

}  // namespace Veltrane::Core::Text
