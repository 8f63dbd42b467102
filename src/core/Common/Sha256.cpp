/*
 * Computes SHA-256 digests from bytes handed in piece by piece, keeping the provider, the hash
 * memory and the hash handle in one private state. The constructor makes that state ready, Update
 * may then run any number of times, and Finish ends it, after which both refuse. The one-shot
 * helpers run the same sequence on a local hasher. A failing platform call leaves as an exception
 * that names the call.
 */
#include "core/Common/Sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Core {
namespace {

// Takes the highest byte first so that the digits read like the number: 0xC000000D is encoded from
// the bytes C0, 00, 00, 0D.
[[noreturn]] void ThrowStatus(NTSTATUS status, const wchar_t* call) {
    const auto value = static_cast<std::uint32_t>(status);
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    throw IoError(std::wstring(L"SHA-256: ") + call + L" failed with status 0x" +
                  Hex::Encode(std::string_view(bytes, 4)));
}

// An NTSTATUS is negative for warnings and errors; success and informational values pass.
void Check(NTSTATUS status, const wchar_t* call) {
    if (status < 0) ThrowStatus(status, call);
}

struct AlgorithmTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
    using Type = BCRYPT_HASH_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::BCryptDestroyHash(h); }
};

}  // namespace

// Members are destroyed in reverse order: the hash handle, then its memory, then the provider it
// was created from.
struct Sha256::State {
    UniqueResource<AlgorithmTraits> algorithm;
    // The hash object's memory must outlive the hash handle: declared before it.
    std::vector<UCHAR> object;
    UniqueResource<HashTraits> hash;
    bool finished = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    Check(::BCryptOpenAlgorithmProvider(state_->algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          L"BCryptOpenAlgorithmProvider");
    DWORD objectLength = 0, written = 0;
    Check(::BCryptGetProperty(state_->algorithm.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                              sizeof objectLength, &written, 0),
          L"BCryptGetProperty");
    // The hash works inside this buffer until it is destroyed, so the vector must not be resized
    // after BCryptCreateHash.
    state_->object.resize(objectLength);
    Check(::BCryptCreateHash(state_->algorithm.get(), state_->hash.put(), state_->object.data(), objectLength,
                             nullptr, 0, 0),
          L"BCryptCreateHash");
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    if (state_->finished) throw InvalidOperationError(L"SHA-256: the digest was already taken.");
    while (!bytes.empty()) {
        // The length parameter is a 32-bit ULONG, so input goes in pieces of at most 1 GiB: 2.5
        // GiB takes three calls.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        Check(::BCryptHashData(state_->hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk,
                               0),
              L"BCryptHashData");
        bytes.remove_prefix(chunk);
    }
}

Sha256::Digest Sha256::Finish() {
    if (state_->finished) throw InvalidOperationError(L"SHA-256: the digest was already taken.");
    // Set before the platform call, so a failed attempt also closes the hasher.
    state_->finished = true;
    Digest digest{};
    Check(::BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
          L"BCryptFinishHash");
    return digest;
}

Sha256::Digest Sha256::Of(std::string_view bytes) {
    Sha256 hasher;
    hasher.Update(bytes);
    return hasher.Finish();
}

Sha256::Digest Sha256::OfFile(std::wstring_view path) {
    const std::wstring p(path);
    // Sharing only reads makes the open fail while another handle has write access, and keeps new
    // writers out during hashing.
    UniqueFileHandle file(
        ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(L"open " + p);
    Sha256 hasher;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) ThrowLastError(L"read " + p);
        if (read == 0) break;
        hasher.Update(std::string_view(buffer, read));
    }
    return hasher.Finish();
}

std::wstring Sha256::ToHex(const Digest& digest) { return Hex::Encode(AsBytes(digest), Hex::Case::Upper); }

bool Sha256::IsHex(std::wstring_view text) noexcept {
    if (text.size() != DigestSize * 2) return false;
    for (const wchar_t c : text)
        if (!Hex::IsDigit(c)) return false;
    return true;
}

std::string_view Sha256::AsBytes(const Digest& digest) noexcept {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace Veltrane::Core
