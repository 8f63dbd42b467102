/*
 * Turns the member table into rows of function pointers and runs both directions of the JSON form
 * from them. The constructor fills members_ in table order and then byName_, the index over it;
 * Instance() hands out the one shared object. Serialize walks the rows in order, while Parse
 * follows the document's order, finds each row by name and lets its Read fill a Values aggregate
 * that becomes the record at the end.
 */
#include "core/Settings/SettingsJsonContext.h"

#include <type_traits>

#include "core/Common/Errors.h"
#include "core/Settings/SettingsConverters.h"

namespace Veltrane::Core::Settings {
namespace {

// The table's "Strict" column names the strict converter of the member's type.
struct Strict;

template <typename Converter, typename T>
struct ConverterFor {
    using Codec = Converter;
};

// For Strict the member's type decides: a bool row goes to the bool specialization of
// StrictConverter.
template <typename T>
struct ConverterFor<Strict, T> {
    using Codec = StrictConverter<T>;
};

// Shifts the first character by the distance from 'A' to 'a', so the name must be non-empty and
// begin with an ASCII capital: "OcrOff" becomes "ocrOff".
std::string JsonNameOf(std::string_view memberName) {
    std::string name(memberName);
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

SettingsJsonContext::SettingsJsonContext() {
    using Values = ShellSettings::Values;
    // Omit rules: Always writes every value; the other two write a value that
    // differs from the type's default (false, 0, the first member, unset).
#define VELTRANE_MEMBER(Name, Type, Omit, Converter)                                                       \
    members_.push_back(Member{                                                                            \
        JsonNameOf(#Name), OmitRule::Omit,                                                                \
        [](const Values& v) { return OmitRule::Omit == OmitRule::Always || !(v.Name == Type{}); },        \
        [](JsonWriter& w, const Values& v) { ConverterFor<Converter, Type>::Codec::Write(w, v.Name); },    \
        [](JsonTokenReader& r, Values& v) { v.Name = ConverterFor<Converter, Type>::Codec::Read(r); }});
    // All rows must be in members_ before the index below is filled: its keys are views of the
    // JsonName strings, and a growing vector would move those strings away from under them.
    VELTRANE_SHELL_SETTINGS_MEMBERS(VELTRANE_MEMBER)
#undef VELTRANE_MEMBER
    for (std::size_t i = 0; i < members_.size(); ++i) byName_.emplace(members_[i].JsonName, i);
}

const SettingsJsonContext& SettingsJsonContext::Instance() {
    static const SettingsJsonContext context;
    return context;
}

const SettingsJsonContext::Member* SettingsJsonContext::Find(std::string_view jsonName) const {
    const auto found = byName_.find(jsonName);
    return found == byName_.end() ? nullptr : &members_[found->second];
}

std::string SettingsJsonContext::Serialize(const ShellSettings& settings) {
    JsonWriter writer;
    writer.StartObject();
    for (const Member& member : Instance().members_) {
        // An OptionalBool set to false differs from an unset one and is written, whereas a
        // WhenDefault bool that is false is left out.
        if (!member.IsWritten(settings.AllValues())) continue;
        writer.Name(member.JsonName);
        member.Write(writer, settings.AllValues());
    }
    writer.EndObject();
    return writer.Take();
}

std::optional<ShellSettings> SettingsJsonContext::Parse(std::string_view utf8) {
    if (utf8.substr(0, ByteOrderMark.size()) == ByteOrderMark)
        throw JsonError(L"The settings file begins with a byte-order mark.");
    const SettingsJsonContext& context = Instance();
    JsonTokenReader reader(JsonTokenReader::Tokenize(utf8));
    if (!reader.Read()) throw JsonError(L"The JSON document is empty.");
    if (reader.Kind() == JsonTokenKind::Null) return std::nullopt;
    if (reader.Kind() != JsonTokenKind::StartObject) throw JsonError(L"The settings file does not hold an object.");
    // Members the document does not name keep these defaults.
    ShellSettings::Values values;
    for (;;) {
        if (!reader.Read()) throw JsonError(L"Unexpected end of the JSON document.");
        if (reader.Kind() == JsonTokenKind::EndObject) break;
        const Member* member = context.Find(reader.Current().Text);
        // Steps from the name to the first token of its value, where both Read and Skip start;
        // each leaves the reader on the value's last token, so the next round begins at a name or
        // the closing brace.
        if (!reader.Read()) throw JsonError(L"Unexpected end of the JSON document.");
        if (member) {
            member->Read(reader, values);
        } else {
            reader.Skip();
        }
    }
    return ShellSettings(std::move(values));
}

}  // namespace Veltrane::Core::Settings
