// Benchmark of the setup's own cost under Wine: a quiet sandbox install of
// the embedded payload next to a plain extraction of the same archive, and a
// dry run next to starting a program that does nothing (Sleeper 0). Run by
// hand, never by CTest, from the build folder:
//   build/wine-run build/bin/SetupBenchmark.exe [runs]
// KestrinSetup.exe and Sleeper.exe are taken from the benchmark's own folder;
// every sandbox and extraction folder is made under the temporary folder and
// deleted at the end, with the sandboxes' registry keys.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Common/Console.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/ModuleResources.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Common/ZipReader.h"
#include "core/Install/InstallBrand.h"

using namespace Veltrane::Core;
using Clock = std::chrono::steady_clock;

namespace {

std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return Paths::Parent(path);
}

// Starts the command line with its output going nowhere, waits for it and
// returns its exit code.
DWORD RunAndWait(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueFileHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));
    if (!nul) ThrowLastError(L"open NUL");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &process))
        ThrowLastError(L"start " + program);
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    return code;
}

void WriteBytes(const std::wstring& path, std::string_view bytes) {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) ThrowLastError(L"create " + path);
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        ThrowLastError(L"write " + path);
}

// The plain extraction: every entry of the archive written into the folder.
void Extract(const ZipReader& zip, const std::wstring& folder) {
    Files::CreateDirectories(folder);
    for (const auto& entry : zip.Entries()) {
        if (entry.IsDirectory()) continue;
        WriteBytes(Paths::Combine(folder, entry.Name), zip.ReadAll(entry));
    }
}

// The median of the runs, in milliseconds.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename F>
double Measure(int runs, F body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto started = Clock::now();
        body(i);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    return Median(times);
}

void Print(const std::wstring& line) { Console::WriteLine(Console::Stream::Output, line); }

std::wstring Ms(double value) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%.1f ms", value);
    return text;
}

std::wstring Ratio(double a, double b) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%.2f", b > 0 ? a / b : 0.0);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
        const std::wstring bin = OwnFolder();
        const std::wstring setup = Paths::Combine(bin, L"KestrinSetup.exe");
        const std::wstring sleeper = Paths::Combine(bin, L"Sleeper.exe");
        // The sandbox's registry root is named after its folder: unique names keep runs apart.
        const std::wstring tag = RandomHex32().substr(0, 12);
        const std::wstring root = Paths::Combine(Files::TempDirectory(), L"setup-benchmark-" + tag);
        Files::CreateDirectories(root);

        UniqueModule module(
            ::LoadLibraryExW(setup.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        if (!module) ThrowLastError(L"load " + setup);
        const auto archive = ModuleResources(module.get()).Data(L"payload.zip");
        if (!archive) throw InvalidDataError(L"KestrinSetup.exe carries no payload.zip");
        const ZipReader zip(*archive);

        const double extract =
            Measure(runs, [&](int i) { Extract(zip, Paths::Combine(root, L"extract-" + std::to_wstring(i))); });
        DWORD installCode = 0;
        const double install = Measure(runs, [&](int i) {
            const std::wstring sandbox = Paths::Combine(root, tag + L"-install-" + std::to_wstring(i));
            installCode |= RunAndWait(setup, L"--sandbox \"" + sandbox + L"\" --quiet --no-start");
        });
        DWORD dryCode = 0;
        const double dry = Measure(runs, [&](int i) {
            const std::wstring sandbox = Paths::Combine(root, tag + L"-dry-" + std::to_wstring(i));
            dryCode |= RunAndWait(setup, L"--sandbox \"" + sandbox + L"\" --dry-run");
        });
        const double nothing = Measure(runs, [&](int) { RunAndWait(sleeper, L"0"); });

        Print(L"median of " + std::to_wstring(runs) + L" runs each, payload " + std::to_wstring(archive->size()) +
              L" bytes in " + std::to_wstring(zip.Entries().size()) + L" entries");
        Print(L"plain extraction:      " + Ms(extract));
        Print(L"quiet sandbox install: " + Ms(install) + L" (exit codes " + (installCode ? L"not all 0" : L"all 0") +
              L"), ratio " + Ratio(install, extract));
        Print(L"do-nothing program:    " + Ms(nothing));
        Print(L"dry run:               " + Ms(dry) + L" (exit codes " + (dryCode ? L"not all 0" : L"all 0") +
              L"), ratio " + Ratio(dry, nothing));
        module.reset();
        Files::DeleteTree(root);
        for (int i = 0; i < runs; ++i) {
            const std::wstring key = Install::InstallBrand::Current().SandboxRegistryRoot + L"\\" + tag +
                                     L"-install-" + std::to_wstring(i);
            ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
            ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        Console::WriteLine(Console::Stream::Error, L"benchmark failed: " + MessageOf(e));
        return 1;
    }
}
