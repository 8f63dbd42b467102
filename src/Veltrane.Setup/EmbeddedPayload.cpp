#include "Veltrane.Setup/EmbeddedPayload.h"

#include <streambuf>
#include <string>

namespace Veltrane::Setup {
namespace {

using Core::Install::PayloadArchive;
using Core::Install::StreamSource;

// A read-only view of bytes that stay in place (a locked resource).
class ViewBuffer final : public std::streambuf {
public:
    ViewBuffer(const char* data, std::size_t size) {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }
};

class ViewStream final : public std::istream {
public:
    ViewStream(const char* data, std::size_t size) : std::istream(nullptr), buffer_(data, size) { rdbuf(&buffer_); }

private:
    ViewBuffer buffer_;
};

HRSRC Find(HMODULE module, std::wstring_view name) {
    const std::wstring n(name);
    return ::FindResourceW(module, n.c_str(), RT_RCDATA);
}

StreamSource SourceOf(HMODULE module, std::wstring_view name) {
    return [module, name] { return EmbeddedPayload::ResourceOf(module, name); };
}

}  // namespace

HMODULE EmbeddedPayload::OwnModule() noexcept {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&EmbeddedPayload::OwnModule), &module);
    return module;
}

std::unique_ptr<std::istream> EmbeddedPayload::ResourceOf(HMODULE module, std::wstring_view name) {
    const HRSRC info = Find(module, name);
    if (!info) return nullptr;
    const DWORD size = ::SizeofResource(module, info);
    const HGLOBAL loaded = ::LoadResource(module, info);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data && size != 0) return nullptr;
    return std::make_unique<ViewStream>(static_cast<const char*>(data), size);
}

bool EmbeddedPayload::HasResource(HMODULE module, std::wstring_view name) { return Find(module, name) != nullptr; }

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
