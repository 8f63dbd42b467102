// An absolute web address taken apart for a request: scheme, host, port and
// the path with its query (the fragment is not part of a request). The
// reader follows the generic URI syntax strictly: a scheme, "//", an
// authority with a host that is not empty and an optional port up to 65535,
// then the path; white space, control characters, backslashes and broken
// percent escapes are refused. Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Rooms {

struct WebAddress {
    // In lower case, whatever case it was written in.
    std::wstring Scheme;
    // Without the brackets of an IPv6 literal; user information is not part of it.
    std::wstring Host;
    // The port named, else the scheme's default (80 for http, 443 for https, 0 for others).
    std::uint16_t Port = 0;
    // "/" when the address has no path.
    std::wstring PathAndQuery;

    bool IsHttp() const noexcept { return Scheme == L"http" || Scheme == L"https"; }
    bool IsHttps() const noexcept { return Scheme == L"https"; }

    // Any absolute address (any scheme); none for a relative or malformed one.
    static std::optional<WebAddress> TryParse(std::wstring_view text);

    bool operator==(const WebAddress&) const = default;
};

}  // namespace Veltrane::Core::Rooms
