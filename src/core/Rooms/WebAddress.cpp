/*
 * Takes an address apart from left to right, working on views of the input and copying out only
 * the pieces it keeps. TryParse runs PlainCharacters over the whole text first, so the later steps
 * can rely on every '%' being followed by two digits. It then cuts off the scheme, the authority
 * and the tail in that order, and checks the host with RegName or Ipv6Literal. A failed check
 * gives none, never a half-filled address.
 */
#include "core/Rooms/WebAddress.h"

#include "core/Common/Hex.h"

namespace Veltrane::Core::Rooms {
namespace {

bool IsAlpha(wchar_t c) noexcept { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

// The characters an address may hold anywhere: no white space, no control
// characters, no backslash, and every '%' starting an escape of two digits.
bool PlainCharacters(std::wstring_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c <= 0x20 || c == 0x7F || c == L'\\' || c == L'"' || c == L'<' || c == L'>' || c == L'^' ||
            c == L'`' || c == L'{' || c == L'|' || c == L'}')
            return false;
        // The C1 control characters; other characters from 0x80 up pass and stay as they were
        // written.
        if (c >= 0x80 && c <= 0x9F) return false;
        // The length test comes first, so the two reads stay inside the text: "a%2" has size 3 and
        // its '%' at 1, and 1 + 2 >= 3 refuses it.
        if (c == L'%' && (i + 2 >= text.size() || !Hex::IsDigit(text[i + 1]) || !Hex::IsDigit(text[i + 2]))) return false;
    }
    return true;
}

// A registered name or an IPv4 address: unreserved characters, escapes and sub-delimiters.
bool RegName(std::wstring_view host) noexcept {
    if (host.empty()) return false;
    for (const wchar_t c : host) {
        if (IsAlpha(c) || IsDigit(c) || c >= 0x80) continue;
        switch (c) {
            // '%' needs no further test here, because PlainCharacters has already checked its
            // digits.
            case L'-': case L'.': case L'_': case L'~': case L'%': case L'!': case L'$': case L'&': case L'\'':
            case L'(': case L')': case L'*': case L'+': case L',': case L';': case L'=':
                continue;
            default:
                return false;
        }
    }
    return true;
}

bool Ipv6Literal(std::wstring_view host) noexcept {
    if (host.size() < 2) return false;
    for (const wchar_t c : host)
        if (!Hex::IsDigit(c) && c != L':' && c != L'.') return false;
    return host.find(L':') != std::wstring_view::npos;
}

}  // namespace

std::optional<WebAddress> WebAddress::TryParse(std::wstring_view text) {
    if (text.empty() || !PlainCharacters(text)) return std::nullopt;

    const std::size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos || colon == 0 || !IsAlpha(text[0])) return std::nullopt;
    WebAddress address;
    for (std::size_t i = 0; i < colon; ++i) {
        const wchar_t c = text[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != L'+' && c != L'-' && c != L'.') return std::nullopt;
        // The default port below and IsHttp compare the scheme exactly, so they depend on this
        // lower case.
        address.Scheme += (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
    std::wstring_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != L"//") return std::nullopt;
    rest.remove_prefix(2);

    const std::size_t authorityEnd = rest.find_first_of(L"/?#");
    std::wstring_view authority = rest.substr(0, authorityEnd);
    std::wstring_view tail = authorityEnd == std::wstring_view::npos ? std::wstring_view() : rest.substr(authorityEnd);
    // User information goes before the port is sought, because it may hold a colon itself:
    // "u:p@host:81" leaves "host:81".
    if (const std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);

    std::wstring_view host;
    std::wstring_view port;
    bool portGiven = false;
    // A literal is full of colons, so its end is found by the bracket, and only a port may follow
    // it.
    if (!authority.empty() && authority.front() == L'[') {
        const std::size_t close = authority.find(L']');
        if (close == std::wstring_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        if (!Ipv6Literal(host)) return std::nullopt;
        const std::wstring_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != L':') return std::nullopt;
            port = after.substr(1);
            portGiven = true;
        }
    } else {
        // Without a colon, npos makes the host the whole authority. With two, as in "a:b:80", the
        // host is "a:b", which RegName refuses for its colon.
        const std::size_t portColon = authority.rfind(L':');
        host = authority.substr(0, portColon);
        if (portColon != std::wstring_view::npos) {
            port = authority.substr(portColon + 1);
            portGiven = true;
        }
        if (!RegName(host)) return std::nullopt;
    }
    address.Host = std::wstring(host);

    if (portGiven && !port.empty()) {
        std::uint32_t value = 0;
        for (const wchar_t c : port) {
            if (!IsDigit(c)) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - L'0');
            // Tested after each digit, so value is at most 655359 here and cannot wrap, however
            // long the port is.
            if (value > 65535) return std::nullopt;
        }
        address.Port = static_cast<std::uint16_t>(value);
    } else {
        address.Port = address.Scheme == L"http" ? 80 : address.Scheme == L"https" ? 443 : 0;
    }

    // The fragment stays with the client.
    const std::size_t hash = tail.find(L'#');
    if (hash != std::wstring_view::npos) {
        if (tail.find(L'#', hash + 1) != std::wstring_view::npos) return std::nullopt;
        tail = tail.substr(0, hash);
    }
    address.PathAndQuery = tail.empty() || tail.front() != L'/' ? L"/" + std::wstring(tail) : std::wstring(tail);
    return address;
}

}  // namespace Veltrane::Core::Rooms
