/*
 * Fills a text pattern from an argument list in one pass from left to right. Format copies literal
 * characters, folds doubled braces and parses each item into an index, a width and a format
 * string; FormatArg::ToText then renders the chosen argument, and Format pads the result. An error
 * at any point throws, so a caller never gets a partly filled text.
 */
#include "core/Text/CompositeFormat.h"

#include "core/Common/Errors.h"
#include "core/Text/NumberText.h"

namespace Veltrane::Core::Text {
namespace {

[[noreturn]] void Malformed(std::wstring_view pattern) {
    throw FormatError(L"Input string was not in a correct format: " + std::wstring(pattern));
}

bool IsDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

}  // namespace

std::wstring FormatArg::ToText(std::wstring_view format, const Culture& culture) const {
    // Needs one overload for each alternative of Value, or std::visit will not compile. Only the
    // numeric ones use the format and the culture.
    struct Visitor {
        std::wstring_view format;
        const Culture& culture;
        std::wstring operator()(std::monostate) const { return {}; }
        std::wstring operator()(const std::wstring& text) const { return text; }
        std::wstring operator()(std::int64_t n) const { return NumberText::Format(n, format, culture.Number); }
        std::wstring operator()(std::uint64_t n) const { return NumberText::Format(n, format, culture.Number); }
        std::wstring operator()(double n) const { return NumberText::Format(n, format, culture.Number); }
    };
    return std::visit(Visitor{format, culture}, value_);
}

std::wstring CompositeFormat::Format(std::wstring_view pattern, std::span<const FormatArg> args,
                                     const Culture& culture) {
    std::wstring out;
    out.reserve(pattern.size() + 16 * args.size());
    const std::size_t n = pattern.size();
    std::size_t i = 0;
    while (i < n) {
        const wchar_t c = pattern[i];
        // A closing brace that ends an item is consumed by the item code below, so one met here
        // must be doubled. In "{0:N0}}}" the first brace ends the item and the other two give one
        // literal brace.
        if (c == L'}') {
            if (i + 1 < n && pattern[i + 1] == L'}') {
                out.push_back(L'}');
                i += 2;
                continue;
            }
            Malformed(pattern);
        }
        if (c != L'{') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Tested before an item is parsed, so "{{0}}" comes out as "{0}" and takes no argument.
        if (i + 1 < n && pattern[i + 1] == L'{') {
            out.push_back(L'{');
            i += 2;
            continue;
        }
        // {index[,alignment][:format]}
        ++i;
        if (i >= n || !IsDigit(pattern[i])) Malformed(pattern);
        std::size_t index = 0;
        while (i < n && IsDigit(pattern[i])) {
            index = index * 10 + static_cast<std::size_t>(pattern[i] - L'0');
            // Checked after each digit, so the next multiplication starts from at most 1000000 and
            // cannot overflow. The alignment below is capped in the same way.
            if (index > 1'000'000) Malformed(pattern);
            ++i;
        }
        while (i < n && pattern[i] == L' ') ++i;
        long alignment = 0;
        if (i < n && pattern[i] == L',') {
            ++i;
            while (i < n && pattern[i] == L' ') ++i;
            const bool left = i < n && pattern[i] == L'-';
            if (left) ++i;
            if (i >= n || !IsDigit(pattern[i])) Malformed(pattern);
            while (i < n && IsDigit(pattern[i])) {
                alignment = alignment * 10 + (pattern[i] - L'0');
                if (alignment > 1'000'000) Malformed(pattern);
                ++i;
            }
            if (left) alignment = -alignment;
            while (i < n && pattern[i] == L' ') ++i;
        }
        // Stays empty without a colon, and also for "{0:}". The format runs to the first closing
        // brace, so it cannot contain a brace of either kind.
        std::wstring_view format;
        if (i < n && pattern[i] == L':') {
            const std::size_t start = ++i;
            while (i < n && pattern[i] != L'}') {
                if (pattern[i] == L'{') Malformed(pattern);
                ++i;
            }
            format = pattern.substr(start, i - start);
        }
        // Catches an item the pattern ends too early, as in "{0", and stray characters, as in
        // "{0x}".
        if (i >= n || pattern[i] != L'}') Malformed(pattern);
        ++i;
        // Comes after the whole item is parsed, so a malformed item is reported as such even when
        // its index is also too large. Arguments the pattern never names are no error.
        if (index >= args.size())
            throw FormatError(L"Index (zero based) must be less than the size of the argument list: " +
                              std::wstring(pattern));
        std::wstring text = args[index].ToText(format, culture);
        // A negative alignment pads on the right: "abc" under "{0,-8}" gets five spaces after it,
        // 42 under "{0,5}" three before it. Longer text is never cut, and an absent argument is
        // still padded to the full width.
        const std::size_t width = static_cast<std::size_t>(alignment < 0 ? -alignment : alignment);
        if (text.size() < width) {
            const std::wstring pad(width - text.size(), L' ');
            text = alignment < 0 ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

}  // namespace Veltrane::Core::Text
