// SHA-256 through the platform's cryptography (BCrypt): the one hasher of
// the program, fed in pieces so that large files and archives never need
// to be held twice.
//
// One instance is used by one thread at a time; separate instances are
// independent. A failure of the platform's provider raises IoError.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Veltrane::Core {

class Sha256 {
public:
    static constexpr std::size_t DigestSize = 32;
    using Digest = std::array<std::uint8_t, DigestSize>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::string_view bytes);
    // The digest of everything fed so far.
    // REQUIRES: called once; the hasher takes no more input afterwards.
    Digest Finish();

    static Digest Of(std::string_view bytes);
    // The whole file, read in 4,096-byte pieces (opened for reading, sharing reads).
    static Digest OfFile(std::wstring_view path);
    // The digest as 64 upper-case hexadecimal digits.
    static std::wstring ToHex(const Digest& digest);
    // Exactly 64 hexadecimal digits in either case: a digest's text form.
    static bool IsHex(std::wstring_view text) noexcept;
    static std::string_view AsBytes(const Digest& digest) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Veltrane::Core
