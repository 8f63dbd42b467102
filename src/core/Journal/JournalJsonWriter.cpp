/*
 * Builds one compact JSON text by appending to a single string. Names and values pass through
 * BeforeValue, which decides about the comma from two pieces of state: a stack with one flag per
 * open container, and afterName_, set between a name and its value. The caller must pair each
 * Begin with its End and follow each Name with one value, as nothing here checks the order.
 */
#include "core/Journal/JournalJsonWriter.h"

#include <charconv>

namespace Veltrane::Core::Journal {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned unit) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(Hex[(unit >> shift) & 15]);
}

template <class T>
void AppendNumber(std::string& out, T value) {
    // The longest values, such as -9223372036854775808, take 20 characters, so the conversion
    // cannot run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void JournalJsonWriter::AppendEscaped(std::string& out, std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned>(static_cast<char16_t>(text[i]));
        switch (c) {
            case '\\':
                // Here continue moves on to the next character; only the default case breaks out
                // to the range checks below the switch.
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '"':
            case '&':
            case '\'':
            case '+':
            case '<':
            case '>':
            case '`':
                AppendUnicodeEscape(out, c);
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && static_cast<char16_t>(text[i + 1]) >= 0xDC00 &&
                   static_cast<char16_t>(text[i + 1]) <= 0xDFFF) {
            AppendUnicodeEscape(out, c);
            AppendUnicodeEscape(out, static_cast<char16_t>(text[++i]));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendUnicodeEscape(out, 0xFFFD);
        } else {
            AppendUnicodeEscape(out, c);
        }
    }
}

// In {"a":1,"b":2} the name a finds the flag false and only sets it, the value 1 just clears
// afterName_, and the name b finds the flag true and gets the comma.
void JournalJsonWriter::BeforeValue() {
    if (afterName_) {
        afterName_ = false;
        return;
    }
    if (!hasElement_.empty()) {
        if (hasElement_.back()) out_.push_back(',');
        hasElement_.back() = true;
    }
}

void JournalJsonWriter::BeginObject() {
    BeforeValue();
    out_.push_back('{');
    // Pushed after BeforeValue, so that the comma is decided by the enclosing container's flag,
    // not by the new one.
    hasElement_.push_back(false);
}

void JournalJsonWriter::EndObject() {
    out_.push_back('}');
    hasElement_.pop_back();
}

void JournalJsonWriter::BeginArray() {
    BeforeValue();
    out_.push_back('[');
    hasElement_.push_back(false);
}

void JournalJsonWriter::EndArray() {
    out_.push_back(']');
    hasElement_.pop_back();
}

void JournalJsonWriter::Name(std::string_view name) {
    BeforeValue();
    out_.push_back('"');
    out_ += name;
    out_ += "\":";
    afterName_ = true;
}

void JournalJsonWriter::String(std::wstring_view text) {
    BeforeValue();
    out_.push_back('"');
    AppendEscaped(out_, text);
    out_.push_back('"');
}

void JournalJsonWriter::Plain(std::string_view text) {
    BeforeValue();
    out_.push_back('"');
    out_ += text;
    out_.push_back('"');
}

void JournalJsonWriter::Number(std::int64_t value) {
    BeforeValue();
    AppendNumber(out_, value);
}

void JournalJsonWriter::Number(std::uint64_t value) {
    BeforeValue();
    AppendNumber(out_, value);
}

void JournalJsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JournalJsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

}  // namespace Veltrane::Core::Journal
