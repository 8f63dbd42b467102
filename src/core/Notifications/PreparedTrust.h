// A signed identity package's certificate, ready to be trusted: its SHA-1
// thumbprint (40 upper-case hexadecimal digits) and the DER bytes of the
// public certificate, without its key. Pure value.
#pragma once

#include <string>

namespace Veltrane::Core::Notifications {

struct PreparedTrust {
    std::wstring Thumbprint;
    std::string PublicDer;

    bool operator==(const PreparedTrust&) const = default;
    // "PreparedTrust { Thumbprint = ..., PublicDer = 812 bytes }"
    std::wstring ToString() const {
        return L"PreparedTrust { Thumbprint = " + Thumbprint + L", PublicDer = " + std::to_wstring(PublicDer.size()) +
               L" bytes }";
    }
};

}  // namespace Veltrane::Core::Notifications
