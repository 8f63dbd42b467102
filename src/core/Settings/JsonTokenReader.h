// A pull reader over the tokens of one JSON document, for the settings
// file's strict reader and its value converters.
//
// Tokenize checks the whole document first (one value, optional white space
// around it; no comments, no trailing commas, no second value, valid UTF-8)
// and raises JsonError otherwise. Member names and strings keep their order
// and duplicates, and a real number keeps the text it was written as.
// The reader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Settings {

enum class JsonTokenKind : std::uint8_t {
    StartObject,
    EndObject,
    StartArray,
    EndArray,
    PropertyName,
    String,
    Number,
    True,
    False,
    Null,
};

// How a number was written: a whole number that fits 64 bits (negative or
// not), or anything else (a fraction, an exponent, or too large).
enum class JsonNumberForm : std::uint8_t { Integer, Unsigned, Real };

struct JsonToken {
    JsonTokenKind Kind = JsonTokenKind::Null;
    // A member name or a string's text (UTF-8); the written text of a real number.
    std::string Text;
    JsonNumberForm Form = JsonNumberForm::Integer;
    std::int64_t Integer = 0;
    std::uint64_t Unsigned = 0;
    double Real = 0;

    bool IsString() const noexcept { return Kind == JsonTokenKind::String; }
    bool IsContainerStart() const noexcept {
        return Kind == JsonTokenKind::StartObject || Kind == JsonTokenKind::StartArray;
    }
    // A number written as a whole number, without fraction or exponent, in
    // the signed 32-bit range; none for anything else.
    std::optional<std::int32_t> AsInt32() const noexcept;
    // A number whose value as a 32-bit float (rounded once, to nearest) is
    // finite; none for anything else. Underflow gives zero.
    std::optional<float> AsFiniteFloat() const noexcept;
};

class JsonTokenReader {
public:
    // REQUIRES: the bytes hold no byte-order mark (the parser would skip one).
    static std::vector<JsonToken> Tokenize(std::string_view utf8);

    explicit JsonTokenReader(std::vector<JsonToken> tokens) : tokens_(std::move(tokens)) {}

    // Moves to the next token; false (and no current token) past the end.
    bool Read() noexcept;
    // REQUIRES: a current token (Read returned true).
    const JsonToken& Current() const noexcept { return tokens_[next_ - 1]; }
    JsonTokenKind Kind() const noexcept { return Current().Kind; }
    // On the start of an object or array: moves to its matching end, so the
    // whole value is consumed. On any other token: stays.
    void Skip() noexcept;

private:
    std::vector<JsonToken> tokens_;
    std::size_t next_ = 0;
};

}  // namespace Veltrane::Core::Settings
