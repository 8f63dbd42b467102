/*
 * Hands work to the Windows thread pool as heap-allocated functions, which Queue creates and
 * RunWork destroys, and gives threads their names.
 */
#include "core/Threading/ThreadPool.h"

#include <windows.h>

#include <memory>
#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Core::Threading {

namespace {

void CALLBACK RunWork(PTP_CALLBACK_INSTANCE, void* context) noexcept {
    // Takes ownership first, so the function and its captures are freed even when it throws.
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
    try {
        (*work)();
    } catch (...) {
    }
}

}  // namespace

void ThreadPool::Queue(std::function<void()> work) {
    if (!work) throw ArgumentNullError(L"work");
    auto item = std::make_unique<std::function<void()>>(std::move(work));
    // On failure the item is still owned here and is freed as the error leaves.
    if (!::TrySubmitThreadpoolCallback(&RunWork, item.get(), nullptr)) ThrowLastError(L"TrySubmitThreadpoolCallback");
    // The callback may already have deleted the item; release only forgets the pointer.
    item.release();
}

void NameCurrentThread(std::wstring_view name) noexcept {
    // Bound at run time: older systems and some Wine builds lack it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set) return;
    try {
        // The copy supplies the terminating null that a view need not have.
        const std::wstring text(name);
        set(::GetCurrentThread(), text.c_str());
    } catch (...) {
    }
}

}  // namespace Veltrane::Core::Threading
