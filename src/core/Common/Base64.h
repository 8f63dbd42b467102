// Base64 text of bytes (the standard alphabet with "=" padding), for byte
// values that a text format stores. Pure function; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace Veltrane::Core::Base64 {

std::wstring Encode(std::string_view bytes);

}  // namespace Veltrane::Core::Base64
