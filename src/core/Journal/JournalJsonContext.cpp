#include "core/Journal/JournalJsonContext.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Common/Errors.h"
#include "core/Common/JsonText.h"
#include "core/Common/Utf.h"
#include "core/Journal/JournalJsonWriter.h"

namespace Veltrane::Core::Journal {
namespace {

using Json = nlohmann::ordered_json;

// Entries nest three levels (entry, list, record); deeper values only occur
// in members that are skipped anyway, and a line that goes this deep is not
// a line of ours.
constexpr int MaxDepth = 16;

// Keeps the record overloads of Write and Read to types that have a member table.
template <class T>
concept Record = requires {
    T::Members();
};

[[noreturn]] void Refuse(const std::wstring& why) { throw InvalidDataError(L"not a journal entry: " + why); }

// The result goes to Plain, which does not escape, so the text must hold no quote, backslash or
// control character.
std::string Ascii(std::wstring_view text) { return WideToUtf8(text); }

// ---- writing ----

void Write(JournalJsonWriter& w, const std::wstring& value) { w.String(value); }
void Write(JournalJsonWriter& w, bool value) { w.Bool(value); }
// Widened by hand because a 32-bit integer converts equally well to both Number overloads, and the
// call would be ambiguous.
void Write(JournalJsonWriter& w, std::int32_t value) { w.Number(static_cast<std::int64_t>(value)); }
void Write(JournalJsonWriter& w, std::int64_t value) { w.Number(value); }
void Write(JournalJsonWriter& w, std::uint32_t value) { w.Number(static_cast<std::uint64_t>(value)); }
void Write(JournalJsonWriter& w, const Guid& value) { w.Plain(Ascii(value.ToHyphenated())); }
void Write(JournalJsonWriter& w, const DateTimeOffset& value) { w.Plain(Ascii(value.ToIsoTrimmed())); }
void Write(JournalJsonWriter& w, Tweaks::RegHive value) { w.Plain(Ascii(Tweaks::NameOf(value))); }
void Write(JournalJsonWriter& w, Tweaks::RegType value) { w.Plain(Ascii(Tweaks::NameOf(value))); }
// Declared ahead because these templates call each other, and argument-dependent lookup does not
// reach into an unnamed namespace: an overload declared later would not be found.
template <Record R>
void Write(JournalJsonWriter& w, const R& record);
template <class T>
void Write(JournalJsonWriter& w, const std::optional<T>& value);
template <class T>
void Write(JournalJsonWriter& w, const List<T>& list);

// Writes no braces, so that Serialize can put "$kind" before the members and "Id" and "At" after
// them. The comma fold runs left to right, which makes the order of Members() the order in the
// line: a DisplayAdapterRef with Luid 5 and no path gives "Luid":5,"DevicePath":null.
template <class T>
void WriteMembers(JournalJsonWriter& w, const T& owner) {
    std::apply([&](const auto&... member) { ((w.Name(member.Name), Write(w, owner.*(member.Pointer))), ...); },
               T::Members());
}

template <Record R>
void Write(JournalJsonWriter& w, const R& record) {
    w.BeginObject();
    WriteMembers(w, record);
    w.EndObject();
}

template <class T>
void Write(JournalJsonWriter& w, const std::optional<T>& value) {
    if (value)
        Write(w, *value);
    else
        w.Null();
}

template <class T>
void Write(JournalJsonWriter& w, const List<T>& list) {
    // An absent list becomes null and an empty one [], so reading can tell them apart.
    if (!list) return w.Null();
    w.BeginArray();
    for (const T& element : *list) Write(w, element);
    w.EndArray();
}

// ---- reading ----

void Read(const Json& v, std::wstring& out) {
    if (!v.is_string()) Refuse(L"a text member holds another type");
    out = Utf8ToWide(v.get_ref<const std::string&>());
}

void Read(const Json& v, bool& out) {
    if (!v.is_boolean()) Refuse(L"a Boolean member holds another type");
    out = v.get<bool>();
}

// The parser stores a number without a minus sign as unsigned and a negative one as signed, so
// each form has its own range check before the cast. For an int32 member 2147483648 is refused in
// the first branch; for a uint32 member -1 is below the minimum of 0 and is refused in the second.
// A number with a fraction or exponent, such as 1.0, is a floating-point value and is refused even
// when it is whole.
template <class I>
void ReadInteger(const Json& v, I& out) {
    if (v.is_number_unsigned()) {
        const auto value = v.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) Refuse(L"a number out of range");
        out = static_cast<I>(value);
    } else if (v.is_number_integer()) {
        const auto value = v.get<std::int64_t>();
        if (value < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            (value > 0 &&
             static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
            Refuse(L"a number out of range");
        out = static_cast<I>(value);
    } else {
        Refuse(L"an integer member holds another type");
    }
}

void Read(const Json& v, std::int32_t& out) { ReadInteger(v, out); }
void Read(const Json& v, std::int64_t& out) { ReadInteger(v, out); }
void Read(const Json& v, std::uint32_t& out) { ReadInteger(v, out); }

void Read(const Json& v, Guid& out) {
    if (!v.is_string()) Refuse(L"a GUID member holds another type");
    const auto guid = Guid::ParseHyphenated(Utf8ToWide(v.get_ref<const std::string&>()));
    if (!guid) Refuse(L"a GUID not in its 36-character form");
    out = *guid;
}

void Read(const Json& v, DateTimeOffset& out) {
    if (!v.is_string()) Refuse(L"a time member holds another type");
    const auto time = DateTimeOffset::ParseIso(Utf8ToWide(v.get_ref<const std::string&>()));
    if (!time) Refuse(L"a time not in its form");
    out = *time;
}

// Accepts the name or the number of an enumerator. is_number_integer() is also true for unsigned
// values, hence the extra test. Unsigned values are bounded before the cast, so a huge one cannot
// turn into a negative number; one above the bound leaves value empty and is refused.
template <class E>
void ReadEnumeration(const Json& v, E& out, std::optional<E> (*named)(std::string_view) noexcept,
                     std::optional<E> (*numbered)(std::int64_t) noexcept) {
    std::optional<E> value;
    if (v.is_string())
        value = named(v.get_ref<const std::string&>());
    else if (v.is_number_integer() && !v.is_number_unsigned())
        value = numbered(v.get<std::int64_t>());
    else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 64)
        value = numbered(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    if (!value) Refuse(L"a registry hive or type that does not exist");
    out = *value;
}

void Read(const Json& v, Tweaks::RegHive& out) {
    ReadEnumeration(v, out, &Tweaks::RegHiveNamed, &Tweaks::RegHiveNumbered);
}
void Read(const Json& v, Tweaks::RegType& out) {
    ReadEnumeration(v, out, &Tweaks::RegTypeNamed, &Tweaks::RegTypeNumbered);
}
template <Record R>
void Read(const Json& v, R& out);
template <class T>
void Read(const Json& v, std::optional<T>& out);
template <class T>
void Read(const Json& v, List<T>& out);

// Reads the value into the member of that exact name; false when the owner
// has no such member.
template <class T>
bool ReadMember(const std::string& name, const Json& value, T& owner) {
    // Once a name has matched, the short circuit skips the remaining members, so at most one Read
    // runs.
    bool found = false;
    std::apply(
        [&](const auto&... member) {
            ((!found && name == member.Name ? (Read(value, owner.*(member.Pointer)), found = true) : false), ...);
        },
        T::Members());
    return found;
}

// Starts from a default record, so members missing from the line keep their defaults, and unknown
// names are dropped because ReadMember's result is ignored. The target is assigned only after
// every member has been read.
template <Record R>
void Read(const Json& v, R& out) {
    if (!v.is_object()) Refuse(L"a record member holds another type");
    R record{};
    for (auto it = v.begin(); it != v.end(); ++it) ReadMember(it.key(), it.value(), record);
    out = std::move(record);
}

// Null has to be caught here, since the Read for a plain text, number or GUID refuses it.
template <class T>
void Read(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    T value{};
    Read(v, value);
    out = std::move(value);
}

template <class T>
void Read(const Json& v, List<T>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    if (!v.is_array()) Refuse(L"a list member holds another type");
    std::vector<T> elements;
    elements.reserve(v.size());
    for (const Json& element : v) {
        T value{};
        Read(element, value);
        elements.push_back(std::move(value));
    }
    out = MakeList(std::move(elements));
}

// Needs an object with at least one member, which Deserialize has checked; otherwise std::next
// would step past the end. "Id" and "At" are matched by hand because they are not in the kind's
// member table.
template <class K>
K ReadKind(const Json& object) {
    K kind{};
    // The first member is "$kind", already read.
    for (auto it = std::next(object.begin()); it != object.end(); ++it) {
        const std::string& name = it.key();
        if (name == "Id")
            Read(it.value(), kind.Id);
        else if (name == "At")
            Read(it.value(), kind.At);
        else
            ReadMember(name, it.value(), kind);
    }
    return kind;
}

// Tries the alternatives of EntryVariant one by one at compile-time index I. The comparison is
// exact, so a discriminator in another case runs through to the end and is refused.
template <std::size_t I = 0>
JournalEntry ReadByDiscriminator(const std::string& discriminator, const Json& object) {
    if constexpr (I == std::variant_size_v<EntryVariant>) {
        Refuse(L"a kind this program does not know");
    } else {
        using K = std::variant_alternative_t<I, EntryVariant>;
        if (discriminator == K::Discriminator) return JournalEntry(ReadKind<K>(object));
        return ReadByDiscriminator<I + 1>(discriminator, object);
    }
}

// One JSON value and nothing after it but white space; a member named twice
// in one object, or nesting beyond MaxDepth, is refused as well.
Json ParseStrict(std::string_view line) {
    // The parser would skip a byte-order mark silently; inside a line it is not JSON.
    if (line.substr(0, 3) == "\xEF\xBB\xBF") Refuse(L"a byte-order mark");
    // The names seen in each open object; objects are small, a list is quicker than a set.
    std::vector<std::vector<std::string>> keys;
    int depth = 0;
    bool tooDeep = false, duplicate = false;
    // Once too deep, every further value is discarded, so a hostile line cannot make a big tree.
    const auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                [[fallthrough]];
            case Json::parse_event_t::array_start:
                // An object falls through to here, so objects and arrays count alike: 16 open
                // containers pass, the 17th sets tooDeep.
                if (++depth > MaxDepth) tooDeep = true;
                break;
            case Json::parse_event_t::object_end:
                keys.pop_back();
                [[fallthrough]];
            case Json::parse_event_t::array_end:
                --depth;
                break;
            case Json::parse_event_t::key:
                // Only the innermost open object's list is searched, so the same name may occur
                // again in a nested object.
                if (!tooDeep) {
                    auto& names = keys.back();
                    const auto& name = parsed.get_ref<const std::string&>();
                    if (std::find(names.begin(), names.end(), name) != names.end()) duplicate = true;
                    names.push_back(name);
                }
                break;
            case Json::parse_event_t::value:
                break;
        }
        return !tooDeep;
    };
    // A NUL would end the parse there and hide the rest of the line.
    if (JsonText::HoldsNul(line)) Refuse(L"a NUL character");
    const std::string holdable = JsonText::ForParser(line);
    // With exceptions off, a syntax error yields a discarded value, which is_discarded() below
    // turns into the same error type as other bad content.
    Json root = Json::parse(holdable.begin(), holdable.end(), watch, /*allow_exceptions=*/false,
                            /*ignore_comments=*/false);
    // Must be tested by itself and first: returning false from the callback only drops the deep
    // value, so the rest could still come back as a valid but incomplete tree.
    if (tooDeep) Refuse(L"nested too deeply");
    if (root.is_discarded()) Refuse(L"not valid JSON");
    if (duplicate) Refuse(L"a member named twice");
    return root;
}

template <std::size_t... I>
bool IsKnownDiscriminator(std::string_view name, std::index_sequence<I...>) noexcept {
    return ((name == std::variant_alternative_t<I, EntryVariant>::Discriminator) || ...);
}

bool IsJsonSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the line can hold an entry at all, told from its start: one JSON
// object whose first member is "$kind" naming a kind this program knows.
// False only where every reading of the rest would refuse the line too; a
// name or kind written with an escape is left to the full read.
bool MayHoldEntry(std::string_view line) noexcept {
    std::size_t at = 0;
    const auto take = [&](char c) {
        while (at < line.size() && IsJsonSpace(line[at])) ++at;
        if (at >= line.size() || line[at] != c) return false;
        ++at;
        return true;
    };
    // The raw bytes of the string that starts at `at` (past its quote); none
    // when it holds an escape or never ends.
    bool escaped = false;
    const auto plainString = [&]() -> std::optional<std::string_view> {
        const std::size_t end = line.find_first_of("\"\\", at);
        if (end == std::string_view::npos) return std::nullopt;
        if (line[end] == '\\') {
            escaped = true;
            return std::nullopt;
        }
        const std::string_view text = line.substr(at, end - at);
        at = end + 1;
        return text;
    };
    // null, an array, a number, an empty object...: no entry (and a byte-order mark is refused).
    if (!take('{') || !take('"')) return false;
    const auto name = plainString();
    if (!name) return escaped;
    if (*name != "$kind" || !take(':') || !take('"')) return false;
    const auto kind = plainString();
    if (!kind) return escaped;
    return IsKnownDiscriminator(*kind, std::make_index_sequence<std::variant_size_v<EntryVariant>>());
}

}  // namespace

std::string JournalJsonContext::Serialize(const JournalEntry& entry) {
    JournalJsonWriter w;
    // The visit yields the concrete kind, whose discriminator and member table are then known at
    // compile time.
    std::visit(
        [&](const auto& kind) {
            using K = std::remove_cvref_t<decltype(kind)>;
            w.BeginObject();
            w.Name("$kind");
            w.Plain(K::Discriminator);
            WriteMembers(w, kind);
            w.Name("Id");
            Write(w, kind.Id);
            w.Name("At");
            Write(w, kind.At);
            w.EndObject();
        },
        entry.Kind());
    return w.Take();
}

std::optional<JournalEntry> JournalJsonContext::Deserialize(std::string_view line) {
    const Json root = ParseStrict(line);
    if (root.is_null()) return std::nullopt;
    if (!root.is_object()) Refuse(L"not a JSON object");
    // The ordered JSON type keeps members as they stood in the line, which gives "first member" a
    // meaning. The empty test goes first because an empty object has no first key to look at.
    if (root.empty() || root.begin().key() != "$kind")
        throw NotSupportedError(L"not a journal entry: \"$kind\" is not its first member");
    const Json& discriminator = root.begin().value();
    if (!discriminator.is_string()) Refuse(L"\"$kind\" is not a string");
    return ReadByDiscriminator(discriminator.get_ref<const std::string&>(), root);
}

std::optional<JournalEntry> JournalJsonContext::TryDeserialize(std::string_view line) {
    if (!MayHoldEntry(line)) return std::nullopt;
    try {
        return Deserialize(line);
    } catch (const InvalidDataError&) {
        return std::nullopt;
    } catch (const NotSupportedError&) {
        return std::nullopt;
    }
}

}  // namespace Veltrane::Core::Journal
