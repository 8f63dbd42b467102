/*
 * Appends JSON text piece by piece to one string, with a single flag, needComma_, telling whether
 * the next name or value must be preceded by a comma. No stack of open containers is needed,
 * because a container that closes is itself a finished value of the one around it. Nothing checks
 * the nesting, so the caller must match each start with its end.
 */
#include "core/Settings/JsonWriter.h"

#include <charconv>
#include <cmath>

#include "core/Common/Utf.h"

namespace Veltrane::Core::Settings {

void JsonWriter::BeforeValue() {
    if (needComma_) text_ += ',';
    needComma_ = true;
}

void JsonWriter::StartObject() {
    BeforeValue();
    text_ += '{';
    needComma_ = false;
}

// The flag is set even after an empty object, since the object now stands as a value in its
// parent.
void JsonWriter::EndObject() {
    text_ += '}';
    needComma_ = true;
}

void JsonWriter::StartArray() {
    BeforeValue();
    text_ += '[';
    needComma_ = false;
}

void JsonWriter::EndArray() {
    text_ += ']';
    needComma_ = true;
}

void JsonWriter::Name(std::string_view utf8) {
    if (needComma_) text_ += ',';
    Quoted(utf8);
    text_ += ':';
    // The value belongs right after the colon, so BeforeValue must not add a comma there.
    needComma_ = false;
}

void JsonWriter::Name(std::wstring_view text) { Name(WideToUtf8(text)); }

void JsonWriter::String(std::wstring_view text) {
    BeforeValue();
    // WideToUtf8 turns a lone surrogate into U+FFFD, which every reader takes.
    Quoted(WideToUtf8(text));
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
}

void JsonWriter::Int32(std::int32_t value) {
    BeforeValue();
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
}

void JsonWriter::Float(float value) {
    // Leaves before BeforeValue, because Null calls it too and a second call would write a second
    // comma.
    if (!std::isfinite(value)) return Null();
    BeforeValue();
    text_ += FloatText(value);
}

void JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
}

std::string JsonWriter::FloatText(float value) {
    // "-0" would read back as the integer 0 and lose the sign.
    if (value == 0 && std::signbit(value)) return "-0.0";
    char buffer[32];
    // A whole value comes out without a fraction, 5.0f as "5", and reads back as a whole number,
    // which AsFiniteFloat also takes.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void JsonWriter::Quoted(std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    text_ += '"';
    for (const char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': text_ += "\\\""; break;
            case '\\': text_ += "\\\\"; break;
            case '\b': text_ += "\\b"; break;
            case '\f': text_ += "\\f"; break;
            case '\n': text_ += "\\n"; break;
            case '\r': text_ += "\\r"; break;
            case '\t': text_ += "\\t"; break;
            default:
                if (byte < 0x20) {
                    text_ += "\\u00";
                    text_ += hex[byte >> 4];
                    text_ += hex[byte & 0xF];
                } else {
                    text_ += c;
                }
        }
    }
    text_ += '"';
}

}  // namespace Veltrane::Core::Settings
