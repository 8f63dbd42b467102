// The process's thread pool (the Windows thread pool) and thread naming.
//
// Queue runs a work item on a pool thread; an error that escapes the item is
// dropped, so items catch what they need to report. Safe from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace Veltrane::Core::Threading {

class ThreadPool {
public:
    // Raises IoError when the pool cannot take the item.
    static void Queue(std::function<void()> work);
};

// Names the calling thread for debuggers and crash dumps; does nothing where
// the platform has no thread names.
void NameCurrentThread(std::wstring_view name) noexcept;

}  // namespace Veltrane::Core::Threading
