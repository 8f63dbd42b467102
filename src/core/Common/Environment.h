// Process environment through the Win32 calls only: the C runtime's getenv
// does not see changes made with SetEnvironmentVariableW.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Environment {

// The value, or none when the variable is not set (an empty value is a value).
std::optional<std::wstring> Get(std::wstring_view name);
// Sets the variable for this process; none removes it.
void Set(std::wstring_view name, const std::optional<std::wstring>& value);
// The environment block of this process without the named variable
// (ignoring case), for a child started with CREATE_UNICODE_ENVIRONMENT.
std::wstring BlockWithout(std::wstring_view name);
// The text with its %NAME% references replaced by this process's values;
// references to unset variables stay as they stand.
std::wstring Expand(std::wstring_view text);

}  // namespace Veltrane::Core::Environment
