/*
 * Turns a JSON document into a flat list of tokens and walks over it. Tokenize lets the nlohmann
 * parser call TokenCollector once for each event, and the collector appends one token per call, so
 * nesting survives only as matching start and end tokens. A reader built from that list stands
 * before the first token until Read is called. The number accessors look at Form first, because it
 * tells which of the value fields was filled.
 */
#include "core/Settings/JsonTokenReader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/Common/Errors.h"
#include "core/Common/JsonText.h"
#include "core/Common/Utf.h"

namespace Veltrane::Core::Settings {
namespace {

using Json = nlohmann::json;

// Collects the parser's events in document order.
class TokenCollector {
public:
    // Holds a reference, so the list has to outlive the collector.
    explicit TokenCollector(std::vector<JsonToken>& tokens) : tokens_(tokens) {}

    // In each handler, true tells the parser to go on and false ends the parse.
    bool null() { return Add(JsonTokenKind::Null); }
    bool boolean(bool value) { return Add(value ? JsonTokenKind::True : JsonTokenKind::False); }
    // The parser reports whole numbers with a minus sign here and the others through
    // number_unsigned: -5 arrives as Integer, 5 as Unsigned.
    bool number_integer(Json::number_integer_t value) {
        JsonToken& t = Push(JsonTokenKind::Number);
        t.Form = JsonNumberForm::Integer;
        t.Integer = value;
        return true;
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        JsonToken& t = Push(JsonTokenKind::Number);
        t.Form = JsonNumberForm::Unsigned;
        t.Unsigned = value;
        return true;
    }
    // Whole numbers too large for 64 bits also arrive here. The text is kept for AsFiniteFloat,
    // which rounds from the digits.
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        JsonToken& t = Push(JsonTokenKind::Number);
        t.Form = JsonNumberForm::Real;
        t.Real = value;
        t.Text = text;
        return true;
    }
    bool string(Json::string_t& value) {
        Push(JsonTokenKind::String).Text = std::move(value);
        return true;
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return Add(JsonTokenKind::StartObject); }
    bool key(Json::string_t& name) {
        Push(JsonTokenKind::PropertyName).Text = std::move(name);
        return true;
    }
    bool end_object() { return Add(JsonTokenKind::EndObject); }
    bool start_array(std::size_t) { return Add(JsonTokenKind::StartArray); }
    bool end_array() { return Add(JsonTokenKind::EndArray); }
    // The message is kept for Tokenize, which turns the failed parse into a JsonError.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = error.what();
        return false;
    }

    const std::string& Error() const noexcept { return error_; }

private:
    // The reference holds only until the next Push, which may move the tokens, so callers fill the
    // token at once.
    JsonToken& Push(JsonTokenKind kind) {
        tokens_.emplace_back().Kind = kind;
        return tokens_.back();
    }
    bool Add(JsonTokenKind kind) {
        Push(kind);
        return true;
    }

    std::vector<JsonToken>& tokens_;
    std::string error_;
};

}  // namespace

// The form decides before the value does: 3.0 and 1e2 are Real and give none although they are
// whole. 2147483648 is Unsigned but one above the maximum, so it gives none too.
std::optional<std::int32_t> JsonToken::AsInt32() const noexcept {
    if (Kind != JsonTokenKind::Number) return std::nullopt;
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    if (Form == JsonNumberForm::Integer && Integer >= min && Integer <= max) return static_cast<std::int32_t>(Integer);
    if (Form == JsonNumberForm::Unsigned && Unsigned <= static_cast<std::uint64_t>(max))
        return static_cast<std::int32_t>(Unsigned);
    return std::nullopt;
}

std::optional<float> JsonToken::AsFiniteFloat() const noexcept {
    if (Kind != JsonTokenKind::Number) return std::nullopt;
    // No finite check is needed for whole numbers: the largest 64-bit value is about 1.8e19, far
    // below the float limit of about 3.4e38.
    if (Form == JsonNumberForm::Integer) return static_cast<float>(Integer);
    if (Form == JsonNumberForm::Unsigned) return static_cast<float>(Unsigned);
    // From the written digits, so the value is rounded once, not via double.
    float value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (error == std::errc() && end == Text.data() + Text.size()) return value;
    // Out of range for from_chars: a tiny value rounds to zero, and a value
    // just above the largest float still rounds down to it.
    const float rounded = static_cast<float>(Real);
    // 1e-60 becomes 0 and is returned; 1e39 fits a double but not a float, and gives none.
    if (std::isfinite(rounded)) return rounded;
    return std::nullopt;
}

std::vector<JsonToken> JsonTokenReader::Tokenize(std::string_view utf8) {
    std::vector<JsonToken> tokens;
    TokenCollector collector(tokens);
    // The parser would stop at a NUL and take the text before it for the whole document.
    if (JsonText::HoldsNul(utf8)) throw JsonError(L"a NUL character in the document");
    const std::string holdable = JsonText::ForParser(utf8);
    if (!Json::sax_parse(holdable.begin(), holdable.end(), &collector, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
        // The collector has no message when a handler ended the parse by returning false, hence
        // the fallback text.
        throw JsonError(Utf8ToWide(collector.Error().empty() ? "malformed JSON" : collector.Error()));
    }
    return tokens;
}

// next_ counts the tokens read so far: the current one is at next_ - 1, and 0 means that none has
// been read.
bool JsonTokenReader::Read() noexcept {
    if (next_ >= tokens_.size()) return false;
    ++next_;
    return true;
}

void JsonTokenReader::Skip() noexcept {
    // Before the first Read there is no current token, and Current would index below the start of
    // the list.
    if (next_ == 0 || !Current().IsContainerStart()) return;
    std::size_t depth = 0;
    // The start token itself is counted first. For [1,{}] the depth runs 1, 1, 2, 1, 0, and the
    // reader stops on the closing bracket, not after it, so the caller's next Read gives what
    // follows the value.
    do {
        const JsonTokenKind kind = Kind();
        if (kind == JsonTokenKind::StartObject || kind == JsonTokenKind::StartArray) {
            ++depth;
        } else if (kind == JsonTokenKind::EndObject || kind == JsonTokenKind::EndArray) {
            --depth;
        }
    } while (depth > 0 && Read());
}

}  // namespace Veltrane::Core::Settings
