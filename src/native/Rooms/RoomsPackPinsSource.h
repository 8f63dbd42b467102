// The voice rooms pins embedded in the program: the data resource
// "rooms-pack.pins" of the module that holds this code. A build made without
// a pins file carries none, and the setup then offers no pack.
#pragma once

#include <windows.h>

#include <optional>

#include "core/Rooms/RoomsPackPins.h"

namespace Veltrane::Native::Rooms {

class RoomsPackPinsSource {
public:
    // The pins of the module that holds this code; none when the resource is
    // missing or does not parse.
    static std::optional<Core::Rooms::RoomsPackPins> Embedded();
    // The same from another module (tests load a program as a data file).
    static std::optional<Core::Rooms::RoomsPackPins> Of(HMODULE module);
};

}  // namespace Veltrane::Native::Rooms
