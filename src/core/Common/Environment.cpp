/*
 * Reads, changes and copies this process's environment and expands references against it. Get and
 * Expand each call Win32 with a guessed buffer and, when it is too small, grow it to the size the
 * call reports and ask again. They loop rather than retry once because another thread may lengthen
 * the value between two calls.
 */
#include "core/Common/Environment.h"

#include <windows.h>

#include "core/Common/Strings.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Core::Environment {

std::optional<std::wstring> Get(std::wstring_view name) {
    // A view need not end in a null, which the Win32 call requires, hence the copy.
    const std::wstring key(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Zero also comes back for an empty value; the error code, cleared before the call,
            // tells the two apart.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        // A fitting result excludes the null, a too small buffer's includes it: 256 characters
        // report 257, and the second round returns 256.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.assign(length, L'\0');
    }
}

void Set(std::wstring_view name, const std::optional<std::wstring>& value) {
    const std::wstring key(name);
    if (!::SetEnvironmentVariableW(key.c_str(), value ? value->c_str() : nullptr)) {
        if (!value && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return;
        ThrowLastError(L"set environment variable " + key);
    }
}

std::wstring BlockWithout(std::wstring_view name) {
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block) ThrowLastError(L"read the environment");
    std::wstring out;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\x" start with '=': they are kept as they are.
        const std::size_t eq = text.find(L'=', 1);
        const std::wstring_view key = text.substr(0, eq == std::wstring_view::npos ? text.size() : eq);
        if (Strings::EqualsIgnoreCase(key, name)) continue;
        out.append(text);
        out.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(block);
    // A second null ends the block: "A=1" alone becomes A=1, null, null.
    out.push_back(L'\0');
    return out;
}

std::wstring Expand(std::wstring_view text) {
    const std::wstring source(text);
    std::wstring out(source.size() + 64, L'\0');
    for (;;) {
        const DWORD needed = ::ExpandEnvironmentStringsW(source.c_str(), out.data(), static_cast<DWORD>(out.size()));
        if (needed == 0) ThrowLastError(L"expand environment references");
        // Unlike in Get, the count includes the null on success too, so equality still fits.
        if (needed <= out.size()) {
            out.resize(needed - 1);  // the count includes the terminating null
            return out;
        }
        out.assign(needed, L'\0');
    }
}

}  // namespace Veltrane::Core::Environment
