// CertificateMarker: the friendly name that ties a trusted certificate to its
// journal entry: "Kestrin " and the entry's Id as 32 lower-case hexadecimal
// digits. The identity road names the certificate with it; the trust step's
// store query and the undo of a certificate entry look for it.
#pragma once

#include <string>

#include "core/Common/Guid.h"

namespace Veltrane::Core::Journal {

class CertificateMarker {
public:
    static std::wstring Of(const Guid& entryId) { return L"Kestrin " + entryId.ToCompact(); }
};

}  // namespace Veltrane::Core::Journal
