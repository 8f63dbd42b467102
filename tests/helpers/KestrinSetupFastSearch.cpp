// Test build of the setup (the real setup with its payload) for real installs
// of the fast file search step in a throw-away Wine prefix. Before the run,
// its entry point takes from the environment:
//   KESTRIN_TEST_POWERSHELL  the program the real elevated launcher starts in
//                            place of Windows PowerShell (FakePowerShell.exe);
//   KESTRIN_TEST_ELEVATION   "cancel": the administrator prompt is declined
//                            (Windows' error 1223), nothing is started;
//   KESTRIN_TEST_CONFIRM     "yes" or "no": the answer of every page shown
//                            (Continue or Cancel); each page is appended to
//                            the file KESTRIN_TEST_PAGES names (title, main
//                            instruction and content, then a line "--"), and
//                            the journal as it stands when the page appears
//                            is copied to that name with ".journal" appended.
// Without these the build behaves as KestrinSetup.exe.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "Veltrane.Setup/Program.h"
#include "core/Common/Environment.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "native/Identity/ElevatedPowerShell.h"
#include "native/Windowing/TaskDialogHooks.h"

namespace {

using namespace Veltrane;
using Native::Identity::ElevatedPowerShell;

void AppendTo(const std::wstring& path, const std::string& text) {
    const Core::UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

HRESULT WINAPI AnswerPage(const TASKDIALOGCONFIG* config, int* button, int*, BOOL*) {
    try {
        if (const auto pages = Core::Environment::Get(L"KESTRIN_TEST_PAGES")) {
            const auto text = [](PCWSTR s) { return Core::WideToUtf8(s ? std::wstring(s) : std::wstring()); };
            AppendTo(*pages, text(config->pszWindowTitle) + "\n" + text(config->pszMainInstruction) + "\n" +
                                 text(config->pszContent) + "\n--\n");
            const std::wstring journal =
                Core::Paths::Combine(Core::Diagnostics::AppPaths::DataDir(), L"journal.jsonl");
            const std::wstring copy = *pages + L".journal";
            if (!::CopyFileW(journal.c_str(), copy.c_str(), FALSE)) Core::Files::ReplaceAtomically(copy, "");
        }
    } catch (...) {
        return E_FAIL;
    }
    *button = Core::Environment::Get(L"KESTRIN_TEST_CONFIRM") == std::optional<std::wstring>(L"yes") ? 100 : 2;
    return S_OK;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 1;
    try {
        std::optional<ElevatedPowerShell::LauncherHook::ScopedOverride> launcher;
        if (Core::Environment::Get(L"KESTRIN_TEST_ELEVATION") == std::optional<std::wstring>(L"cancel")) {
            launcher.emplace(ElevatedPowerShell::Launcher(),
                             [](const std::wstring&, const std::wstring&, std::chrono::nanoseconds) {
                                 return ElevatedPowerShell::Launched{.Win32Error = ElevatedPowerShell::ErrorCancelled};
                             });
        } else if (const auto standIn = Core::Environment::Get(L"KESTRIN_TEST_POWERSHELL")) {
            launcher.emplace(ElevatedPowerShell::Launcher(),
                             [program = *standIn](const std::wstring&, const std::wstring& arguments,
                                                  std::chrono::nanoseconds timeout) {
                                 return ElevatedPowerShell::LaunchElevated(program, arguments, timeout);
                             });
        }
        std::optional<Native::Windowing::TaskDialogApi::ScopedOverride> pages;
        if (Core::Environment::Get(L"KESTRIN_TEST_CONFIRM")) pages.emplace(&AnswerPage);
        const std::vector<std::wstring> args(argv + 1, argv + argc);
        code = Setup::Program::GuardedMain(args);
    } catch (...) {
        code = 1;
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return code;
}
