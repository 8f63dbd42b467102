#include "core/Common/Base64.h"

namespace Veltrane::Core::Base64 {

std::wstring Encode(std::string_view bytes) {
    static constexpr wchar_t Alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::wstring out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += {Alphabet[v >> 18], Alphabet[v >> 12 & 63], Alphabet[v >> 6 & 63], Alphabet[v & 63]};
    }
    if (const std::size_t rest = bytes.size() - i; rest == 1) {
        const unsigned v = at(i) << 16;
        out += {Alphabet[v >> 18], Alphabet[v >> 12 & 63], L'=', L'='};
    } else if (rest == 2) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += {Alphabet[v >> 18], Alphabet[v >> 12 & 63], Alphabet[v >> 6 & 63], L'='};
    }
    return out;
}

}  // namespace Veltrane::Core::Base64
