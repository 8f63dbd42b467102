// The install's baseline for the setup benchmark: a program that carries the
// same payload as the setup and does the least an install must: the
// archive's SHA-256 checked, one inflate of each entry and a write of the
// files into the folder given (made when missing). Nothing is flushed,
// journalled or registered.
// Usage: PlainExtractor <folder>; exit code 0, 1 on any failure, 3 when the digest differs.
#include <string>

#include "Baseline.h"

using namespace Veltrane::Core;

int wmain(int argc, wchar_t** argv) {
    return Veltrane::Benchmarks::RunExtractor(argc, argv, [](const ZipReader& zip, const std::wstring& folder) {
        for (const ZipEntry& entry : zip.Entries()) Veltrane::Benchmarks::WriteEntry(zip, entry, folder);
        return true;
    });
}
