/*
 * Runs a body on a detached thread of its own, with the COM apartment set up before the body and
 * torn down after it.
 */
#include "core/Threading/StaThread.h"

#include <windows.h>
#include <objbase.h>

#include <system_error>
#include <thread>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Threading/ThreadPool.h"

namespace Veltrane::Core::Threading::Detail {

void StartStaThread(std::wstring name, std::function<void()> body) {
    try {
        // The name is copied, not moved, because the error text below still needs it.
        std::thread([name, body = std::move(body)]() mutable {
            NameCurrentThread(name);
            const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            body();
            body = nullptr;  // what the work captured goes while the apartment still stands
            // Only a successful initialisation, S_FALSE included, may be balanced by
            // CoUninitialize.
            if (SUCCEEDED(com)) ::CoUninitialize();
        }).detach();
    } catch (const std::system_error& error) {
        throw IoError(L"Could not start the thread " + name + L": " + Utf8ToWide(error.what()));
    }
}

}  // namespace Veltrane::Core::Threading::Detail
