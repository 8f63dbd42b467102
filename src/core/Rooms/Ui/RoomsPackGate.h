// The size text of the voice rooms pack shown with the offer and the
// download's progress: decimal megabytes to one decimal, in the number
// format of the current UI culture. Safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Veltrane::Core::Rooms::Ui {

class RoomsPackGate {
public:
    // 12,345,678 bytes: "12.3 MB" (English), "12,3 MB" (Turkish); a half tenth goes away from zero.
    static std::wstring Size(std::int64_t bytes);
};

}  // namespace Veltrane::Core::Rooms::Ui
