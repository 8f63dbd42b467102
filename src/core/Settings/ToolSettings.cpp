/*
 * Reads a small set of the settings in one pass of the nlohmann event parser, without building a
 * document tree. Read loads the file, ReadBytes prepares the text and feeds it to LightReader,
 * whose key() notes which member comes next and whose value events apply it to the record. Unlike
 * SettingsJsonContext::Parse, a value of the wrong kind costs only that member. A file that cannot
 * be read or a parse that stops early gives the default record, dropping what was gathered so far.
 */
#include "core/Settings/ToolSettings.h"

#include <nlohmann/json.hpp>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/JsonText.h"
#include "core/Common/Utf.h"
#include "core/Settings/SettingsConverters.h"
#include "core/Settings/SettingsStore.h"

namespace Veltrane::Core::Settings {
namespace {

using Json = nlohmann::json;

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The member that the next value belongs to; None means the value is passed over.
enum class Wanted {
    None,
    Language,
    OcrLanguage,
    MotionMode,
    OledMode,
    OcrCopyAtOnce,
    OcrKeepLineBreaks,
    OcrTurkishHintSeen,
    DiskMapRemember,
    DiskMapOldDays,
    DiskMapDupMinMb,
};

// Names match exactly, case included, and must equal the JSON names the member table yields.
// Reading a further member takes an entry in Wanted, a line here and a case in Apply.
Wanted WantedOf(std::string_view name) noexcept {
    if (name == "language") return Wanted::Language;
    if (name == "ocrLanguage") return Wanted::OcrLanguage;
    if (name == "motionMode") return Wanted::MotionMode;
    if (name == "oledMode") return Wanted::OledMode;
    if (name == "ocrCopyAtOnce") return Wanted::OcrCopyAtOnce;
    if (name == "ocrKeepLineBreaks") return Wanted::OcrKeepLineBreaks;
    if (name == "ocrTurkishHintSeen") return Wanted::OcrTurkishHintSeen;
    if (name == "diskMapRemember") return Wanted::DiskMapRemember;
    if (name == "diskMapOldDays") return Wanted::DiskMapOldDays;
    if (name == "diskMapDupMinMb") return Wanted::DiskMapDupMinMb;
    return Wanted::None;
}

// Walks the parser's events once: only the values of the top-level object's
// own members are looked at; everything deeper is passed over.
class LightReader {
public:
    bool null() { return Value(JsonToken{}); }
    bool boolean(bool value) {
        JsonToken t;
        t.Kind = value ? JsonTokenKind::True : JsonTokenKind::False;
        return Value(t);
    }
    // The parser reports negative integers here and the others through number_unsigned, so both
    // are needed: -30 arrives here, 30 there.
    bool number_integer(Json::number_integer_t value) {
        JsonToken t;
        t.Kind = JsonTokenKind::Number;
        t.Form = JsonNumberForm::Integer;
        t.Integer = value;
        return Value(t);
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        JsonToken t;
        t.Kind = JsonTokenKind::Number;
        t.Form = JsonNumberForm::Unsigned;
        t.Unsigned = value;
        return Value(t);
    }
    // Passes on only that the number is a real one, not its value. The parser also reports
    // integers too large for 64 bits this way.
    bool number_float(Json::number_float_t, const Json::string_t&) {
        JsonToken t;
        t.Kind = JsonTokenKind::Number;
        t.Form = JsonNumberForm::Real;
        return Value(t);
    }
    // The text is moved out of the parser's buffer only for a member that is wanted; otherwise the
    // kind alone is passed on and no text is taken.
    bool string(Json::string_t& value) {
        if (depth_ == 1 && wanted_ != Wanted::None) {
            JsonToken t;
            t.Kind = JsonTokenKind::String;
            t.Text = std::move(value);
            return Value(t);
        }
        return Value(JsonToken{JsonTokenKind::String});
    }
    // JSON text has no binary values. As in the other handlers, returning false stops the parse
    // and makes sax_parse return false.
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return Open(true); }
    bool start_array(std::size_t) { return Open(false); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(Json::string_t& name) {
        // Depth 1 means directly inside the top-level object. In {"x":{"language":"tr"}} the inner
        // name arrives at depth 2 and is not taken for the setting.
        wanted_ = depth_ == 1 ? WantedOf(name) : Wanted::None;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // The record, once the top-level object has ended.
    std::optional<ShellSettings> Result() const { return done_ ? std::optional(result_) : std::nullopt; }

private:
    bool Open(bool object) {
        // Only an object may stand at the top.
        if (depth_ == 0 && !object) return false;
        // No wanted member takes an object or array, so the pending name is dropped:
        // {"language":["tr"]} leaves the language as it was.
        wanted_ = Wanted::None;
        // The top-level object counts as level 1. A container nested deeper than MaxDepth ends the
        // whole parse, even inside a member that would be skipped.
        return ++depth_ <= ToolSettings::MaxDepth;
    }

    bool Close() {
        // The parser pairs every end with a start, so the depth returns to 0 only when the
        // top-level object closes.
        if (--depth_ == 0) done_ = true;
        wanted_ = Wanted::None;
        return true;
    }

    bool Value(const JsonToken& t) {
        // A bare value at the top, such as 42, is refused just as a top-level array is.
        if (depth_ == 0) return false;
        if (depth_ == 1) Apply(t);
        wanted_ = Wanted::None;
        return true;
    }

    // A value of an unusable kind leaves the member as it stands, so of a name written twice the
    // last usable value counts: "oledMode" given as true and then as "x" stays true.
    void Apply(const JsonToken& t) {
        switch (wanted_) {
            case Wanted::None: return;
            case Wanted::Language:
                if (t.IsString()) result_ = result_.WithLanguage(Utf8ToWide(t.Text));
                return;
            case Wanted::OcrLanguage:
                if (t.IsString()) result_ = result_.WithOcrLanguage(Utf8ToWide(t.Text));
                return;
            case Wanted::MotionMode:
                // Any string is applied here: an unknown one sets Full, even over an earlier
                // "sakin", while a value that is not a string changes nothing.
                if (t.IsString()) result_ = result_.WithMotionMode(ToolSettings::Motion(t.Text));
                return;
            case Wanted::OledMode:
                if (const auto v = ToolSettings::Flag(t)) result_ = result_.WithOledMode(*v);
                return;
            case Wanted::OcrCopyAtOnce:
                // The condition tests whether a flag was present, not whether it is true. A false
                // must be stored, because an unset switch counts as on.
                if (const auto v = ToolSettings::Flag(t)) result_ = result_.WithOcrCopyAtOnce(*v);
                return;
            case Wanted::OcrKeepLineBreaks:
                if (const auto v = ToolSettings::Flag(t)) result_ = result_.WithOcrKeepLineBreaks(*v);
                return;
            case Wanted::OcrTurkishHintSeen:
                if (const auto v = ToolSettings::Flag(t)) result_ = result_.WithOcrTurkishHintSeen(*v);
                return;
            case Wanted::DiskMapRemember:
                if (const auto v = ToolSettings::Flag(t)) result_ = result_.WithDiskMapRemember(*v);
                return;
            case Wanted::DiskMapOldDays:
                if (const auto v = ToolSettings::Number(t)) result_ = result_.WithDiskMapOldDays(*v);
                return;
            case Wanted::DiskMapDupMinMb:
                if (const auto v = ToolSettings::Number(t)) result_ = result_.WithDiskMapDupMinMb(*v);
                return;
        }
    }

    // 0 before and after the top-level object, 1 among its own members, more inside nested values.
    int depth_ = 0;
    Wanted wanted_ = Wanted::None;
    bool done_ = false;
    ShellSettings result_;
};

}  // namespace

// Drops one mark at most and returns a view into the caller's bytes, which must outlive it. Input
// shorter than the mark is returned unchanged.
std::string_view ToolSettings::WithoutBom(std::string_view bytes) noexcept {
    return bytes.substr(0, ByteOrderMark.size()) == ByteOrderMark ? bytes.substr(ByteOrderMark.size()) : bytes;
}

// Only the JSON literals count: 1 or "true" gives no value.
std::optional<bool> ToolSettings::Flag(const JsonToken& value) noexcept {
    if (value.Kind == JsonTokenKind::True) return true;
    if (value.Kind == JsonTokenKind::False) return false;
    return std::nullopt;
}

std::optional<std::int32_t> ToolSettings::Number(const JsonToken& value) noexcept { return value.AsInt32(); }

Animation::MotionMode ToolSettings::Motion(std::string_view utf8) noexcept {
    return MotionModeConverter::FromText(utf8);
}

ShellSettings ToolSettings::ReadBytes(std::string_view bytes) {
    const std::string_view json = WithoutBom(bytes);
    // The parser would skip a second mark by itself; a file is allowed one.
    if (json.substr(0, ByteOrderMark.size()) == ByteOrderMark) return {};
    LightReader reader;
    // A member that is skipped may hold any valid JSON, also what the parser cannot hold.
    const std::string holdable = JsonText::ForParser(json);
    // Being non-strict, the parser stops after the top-level value and does not look at what
    // follows it.
    if (!Json::sax_parse(holdable.begin(), holdable.end(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/false, /*ignore_comments=*/false)) {
        return {};
    }
    return reader.Result().value_or(ShellSettings());
}

// A missing, locked, oversized or malformed file looks the same to the caller as one holding only
// defaults. Exceptions other than those listed, such as running out of memory, pass through.
ShellSettings ToolSettings::Read(std::wstring_view path) {
    try {
        return ReadBytes(Files::ReadAll(path, SettingsStore::MaxFileBytes));
    } catch (const IoError&) {
    } catch (const AccessDeniedError&) {
    } catch (const InvalidDataError&) {
    } catch (const InvalidOperationError&) {
    }
    return {};
}

}  // namespace Veltrane::Core::Settings
