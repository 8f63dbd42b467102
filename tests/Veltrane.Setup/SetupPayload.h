// The payload embedded in the built KestrinSetup.exe, for tests of the
// setup's library (the test program itself embeds none).
#pragma once

#include <windows.h>

#include <memory>

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "core/Common/UniqueResource.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {

// The verified payload with EmbeddedPayload's status; none when it cannot be opened.
inline std::unique_ptr<Core::Install::PayloadArchive> OpenSetupPayload(int& status) {
    const Core::UniqueModule setup(::LoadLibraryExW(BinFile(L"KestrinSetup.exe").c_str(), nullptr,
                                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    status = -1;
    if (!setup) return nullptr;
    return Setup::EmbeddedPayload::OpenFrom(setup.get(), status);
}

}  // namespace Veltrane::Tests
