// How the hub treats an item it shows: applied as the user, applied with
// administrator rights, only linked to, or only shown.
#pragma once

#include <string_view>

namespace Veltrane::Core::Hub {

enum class ValueClass { Applies = 0, AppliesElevated = 1, LinkOnly = 2, DisplayOnly = 3 };

constexpr std::wstring_view NameOf(ValueClass value) noexcept {
    switch (value) {
        case ValueClass::Applies: return L"Applies";
        case ValueClass::AppliesElevated: return L"AppliesElevated";
        case ValueClass::LinkOnly: return L"LinkOnly";
        case ValueClass::DisplayOnly: return L"DisplayOnly";
    }
    return L"";
}

}  // namespace Veltrane::Core::Hub
