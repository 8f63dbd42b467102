#include "core/QuickLook/FileFacts.h"

#include "core/Text/Tx.h"

namespace Veltrane::Core::QuickLook {

using Text::Tx;

std::wstring FileFacts::Size(std::int64_t bytes) {
    if (bytes < 0) return {};
    if (bytes < 1024) return Tx::Format(L"core1.facts.bytes", std::to_wstring(bytes));
    std::size_t unit = 0;
    std::int64_t divisor = 1024;
    while (unit + 1 < Units.size() && bytes / divisor >= 1024) {
        divisor *= 1024;
        ++unit;
    }
    // Tenths of the unit; the divisor is even, so an exact half rounds up.
    const std::int64_t tenths = (bytes / divisor) * 10 + ((bytes % divisor) * 10 + divisor / 2) / divisor;
    std::wstring text = std::to_wstring(tenths / 10);
    if (tenths % 10 != 0) text += Tx::CurrentCulture()->Number.DecimalSeparator + std::to_wstring(tenths % 10);
    return text + L" " + std::wstring(Units[unit]);
}

}  // namespace Veltrane::Core::QuickLook
