// The payload embedded in the built KestrinSetup.exe, for tests of the
// setup's library (the test program itself embeds none).
#pragma once

#include <windows.h>

#include <memory>

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {

// The verified payload with EmbeddedPayload's status; none when it cannot be opened.
// The payload reads the archive where it lies, so the setup stays loaded as a
// data file for the rest of the test program's life.
inline std::unique_ptr<Core::Install::PayloadArchive> OpenSetupPayload(int& status) {
    static const HMODULE setup = ::LoadLibraryExW(BinFile(L"KestrinSetup.exe").c_str(), nullptr,
                                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    status = -1;
    if (!setup) return nullptr;
    return Setup::EmbeddedPayload::OpenFrom(setup, status);
}

}  // namespace Veltrane::Tests
