// Handle kinds of the certificate and key APIs for the one RAII wrapper.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include "core/Common/UniqueResource.h"

namespace Veltrane::Native::Identity {

namespace Handles {
struct CertContext {
    using Type = PCCERT_CONTEXT;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CertFreeCertificateContext(h); }
};
struct CertStore {
    using Type = HCERTSTORE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CertCloseStore(h, 0); }
};
struct NCrypt {
    using Type = NCRYPT_HANDLE;
    static Type Invalid() noexcept { return 0; }
    static void Close(Type h) noexcept { ::NCryptFreeObject(h); }
};
}  // namespace Handles

using UniqueCertContext = Core::UniqueResource<Handles::CertContext>;
using UniqueCertStore = Core::UniqueResource<Handles::CertStore>;
// A key storage provider or a key.
using UniqueNCrypt = Core::UniqueResource<Handles::NCrypt>;

}  // namespace Veltrane::Native::Identity
