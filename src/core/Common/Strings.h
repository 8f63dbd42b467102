// Text rules that must not depend on the user's locale: ordinal comparison
// ignoring case (the platform's file-name comparison), invariant casing and
// white-space trimming. Never use towupper or the C locale for these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Strings {

// Ordinal comparison ignoring case as the file system does it: i = I and
// e-acute = E-acute, but dotless i and dotted I stay distinct.
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) noexcept;
bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) noexcept;
bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) noexcept;
std::wstring ToUpperInvariant(std::wstring_view text);
std::wstring ToLowerInvariant(std::wstring_view text);
// True for the characters .NET counts as white space.
bool IsWhiteSpace(wchar_t c) noexcept;
bool IsBlank(std::wstring_view text) noexcept;
std::wstring_view Trim(std::wstring_view text) noexcept;
std::wstring_view TrimChar(std::wstring_view text, wchar_t c) noexcept;
std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator);
// The parts of a list such as "a; b;;c", trimmed, with empty ones dropped.
std::vector<std::wstring> SplitTrimmed(std::wstring_view text, wchar_t separator);
// The parts with the separator between each two, none after the last.
std::wstring Join(const std::vector<std::wstring>& parts, std::wstring_view separator);

}  // namespace Veltrane::Core::Strings
