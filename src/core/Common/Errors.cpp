/*
 * Gives errors their texts and reduces any exception to a short type name and a message. The
 * choice goes by dynamic type, so a derived error keeps its own name, while exceptions from
 * elsewhere get a general one.
 */
#include "core/Common/Errors.h"

#include <new>

#include "core/Common/Utf.h"

namespace Veltrane::Core {

Error::Error(std::wstring message, std::uint32_t win32Code, std::exception_ptr inner)
    : message_(std::move(message)),
      what_(WideToUtf8(message_)),
      win32Code_(win32Code),
      inner_(std::move(inner)) {}

std::wstring TypeNameOf(const std::exception& error) {
    if (auto* own = dynamic_cast<const Error*>(&error)) return std::wstring(own->TypeName());
    if (dynamic_cast<const std::bad_alloc*>(&error)) return L"OutOfMemoryException";
    return L"Exception";
}

std::wstring MessageOf(const std::exception& error) {
    if (auto* own = dynamic_cast<const Error*>(&error)) return own->Message();
    return Utf8ToWide(error.what());
}

CaughtError DescribeCurrentException() noexcept {
    // The outer try catches what building the strings may itself throw, such as std::bad_alloc,
    // which would otherwise end the process at noexcept. Rethrowing with no exception in flight
    // also terminates.
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            return {TypeNameOf(e), MessageOf(e)};
        } catch (...) {
            return {L"Exception", L"unknown error"};
        }
    } catch (...) {
        return {L"Exception", L"unknown error"};
    }
}

// Derived types count as well: a PathTooLongError is an IoError.
bool IsIoOrAccess(const std::exception& error) noexcept {
    return dynamic_cast<const IoError*>(&error) != nullptr ||
           dynamic_cast<const AccessDeniedError*>(&error) != nullptr;
}

ArgumentError ArgumentErrorFor(std::wstring_view parameter, std::wstring_view message) {
    return ArgumentError(std::wstring(message) + L" (Parameter '" + std::wstring(parameter) + L"')");
}

}  // namespace Veltrane::Core
