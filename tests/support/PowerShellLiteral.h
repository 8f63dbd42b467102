// Reads PowerShell single-quoted literals the way PowerShell's own reader
// does, for tests and test helpers that check or use generated scripts
// without running them: a literal opens with a single-quote character and
// ends at the first one that is not followed by another; such a pair stands
// for its second character. The single-quote characters are the apostrophe
// and U+2018 to U+201B. Header only; pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Tests {

inline bool IsPowerShellSingleQuote(wchar_t c) noexcept {
    return c == L'\'' || c == L'\u2018' || c == L'\u2019' || c == L'\u201A' || c == L'\u201B';
}

struct PowerShellLiteral {
    std::wstring Value;
    // The index just past the closing quote.
    std::size_t End = 0;
};

// The literal that opens at start; none when there is no opening quote
// there or the text ends before the literal does.
inline std::optional<PowerShellLiteral> ReadSingleQuoted(std::wstring_view text, std::size_t start) {
    if (start >= text.size() || !IsPowerShellSingleQuote(text[start])) return std::nullopt;
    PowerShellLiteral literal;
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (IsPowerShellSingleQuote(c)) {
            if (i + 1 >= text.size() || !IsPowerShellSingleQuote(text[i + 1])) {
                literal.End = i + 1;
                return literal;
            }
            c = text[++i];
        }
        literal.Value += c;
    }
    return std::nullopt;
}

// The value of the line "<name> = '<literal>'" of a script, when that line
// holds exactly one literal and nothing after it.
inline std::optional<std::wstring> AssignedLiteral(std::wstring_view script, std::wstring_view name) {
    const std::wstring prefix = std::wstring(name) + L" = ";
    std::size_t lineStart = 0;
    while (lineStart <= script.size()) {
        std::size_t lineEnd = script.find(L'\n', lineStart);
        if (lineEnd == std::wstring_view::npos) lineEnd = script.size();
        const std::wstring_view line = script.substr(lineStart, lineEnd - lineStart);
        if (line.substr(0, prefix.size()) == prefix) {
            const auto literal = ReadSingleQuoted(line, prefix.size());
            if (literal && literal->End == line.size()) return literal->Value;
            return std::nullopt;
        }
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

}  // namespace Veltrane::Tests
