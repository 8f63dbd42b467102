// The payload embedded in the built KestrinSetup.exe, for tests of the
// setup's library (the test program itself embeds none).
#pragma once

#include <windows.h>

#include <memory>

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {

// The verified payload with EmbeddedPayload's status; none when it cannot be
// opened. The setup stays loaded, so the payload may read from it at any time.
inline std::unique_ptr<Core::Install::PayloadArchive> OpenSetupPayload(int& status) {
    const auto setup = static_cast<HMODULE>(LoadedAsData(L"KestrinSetup.exe"));
    status = -1;
    if (!setup) return nullptr;
    return Setup::EmbeddedPayload::OpenFrom(setup, status);
}

}  // namespace Veltrane::Tests
