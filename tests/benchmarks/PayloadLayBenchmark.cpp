// Benchmark of the payload lay against a plain extraction of the same
// archive: the real payload embedded in KestrinSetup.exe (read from the
// setup beside this program), laid into a fresh install folder and over an
// existing install (staging, recovery check, the swap with its backups and
// the commit), side by side with ExtractTo into a fresh folder of the same
// kind. Rounds alternate so both see the same disk and cache. Run by hand,
// never by CTest:
//   build/wine-run build/bin/PayloadLayBenchmark.exe [rounds] [folder]
// The folder (default: a new one under the temporary folder) is removed at the end.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "core/Common/Console.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Install/PayloadLay.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Print(const std::wstring& line) { Console::WriteLine(Console::Stream::Output, line); }

std::wstring SetupPath() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    return Paths::Combine(Paths::Parent(self), L"KestrinSetup.exe");
}

double Lay(const std::wstring& dir, const IPayload& payload) {
    const auto start = Clock::now();
    auto lay = PayloadLay::Stage(dir, payload, [](const std::wstring&) {});
    lay->SwapIn();
    lay->Commit();
    return Ms(Clock::now() - start);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        const int rounds = argc > 1 ? std::max(1, static_cast<int>(std::wcstol(argv[1], nullptr, 10))) : 15;
        const std::wstring folder =
            argc > 2 ? Paths::FullPath(argv[2])
                     : Paths::Combine(Files::TempDirectory(), L"kestrin-lay-benchmark-" + RandomHex32().substr(0, 8));
        Files::CreateDirectories(folder);

        const std::wstring setup = SetupPath();
        UniqueModule module(::LoadLibraryExW(setup.c_str(), nullptr,
                                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        if (!module) ThrowLastError(L"load " + setup);
        int status = -1;
        const auto payload = Veltrane::Setup::EmbeddedPayload::OpenFrom(module.get(), status);
        if (!payload) throw InvalidDataError(L"the setup's payload did not open: status " + std::to_wstring(status));

        std::vector<double> extract, fresh, update;
        for (int round = 0; round < rounds; ++round) {
            const std::wstring plain = Paths::Combine(folder, L"plain-" + std::to_wstring(round) + L"\\Kestrin");
            const auto start = Clock::now();
            payload->ExtractTo(plain);
            extract.push_back(Ms(Clock::now() - start));

            const std::wstring installed = Paths::Combine(folder, L"lay-" + std::to_wstring(round) + L"\\Kestrin");
            fresh.push_back(Lay(installed, *payload));
            update.push_back(Lay(installed, *payload));

            Files::DeleteTree(Paths::Parent(plain));
            Files::DeleteTree(Paths::Parent(installed));
        }
        Files::DeleteTree(folder);

        const double base = Median(extract);
        wchar_t line[300];
        std::swprintf(line, 300, L"payload: %.1f MB in 7 files; %d rounds; medians:",
                      static_cast<double>(payload->PayloadBytes()) / (1024.0 * 1024.0), rounds);
        Print(line);
        std::swprintf(line, 300, L"  plain extraction         %8.1f ms", base);
        Print(line);
        std::swprintf(line, 300, L"  lay into a fresh folder  %8.1f ms  (%.2f x the extraction)", Median(fresh),
                      Median(fresh) / base);
        Print(line);
        std::swprintf(line, 300, L"  lay over an install      %8.1f ms  (%.2f x the extraction)", Median(update),
                      Median(update) / base);
        Print(line);
        return 0;
    } catch (const std::exception& error) {
        Console::WriteLine(Console::Stream::Error, MessageOf(error));
        return 1;
    }
}
