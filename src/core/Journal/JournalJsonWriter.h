// The writer of one compact journal line. nlohmann's writer cannot be used:
// the journal escapes more characters (every one outside printable ASCII,
// and " & ' + < > ` as \u escapes with upper-case digits), and the line must
// match other writers of the file byte for byte.
//
// Used by JournalJsonContext only. Not thread-safe; one writer per line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Journal {

class JournalJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // A member name (plain ASCII, written as it is) and the colon.
    void Name(std::string_view name);
    // A text value, escaped.
    void String(std::wstring_view text);
    // A string value made only of characters that need no escaping (a GUID,
    // a time, an enumeration name, a discriminator), written as it is.
    void Plain(std::string_view text);
    void Number(std::int64_t value);
    void Number(std::uint64_t value);
    void Bool(bool value);
    void Null();

    std::string Take() { return std::move(out_); }

    // Appends the text, escaped, without quotes. A lone surrogate is written
    // as U+FFFD, since no reader takes it back.
    static void AppendEscaped(std::string& out, std::wstring_view text);

private:
    void BeforeValue();

    std::string out_;
    // One flag per open object or array: whether it already holds an element.
    std::vector<bool> hasElement_;
    bool afterName_ = false;
};

}  // namespace Veltrane::Core::Journal
