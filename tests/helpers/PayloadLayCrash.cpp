// Test helper: lays a payload archive into an install folder, and dies at
// one position of the swap, its undo or its commit when asked, as a crash or
// a power loss would.
// Usage: PayloadLayCrash <install folder> <payload.zip> [lay|recover|fail] [<step> <position>]
//   lay      Stage, SwapIn, Commit (the default)
//   recover  Stage, then Restore: a run that fails right after staging
//   fail     Stage, SwapIn, then Restore: a run that fails after the swap
// With a step of the lay's step observer ("rename", "movein", "aside",
// "takeback", "putback", "commit") and a position, the process ends itself
// with exit code 99 when the observer is told that position. The step
// "inflate" ends it while the staging extracts the payload, once <position> + 1
// entries are inflating at once (each has written its first piece and is held
// there); exit code 98 when that many were not under way together in 20 s.
// Exit code 0 when the run finished, 1 on an error (its message on stderr).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Sha256.h"
#include "core/Common/Utf.h"
#include "core/Install/PayloadArchive.h"
#include "core/Install/PayloadLay.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring dir = argv[1];
    const std::wstring mode = argc > 3 ? argv[3] : L"lay";
    const std::wstring killStep = argc > 5 ? argv[4] : L"";
    const int killAt = argc > 5 ? static_cast<int>(std::wcstol(argv[5], nullptr, 10)) : -1;
    try {
        const std::string zip = Files::ReadAll(argv[2]);
        const std::string digest = WideToUtf8(Sha256::ToHex(Sha256::Of(zip)));
        PayloadArchive::FileCalls calls = PayloadArchive::FileCalls::Native();
        std::mutex lock;
        std::set<std::wstring> inflating;
        if (killStep == L"inflate") {
            calls.Write = [&, write = calls.Write](void* file, std::string_view bytes, const std::wstring& path) {
                write(file, bytes, path);
                {
                    const std::lock_guard guard(lock);
                    if (!inflating.insert(path).second) return;
                    if (static_cast<int>(inflating.size()) > killAt) ::TerminateProcess(::GetCurrentProcess(), 99);
                }
                // Held mid-entry until the others are under way too.
                ::Sleep(20000);
                ::TerminateProcess(::GetCurrentProcess(), 98);
            };
        }
        int status = -1;
        const auto payload = PayloadArchive::Open([&] { return std::make_unique<std::istringstream>(zip); },
                                                  [&] { return std::make_unique<std::istringstream>(digest); }, status,
                                                  calls);
        if (!payload) return 3;
        auto lay = PayloadLay::Stage(dir, *payload, [](const std::wstring&) {});
        lay->SetStepObserver([&](const std::wstring& step, int position) {
            if (step == killStep && position == killAt) ::TerminateProcess(::GetCurrentProcess(), 99);
        });
        if (mode == L"recover") {
            lay->Restore();
            return 0;
        }
        lay->SwapIn();
        if (mode == L"fail") {
            lay->Restore();
            return 0;
        }
        lay->Commit();
        return 0;
    } catch (const std::exception& error) {
        const std::string text = WideToUtf8(MessageOf(error)) + "\n";
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return 1;
    }
}
