/*
 * Cuts the program path out of a service's command line, choosing the rule by the first character
 * after leading blanks.
 */
#include "core/Index/ImagePathParser.h"

#include "core/Common/Strings.h"

namespace Veltrane::Core::Index {

std::optional<std::wstring> ImagePathParser::Exe(std::optional<std::wstring_view> binaryPath) {
    if (!binaryPath || Strings::IsBlank(*binaryPath)) return std::nullopt;
    std::wstring_view text = *binaryPath;
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    std::wstring_view program;
    if (!text.empty() && text.front() == L'"') {
        text.remove_prefix(1);
        program = text.substr(0, text.find(L'"'));
    } else {
        // Unquoted, C:\My App\a.exe -k gives C:\My, as the cut is at the first blank.
        program = text.substr(0, text.find_first_of(L" \t"));
    }
    if (program.empty()) return std::nullopt;
    return std::wstring(program);
}

}  // namespace Veltrane::Core::Index
