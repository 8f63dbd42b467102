/*
 * Turns resources embedded in a loaded module into read-only streams, and gives PayloadArchive one
 * source for the archive and one for its digest. The functions that take no module pass in the one
 * holding this code, so both forms follow the same path through SourceOf, ResourceOf and
 * HasResource.
 */
#include "Veltrane.Setup/EmbeddedPayload.h"

#include <string>

#include "core/Common/ModuleResources.h"
#include "core/Common/ViewStream.h"

namespace Veltrane::Setup {
namespace {

using Core::Install::PayloadArchive;
using Core::Install::StreamSource;

// The source keeps a view of the name, not a copy, so the name must outlive it; the class
// constants passed here do. Each call looks the resource up anew and returns a fresh stream, or
// null when it is absent.
StreamSource SourceOf(HMODULE module, std::wstring_view name) {
    return [module, name] { return EmbeddedPayload::ResourceOf(module, name); };
}

}  // namespace

HMODULE EmbeddedPayload::OwnModule() { return Core::ModuleResources::OfThisCode().Module(); }

std::unique_ptr<std::istream> EmbeddedPayload::ResourceOf(HMODULE module, std::wstring_view name) {
    const auto data = Core::ModuleResources(module).Data(name);
    if (!data) return nullptr;
    return std::make_unique<Core::ViewStream>(*data);
}

bool EmbeddedPayload::HasResource(HMODULE module, std::wstring_view name) {
    return Core::ModuleResources(module).Data(name).has_value();
}

std::unique_ptr<PayloadArchive> EmbeddedPayload::OpenFrom(HMODULE module, int& status) {
    return PayloadArchive::Open(SourceOf(module, ArchiveName), SourceOf(module, DigestName), status);
}

std::unique_ptr<PayloadArchive> EmbeddedPayload::Open(int& status) {
    // Made once and kept for later calls.
    static const StreamSource archive = SourceOf(OwnModule(), ArchiveName);
    static const StreamSource digest = SourceOf(OwnModule(), DigestName);
    return PayloadArchive::Open(archive, digest, status);
}

bool EmbeddedPayload::HasIdentityPackage() { return HasResource(OwnModule(), IdentityPackageName); }

std::unique_ptr<std::istream> EmbeddedPayload::OpenIdentityPackage() { return Resource(IdentityPackageName); }

std::unique_ptr<std::istream> EmbeddedPayload::Resource(std::wstring_view name) {
    return ResourceOf(OwnModule(), name);
}

}  // namespace Veltrane::Setup
