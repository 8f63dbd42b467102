// Outside values in the Windows PowerShell scripts the program generates.
// In a single-quoted literal PowerShell takes the apostrophe and the four
// typographic single quotes (U+2018 to U+201B) alike as the quote, so each
// of them stands doubled there; nothing else inside such a literal is
// special. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace Veltrane::Core {

struct PowerShellText {
    // The apostrophe or one of U+2018 to U+201B.
    static bool IsSingleQuote(wchar_t c) noexcept;
    // The text between apostrophes, every single quote character doubled.
    static std::wstring SingleQuoted(std::wstring_view text);
};

}  // namespace Veltrane::Core
