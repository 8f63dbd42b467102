// A compact JSON writer for the settings file: no white space anywhere
// between tokens, strings as UTF-8 with only the escapes JSON requires.
//
// The caller drives the structure (names inside objects, values after
// names); the writer only places commas. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Veltrane::Core::Settings {

class JsonWriter {
public:
    void StartObject();
    void EndObject();
    void StartArray();
    void EndArray();
    void Name(std::string_view utf8);
    void Name(std::wstring_view text);
    void String(std::wstring_view text);
    void Bool(bool value);
    void Int32(std::int32_t value);
    // The shortest text that reads back as the same 32-bit value; a value
    // that JSON cannot hold (infinite, not a number) is written as null.
    void Float(float value);
    void Null();

    const std::string& Text() const noexcept { return text_; }
    std::string Take() noexcept { return std::move(text_); }

    // The shortest text of the value, as Float writes it.
    static std::string FloatText(float value);

private:
    void BeforeValue();
    void Quoted(std::string_view utf8);

    std::string text_;
    bool needComma_ = false;
};

}  // namespace Veltrane::Core::Settings
