// The error vocabulary shared by every subsystem.
//
// Errors inside a subsystem are exceptions derived from Error; at a
// subsystem's boundary they become result records or user texts, which name
// the error by TypeName() (a stable short name such as "IOException") and
// Message(). Input/output and access-denied failures are the expected ones;
// callers catch those two by type and let everything else fail the step.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace Veltrane::Core {

class Error : public std::exception {
public:
    explicit Error(std::wstring message, std::uint32_t win32Code = 0,
                   std::exception_ptr inner = nullptr);

    const std::wstring& Message() const noexcept { return message_; }
    // The Win32 error code that caused it, 0 when none.
    std::uint32_t Win32Code() const noexcept { return win32Code_; }
    const std::exception_ptr& Inner() const noexcept { return inner_; }
    virtual std::wstring_view TypeName() const noexcept = 0;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::wstring message_;
    std::string what_;
    std::uint32_t win32Code_;
    std::exception_ptr inner_;
};

#define VELTRANE_ERROR_TYPE(Name, Base, Short)                                  \
    class Name : public Base {                                                 \
    public:                                                                    \
        using Base::Base;                                                      \
        std::wstring_view TypeName() const noexcept override { return Short; } \
    };

// A failed read, write, open, move or other input/output operation.
VELTRANE_ERROR_TYPE(IoError, Error, L"IOException")
// A path longer than the platform allows.
VELTRANE_ERROR_TYPE(PathTooLongError, IoError, L"PathTooLongException")
// The operating system refused access.
VELTRANE_ERROR_TYPE(AccessDeniedError, Error, L"UnauthorizedAccessException")
// Data that does not have the required form (a damaged file, a bad record).
VELTRANE_ERROR_TYPE(InvalidDataError, Error, L"InvalidDataException")
// A JSON document that is malformed or does not fit the record it is read into.
VELTRANE_ERROR_TYPE(JsonError, InvalidDataError, L"JsonException")
// Text that does not have the required form (a string-table line, a format pattern).
VELTRANE_ERROR_TYPE(FormatError, Error, L"FormatException")
// A caller passed a bad argument.
VELTRANE_ERROR_TYPE(ArgumentError, Error, L"ArgumentException")
// A required argument was absent; the message names it.
VELTRANE_ERROR_TYPE(ArgumentNullError, ArgumentError, L"ArgumentNullException")
// The operation is not valid in the object's current state.
VELTRANE_ERROR_TYPE(InvalidOperationError, Error, L"InvalidOperationException")
// The operation or form is not supported.
VELTRANE_ERROR_TYPE(NotSupportedError, Error, L"NotSupportedException")
// This Windows lacks the function the operation needs; the message names it.
VELTRANE_ERROR_TYPE(PlatformNotSupportedError, NotSupportedError, L"PlatformNotSupportedException")
// A number too large for the width it is stored in.
VELTRANE_ERROR_TYPE(OverflowError, Error, L"OverflowException")
// A wait ran out of time.
VELTRANE_ERROR_TYPE(TimeoutError, Error, L"TimeoutException")
// The work was cancelled.
VELTRANE_ERROR_TYPE(OperationCanceledError, Error, L"OperationCanceledException")

#undef VELTRANE_ERROR_TYPE

// The short type name of any exception: Error's own name, "OutOfMemoryException"
// for std::bad_alloc, otherwise "Exception".
std::wstring TypeNameOf(const std::exception& error);
// The message of any exception (Error's message, else what() as UTF-8).
std::wstring MessageOf(const std::exception& error);
// The short name and message of the exception in flight; call inside catch.
struct CaughtError {
    std::wstring TypeName;
    std::wstring Message;
    bool operator==(const CaughtError&) const = default;
};
CaughtError DescribeCurrentException() noexcept;

// True for the two failure kinds that callers are expected to absorb.
bool IsIoOrAccess(const std::exception& error) noexcept;

// An ArgumentError that names the argument after its message:
// "<message> (Parameter '<name>')".
ArgumentError ArgumentErrorFor(std::wstring_view parameter, std::wstring_view message);

}  // namespace Veltrane::Core
