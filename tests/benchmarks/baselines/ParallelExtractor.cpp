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
#include "core/Common/Files.h"
#include "core/Common/ZipReader.h"

using namespace Veltrane::Core;

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 1;
    try {
        const auto archive = Veltrane::Benchmarks::VerifiedArchive();
        if (!archive) return 3;
        const std::wstring folder = argv[1];
        Files::CreateDirectories(folder);
        const ZipReader zip(*archive);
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
        return failed ? 1 : 0;
    } catch (...) {
        return 1;
    }
}
