// The setup program's own embedded resources: the payload archive
// "payload.zip" with its digest "payload.sha256", and the identity package
// when a build carries one. The only way the setup reaches them.
//
// Resources live as long as their module; streams copy nothing until read,
// and the payload reads and hashes its archive where the resource lies.
// Safe on any thread.
#pragma once

#include <windows.h>

#include <istream>
#include <memory>
#include <string_view>

#include "core/Install/PayloadArchive.h"

namespace Veltrane::Setup {

class EmbeddedPayload {
public:
    static constexpr std::wstring_view ArchiveName = L"payload.zip";
    static constexpr std::wstring_view DigestName = L"payload.sha256";
    static constexpr std::wstring_view IdentityPackageName = L"Kestrin.Identity.unsigned.msix";

    // The verified payload, or none with PayloadArchive's status (3 when the
    // digest does not match).
    static std::unique_ptr<Core::Install::PayloadArchive> Open(int& status);
    static bool HasIdentityPackage();
    // The package source of the identity road; none when not embedded.
    static std::unique_ptr<std::istream> OpenIdentityPackage();
    // A new read-only stream over the named resource, or none.
    static std::unique_ptr<std::istream> Resource(std::wstring_view name);

    // The same over another module (a test loads the real setup as a data file).
    // REQUIRES: the module stays loaded while its streams are read and while
    // a payload opened from it lives.
    static std::unique_ptr<Core::Install::PayloadArchive> OpenFrom(HMODULE module, int& status);
    static bool HasResource(HMODULE module, std::wstring_view name);
    static std::unique_ptr<std::istream> ResourceOf(HMODULE module, std::wstring_view name);
    // The module that holds this code: the setup program itself.
    static HMODULE OwnModule();
};

}  // namespace Veltrane::Setup
