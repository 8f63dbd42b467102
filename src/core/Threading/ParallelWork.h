// Runs a handful of independent items at once on the thread pool: the
// payload's entries while they inflate, the old programs while they are
// deleted.
//
// Run takes the items in order, up to `threads` at once, the calling thread
// one of them (so one thread means all on the caller), and returns only when
// every item has run, with each item's own error. When the pool takes no
// work, the threads there are do it all. Safe from any thread; the work is
// called from several threads at once.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace Veltrane::Core::Threading {

class ParallelWork {
public:
    // work(0) .. work(items - 1); the result holds, at each item's index, the
    // error that item raised, or null when it ran through.
    static std::vector<std::exception_ptr> Run(std::size_t items, std::size_t threads,
                                               const std::function<void(std::size_t item)>& work);
};

}  // namespace Veltrane::Core::Threading
