#include "core/Threading/ParallelWork.h"

#include <algorithm>
#include <atomic>

#include "core/Threading/Task.h"

namespace Veltrane::Core::Threading {

std::vector<std::exception_ptr> ParallelWork::Run(std::size_t items, std::size_t threads,
                                                  const std::function<void(std::size_t item)>& work) {
    std::vector<std::exception_ptr> errors(items);
    std::atomic<std::size_t> next{0};
    const auto take = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < items;) {
            try {
                work(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<Task<void>> helpers;
    // This thread is one of them; no helper waits for an item that is not there.
    const std::size_t wanted = std::min(threads, items) > 1 ? std::min(threads, items) - 1 : 0;
    helpers.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            helpers.push_back(StartTask(take));
        } catch (...) {
            break;  // the pool took no more work: the threads there are do it
        }
    }
    take();
    // The work reads what the caller holds: nothing returns while a helper runs.
    for (const Task<void>& helper : helpers) helper.Wait();
    return errors;
}

}  // namespace Veltrane::Core::Threading
