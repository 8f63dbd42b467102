// libFuzzer target for the ZIP reader, built natively (not for Windows) by
// scripts/fuzz-zip.sh. Any input may be refused with InvalidDataError;
// anything else (a crash, a sanitizer report, another exception, a hang)
// is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Common/Errors.h"
#include "core/Common/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Veltrane::Core;
    try {
        const ZipReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const ZipEntry& entry : reader.Entries()) {
            try {
                std::uint64_t total = 0;
                reader.Read(entry, [&total](std::string_view piece) { total += piece.size(); });
                (void)entry.IsDirectory();
            } catch (const InvalidDataError&) {
            }
        }
    } catch (const InvalidDataError&) {
    }
    return 0;
}
