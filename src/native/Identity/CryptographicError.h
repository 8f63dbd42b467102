// The error of a failed cryptographic, certificate or signing call, with the
// result code (an HRESULT, or the Windows error the call reported) that the
// identity road's callers look at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Common/Errors.h"

namespace Veltrane::Native::Identity {

// An error that carries a result code of the platform.
class CodedError : public Core::Error {
public:
    CodedError(std::int32_t code, std::wstring message) : Error(std::move(message)), code_(code) {}
    std::int32_t HResult() const noexcept { return code_; }

private:
    std::int32_t code_;
};

class CryptographicError : public CodedError {
public:
    using CodedError::CodedError;
    std::wstring_view TypeName() const noexcept override { return L"CryptographicException"; }
};

// A failed call of the Windows Runtime (the package manager), with its HRESULT.
class ComError : public CodedError {
public:
    using CodedError::CodedError;
    std::wstring_view TypeName() const noexcept override { return L"COMException"; }
};

// The code as 8 upper-case hexadecimal digits ("8007007F").
std::wstring CodeHex(std::int32_t code);
// "<context>: <system text> (0x8007007F)".
std::wstring CodeMessage(std::wstring_view context, std::int32_t code);
[[noreturn]] void ThrowCrypto(std::int32_t code, std::wstring_view context);
// The calling thread's last Windows error as an HRESULT; E_FAIL when the
// failed call left none, so a failure never reads as success.
std::int32_t LastErrorCode() noexcept;

}  // namespace Veltrane::Native::Identity
