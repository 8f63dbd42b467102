// The install's baseline for the setup benchmark: a program that carries the
// same payload as the setup and does the least an install must: the
// archive's SHA-256 checked, one inflate of each entry and a write of the
// files into the folder given (made when missing). Nothing is flushed,
// journalled or registered.
// Usage: PlainExtractor <folder>; exit code 0, 1 on any failure, 3 when the digest differs.
#include <string>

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
        for (const ZipEntry& entry : zip.Entries()) Veltrane::Benchmarks::WriteEntry(zip, entry, folder);
        return 0;
    } catch (...) {
        return 1;
    }
}
