// The install's second baseline for the setup benchmark: the plain
// extractor's work, with each entry inflated and written on a thread of its
// own: the archive's SHA-256 checked, one inflate of each entry at once and a
// write of the files into the folder given (made when missing). Nothing is
// flushed, journalled or registered.
// Usage: ParallelExtractor <folder>; exit code 0, 1 on any failure, 3 when the digest differs.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Baseline.h"

using namespace Veltrane::Core;

int wmain(int argc, wchar_t** argv) {
    return Veltrane::Benchmarks::RunExtractor(argc, argv, [](const ZipReader& zip, const std::wstring& folder) {
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (const ZipEntry& entry : zip.Entries()) {
            threads.emplace_back([&zip, &entry, &folder, &failed] {
                try {
                    Veltrane::Benchmarks::WriteEntry(zip, entry, folder);
                } catch (...) {
                    failed = true;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        return !failed;
    });
}
