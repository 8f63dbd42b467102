// The install's second baseline for the setup benchmark: the plain
// extractor's work, with each entry inflated and written on a thread of its
// own: the archive's SHA-256 checked, one inflate of each entry at once and a
// write of the files into the folder given (made when missing). Nothing is
// flushed, journalled or registered.
// Usage: ParallelExtractor <folder>; exit code 0, 1 on any failure, 3 when the digest differs.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Baseline.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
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
                    const std::wstring path = Paths::Combine(folder, entry.Name);
                    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr));
                    if (!file) ThrowLastError(L"create " + path);
                    zip.Read(entry, [&](std::string_view piece) {
                        DWORD written = 0;
                        if (!::WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr))
                            ThrowLastError(L"write " + path);
                    });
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
