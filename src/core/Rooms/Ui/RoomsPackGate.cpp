#include "core/Rooms/Ui/RoomsPackGate.h"

#include "core/Text/Tx.h"

namespace Veltrane::Core::Rooms::Ui {

std::wstring RoomsPackGate::Size(std::int64_t bytes) {
    // Rounded in whole tenths of a megabyte: a floating-point value would round some halves down.
    const bool negative = bytes < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const std::uint64_t tenths = magnitude / 100000 + (magnitude % 100000 >= 50000 ? 1 : 0);
    const auto culture = Text::Tx::CurrentCulture();
    std::wstring text = negative && tenths != 0 ? culture->Number.NegativeSign : L"";
    text += std::to_wstring(tenths / 10) + culture->Number.DecimalSeparator + std::to_wstring(tenths % 10) + L" MB";
    return text;
}

}  // namespace Veltrane::Core::Rooms::Ui
