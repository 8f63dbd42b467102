/*
 * Converts single settings values between JSON tokens and their C++ types. Each Read expects the
 * reader on the first token of its value and, when it returns, leaves it on the last one, so that
 * the caller's next Read moves on to what follows. The strict converters and the palette and
 * grouping modes raise JsonError on a value they do not know; the motion mode, the edge handles
 * and the lenient list and map fall back or drop the value instead. A null shared pointer means no
 * list or map, is written as null, and differs from an empty one.
 */
#include "core/Settings/SettingsConverters.h"

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"

namespace Veltrane::Core::Settings {
namespace {

char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The documents were checked whole by Tokenize, so a container always has
// its end; running out means the tokens were not built by it.
void Next(JsonTokenReader& reader) {
    if (!reader.Read()) throw JsonError(L"Unexpected end of the JSON document.");
}

std::wstring TextOf(const JsonToken& token) { return Utf8ToWide(token.Text); }

// Reads the members of an object into a map: Accept gives the value of a
// member to keep, or none to drop it (its value is skipped whole).
template <typename Value, typename Accept>
Shared<OrderedTextMap<Value>> ReadMap(JsonTokenReader& reader, Accept accept) {
    // Anything but an object, null included, gives no map. Skip consumes an array whole, so the
    // caller does not go on reading inside it.
    if (reader.Kind() != JsonTokenKind::StartObject) {
        reader.Skip();
        return nullptr;
    }
    OrderedTextMap<Value> map;
    for (;;) {
        // Each turn starts on a member name or on the end of the object, because the turn before
        // finished its value.
        Next(reader);
        if (reader.Kind() == JsonTokenKind::EndObject) break;
        // The key is taken before the reader moves on, since Current then gives the value.
        std::wstring key = TextOf(reader.Current());
        Next(reader);
        // Accept sees only the first token of the value and must keep only single-token values: a
        // kept container would not be skipped, and its contents would be read as further members.
        if (auto value = accept(reader.Current())) {
            // A repeated key replaces the earlier value, without regard to case: {"A":1,"a":2}
            // gives one entry, "A" with 2. A dropped value removes nothing, so {"A":1,"a":null}
            // read as numbers keeps "A" with 1.
            map.Set(std::move(key), std::move(*value));
        } else {
            reader.Skip();
        }
    }
    return std::make_shared<const OrderedTextMap<Value>>(std::move(map));
}

// A missing text becomes null. The strict list reader takes that back as a missing entry, while
// the lenient readers drop it.
void WriteText(JsonWriter& writer, const std::optional<std::wstring>& text) {
    if (text) {
        writer.String(*text);
    } else {
        writer.Null();
    }
}

void WriteList(JsonWriter& writer, const Shared<TextList>& list) {
    // No list is written as null and an empty one as [], so the strict reader can tell them apart
    // again.
    if (!list) return writer.Null();
    writer.StartArray();
    for (const auto& entry : *list) WriteText(writer, entry);
    writer.EndArray();
}

}  // namespace

// Only A to Z are folded, whatever the culture; other bytes must match exactly. "KAPALI" equals
// "kapali", but with a dotted capital İ it has 7 bytes in UTF-8 against 6 and fails on the size.
bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

Palette::PaletteMode PaletteModeConverter::Read(JsonTokenReader& reader) {
    const JsonToken& t = reader.Current();
    if (t.IsString()) {
        if (EqualsAsciiIgnoreCase(t.Text, "uyum")) return Palette::PaletteMode::Uyum;
        if (EqualsAsciiIgnoreCase(t.Text, "sabit")) return Palette::PaletteMode::Sabit;
    }
    // Reached by an unknown word and by every token that is not a string, null included.
    throw JsonError(L"Unknown palette mode.");
}

void PaletteModeConverter::Write(JsonWriter& writer, Palette::PaletteMode value) {
    // Only Sabit is tested, so any other value is written as "uyum".
    writer.String(value == Palette::PaletteMode::Sabit ? L"sabit" : L"uyum");
}

Shell::GroupingMode GroupingModeConverter::Read(JsonTokenReader& reader) {
    const JsonToken& t = reader.Current();
    if (t.IsString()) {
        if (EqualsAsciiIgnoreCase(t.Text, "always")) return Shell::GroupingMode::Always;
        if (EqualsAsciiIgnoreCase(t.Text, "whenFull")) return Shell::GroupingMode::WhenFull;
        if (EqualsAsciiIgnoreCase(t.Text, "never")) return Shell::GroupingMode::Never;
    }
    throw JsonError(L"Unknown grouping mode.");
}

void GroupingModeConverter::Write(JsonWriter& writer, Shell::GroupingMode value) {
    switch (value) {
        case Shell::GroupingMode::WhenFull: return writer.String(L"whenFull");
        case Shell::GroupingMode::Never: return writer.String(L"never");
        // Covers Always and also a number outside the enumeration, so some valid word is always
        // written.
        default: return writer.String(L"always");
    }
}

Animation::MotionMode MotionModeConverter::FromText(std::string_view utf8) noexcept {
    if (EqualsAsciiIgnoreCase(utf8, "sakin")) return Animation::MotionMode::Calm;
    if (EqualsAsciiIgnoreCase(utf8, "kapali")) return Animation::MotionMode::Off;
    // "tam" needs no test of its own: it lands here together with every unknown word.
    return Animation::MotionMode::Full;
}

Animation::MotionMode MotionModeConverter::Read(JsonTokenReader& reader) {
    if (reader.Current().IsString()) return FromText(reader.Current().Text);
    // The fallback still has to consume an object or array whole, or the caller would carry on in
    // the middle of it.
    reader.Skip();
    return Animation::MotionMode::Full;
}

void MotionModeConverter::Write(JsonWriter& writer, Animation::MotionMode value) {
    switch (value) {
        case Animation::MotionMode::Calm: return writer.String(L"sakin");
        case Animation::MotionMode::Off: return writer.String(L"kapali");
        default: return writer.String(L"tam");
    }
}

Shared<FloatMap> EdgeHandlesConverter::Read(JsonTokenReader& reader) {
    // Members that are not numbers, or too large for a float such as 1e39, are dropped one by one;
    // the rest of the map stays.
    return ReadMap<float>(reader, [](const JsonToken& t) { return t.AsFiniteFloat(); });
}

void EdgeHandlesConverter::Write(JsonWriter& writer, const Shared<FloatMap>& value) {
    if (!value) return writer.Null();
    writer.StartObject();
    for (const auto& [key, number] : *value) {
        writer.Name(key);
        // A number that is not finite is written as null, and Read then drops that member.
        writer.Float(number);
    }
    writer.EndObject();
}

Shared<TextList> LenientStringListConverter::Read(JsonTokenReader& reader) {
    if (reader.Kind() != JsonTokenKind::StartArray) {
        reader.Skip();
        return nullptr;
    }
    TextList list;
    for (;;) {
        Next(reader);
        if (reader.Kind() == JsonTokenKind::EndArray) break;
        if (reader.Current().IsString()) {
            list.emplace_back(TextOf(reader.Current()));
        } else {
            // A nested array must be skipped whole, or its closing bracket would end this list
            // early: ["a",[1],"b"] gives "a" and "b".
            reader.Skip();
        }
    }
    return MakeTextList(std::move(list));
}

void LenientStringListConverter::Write(JsonWriter& writer, const Shared<TextList>& value) { WriteList(writer, value); }

Shared<TextMap> LenientStringMapConverter::Read(JsonTokenReader& reader) {
    return ReadMap<std::optional<std::wstring>>(reader, [](const JsonToken& t) {
        // The outer optional tells ReadMap whether to keep the member, and the inner one is the
        // map's own value type. The type is spelled out so that nullopt empties the outer one and
        // drops the member, instead of storing a missing text.
        return t.IsString() ? std::optional<std::optional<std::wstring>>(TextOf(t)) : std::nullopt;
    });
}

void LenientStringMapConverter::Write(JsonWriter& writer, const Shared<TextMap>& value) {
    if (!value) return writer.Null();
    writer.StartObject();
    for (const auto& [key, text] : *value) {
        writer.Name(key);
        WriteText(writer, text);
    }
    writer.EndObject();
}

// Nothing is converted from other kinds: 1 and "true" both raise the error.
bool StrictConverter<bool>::Read(JsonTokenReader& reader) {
    switch (reader.Kind()) {
        case JsonTokenKind::True: return true;
        case JsonTokenKind::False: return false;
        default: throw JsonError(L"The JSON value could not be converted to a boolean.");
    }
}

std::int32_t StrictConverter<std::int32_t>::Read(JsonTokenReader& reader) {
    // AsInt32 goes by the written form, so 3.0 and "3" are refused like a number out of range.
    if (const auto value = reader.Current().AsInt32()) return *value;
    throw JsonError(L"The JSON value could not be converted to a 32-bit integer.");
}

OptionalBool StrictConverter<OptionalBool>::Read(JsonTokenReader& reader) {
    // Null is tested first because the plain converter would raise an error on it.
    if (reader.Kind() == JsonTokenKind::Null) return std::nullopt;
    return StrictConverter<bool>::Read(reader);
}

void StrictConverter<OptionalBool>::Write(JsonWriter& writer, const OptionalBool& value) {
    if (value) {
        writer.Bool(*value);
    } else {
        writer.Null();
    }
}

OptionalInt StrictConverter<OptionalInt>::Read(JsonTokenReader& reader) {
    if (reader.Kind() == JsonTokenKind::Null) return std::nullopt;
    return StrictConverter<std::int32_t>::Read(reader);
}

void StrictConverter<OptionalInt>::Write(JsonWriter& writer, const OptionalInt& value) {
    if (value) {
        writer.Int32(*value);
    } else {
        writer.Null();
    }
}

OptionalText StrictConverter<OptionalText>::Read(JsonTokenReader& reader) {
    if (reader.Kind() == JsonTokenKind::Null) return std::nullopt;
    // An empty string is still a text, distinct from the none that null gives.
    if (reader.Current().IsString()) return TextOf(reader.Current());
    throw JsonError(L"The JSON value could not be converted to a string.");
}

void StrictConverter<OptionalText>::Write(JsonWriter& writer, const OptionalText& value) { WriteText(writer, value); }

Shared<TextList> StrictConverter<Shared<TextList>>::Read(JsonTokenReader& reader) {
    // Null gives no list at all, while [] runs the loop below once and gives an empty one.
    if (reader.Kind() == JsonTokenKind::Null) return nullptr;
    if (reader.Kind() != JsonTokenKind::StartArray)
        throw JsonError(L"The JSON value could not be converted to a list of strings.");
    TextList list;
    for (;;) {
        Next(reader);
        // Bound anew in each turn, after Next, since Read changes which token is current.
        const JsonToken& t = reader.Current();
        if (t.Kind == JsonTokenKind::EndArray) break;
        if (t.IsString()) {
            list.emplace_back(TextOf(t));
        } else if (t.Kind == JsonTokenKind::Null) {
            // A null entry keeps its place: ["a",null] gives two entries here, where the lenient
            // converter gives one.
            list.emplace_back(std::nullopt);
        } else {
            throw JsonError(L"The JSON value could not be converted to a list of strings.");
        }
    }
    return MakeTextList(std::move(list));
}

// Missing entries go out as null and are read back as missing, so the list keeps its length.
void StrictConverter<Shared<TextList>>::Write(JsonWriter& writer, const Shared<TextList>& value) {
    WriteList(writer, value);
}

}  // namespace Veltrane::Core::Settings
