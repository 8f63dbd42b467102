// Composite formatting of the texts: "{0}", "{1,-8}", "{0:N0}" filled from a
// list of arguments in a given culture. "{{" and "}}" stand for one brace.
// An absent argument is written as nothing; a text argument ignores the
// format; numbers follow NumberText. A malformed pattern, or an index past
// the arguments, raises FormatError.
//
// Pure: the culture is passed in, never taken from the process.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/Text/Culture.h"

namespace Veltrane::Core::Text {

// One argument of a composite format: absent, a text or a number.
class FormatArg {
public:
    FormatArg() noexcept = default;
    FormatArg(std::nullopt_t) noexcept {}
    FormatArg(std::nullptr_t) noexcept {}
    FormatArg(std::wstring text) : value_(std::move(text)) {}
    FormatArg(std::wstring_view text) : value_(std::wstring(text)) {}
    FormatArg(const wchar_t* text) : value_(text ? Value(std::wstring(text)) : Value()) {}
    FormatArg(const std::optional<std::wstring>& text) : value_(text ? Value(*text) : Value()) {}
    template <std::signed_integral T>
        requires(!std::same_as<T, wchar_t>)
    FormatArg(T number) noexcept : value_(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, wchar_t> && !std::same_as<T, char16_t>)
    FormatArg(T number) noexcept : value_(static_cast<std::uint64_t>(number)) {}
    FormatArg(double number) noexcept : value_(number) {}
    FormatArg(bool) = delete;

    bool IsAbsent() const noexcept { return std::holds_alternative<std::monostate>(value_); }
    std::wstring ToText(std::wstring_view format, const Culture& culture) const;

private:
    using Value = std::variant<std::monostate, std::wstring, std::int64_t, std::uint64_t, double>;
    Value value_;
};

class CompositeFormat {
public:
    static std::wstring Format(std::wstring_view pattern, std::span<const FormatArg> args, const Culture& culture);
};

}  // namespace Veltrane::Core::Text
