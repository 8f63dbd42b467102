/*
 * Reads the pins resource of a module, decodes its bytes to text by their byte order mark and
 * parses it; a missing resource and a failed parse both give none.
 */
#include "native/Rooms/RoomsPackPinsSource.h"

#include "core/Common/ModuleResources.h"
#include "core/Common/Utf.h"

namespace Veltrane::Native::Rooms {

std::optional<Core::Rooms::RoomsPackPins> RoomsPackPinsSource::Embedded() {
    return Of(Core::ModuleResources::OfThisCode().Module());
}

std::optional<Core::Rooms::RoomsPackPins> RoomsPackPinsSource::Of(HMODULE module) {
    const auto bytes = Core::ModuleResources(module).Data(Core::Rooms::RoomsPackNames::PinsResource);
    if (!bytes) return std::nullopt;
    return Core::Rooms::RoomsPackPins::TryParse(Core::DecodeWithByteOrderMark(*bytes));
}

}  // namespace Veltrane::Native::Rooms
