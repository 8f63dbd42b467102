/*
 * Builds single-quoted PowerShell literals by copying the text and repeating each quote character
 * as itself, so it's becomes 'it''s'.
 */
#include "core/Common/PowerShellText.h"

namespace Veltrane::Core {

bool PowerShellText::IsSingleQuote(wchar_t c) noexcept { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

std::wstring PowerShellText::SingleQuoted(std::wstring_view text) {
    std::wstring quoted = L"'";
    quoted.reserve(text.size() + 2);
    for (const wchar_t c : text) {
        quoted += c;
        if (IsSingleQuote(c)) quoted += c;
    }
    return quoted + L"'";
}

}  // namespace Veltrane::Core
