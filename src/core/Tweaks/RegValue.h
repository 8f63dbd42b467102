// Registry data as text, the value the undo rules read and write through
// IRegistryAccess: the stored kind and the data written out by kind
// (Dword and Qword as unsigned decimal numbers, String and ExpandString as
// the text with references unexpanded, Binary as hexadecimal digit pairs,
// lower case when read). Pure value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Tweaks/RegistryVocabulary.h"

namespace Veltrane::Core::Tweaks {

struct RegValue {
    RegType Type = RegType::String;
    std::wstring Data;

    bool operator==(const RegValue&) const = default;
    // "RegValue { Type = Dword, Data = 1 }"
    std::wstring ToString() const;
};

// Registry data written out as an unsigned decimal number: digits only (no
// sign, no white space, no separators), else FormatError; past max,
// OverflowError.
std::uint64_t ParseUnsignedDecimal(std::wstring_view text, std::uint64_t max);
// Binary data written out as hexadecimal digit pairs in either case, else FormatError.
std::string ParseHexBytes(std::wstring_view text);

}  // namespace Veltrane::Core::Tweaks
