// Test helper: stands in for Windows PowerShell (Wine's own powershell.exe
// exits 0 whatever it is given).
// Usage: FakePowerShell -NoProfile -NonInteractive -NoLogo -EncodedCommand <Base64 of UTF-16LE>
// It decodes the script and, steered by the environment:
//   FAKE_POWERSHELL_SCRIPT  writes the script there (UTF-8) once it started;
//   FAKE_POWERSHELL_HOLD    waits until that file exists, then ends and
//                           writes the file named "<hold>.ended";
//   FAKE_POWERSHELL_ACT     "service": does what the file index service
//                           fragment does where it succeeds, with the values
//                           the script holds: copies the program into
//                           "Kestrin" under Program Files, creates (or points)
//                           the service "KestrinIndex" at it and records the
//                           owner under the service's "Parameters" key;
//   FAKE_POWERSHELL_EXIT    the exit code (decimal), 0 when unset.
// Exit code 90: not that command line; 91: the script cannot be decoded;
// 92: the service act failed.
#include <windows.h>
#include <shlobj.h>
#include <winsvc.h>

#include <cwchar>
#include <string>
#include <vector>

#include "../support/EncodedCommand.h"
#include "../support/PowerShellLiteral.h"
#include "core/Common/Environment.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"

namespace {

using namespace Veltrane::Core;

std::wstring ProgramFiles() {
    PWSTR path = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path))) return L"C:\\Program Files";
    const UniqueCoTaskMem owned(path);
    return path;
}

bool ActAsServiceFragment(const std::wstring& script) {
    const auto source = Veltrane::Tests::AssignedLiteral(script, L"$trniSrc");
    const auto owner = Veltrane::Tests::AssignedLiteral(script, L"$trniOwner");
    if (!source || !owner) return false;
    const std::wstring folder = Paths::Combine(ProgramFiles(), L"Kestrin");
    const std::wstring program = Paths::Combine(folder, L"KestrinIndex.exe");
    Files::CreateDirectories(folder);
    if (!::CopyFileW(source->c_str(), program.c_str(), FALSE)) return false;
    const std::wstring binary = L"\"" + program + L"\" --service";

    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    UniqueServiceHandle service(::OpenServiceW(manager.get(), L"KestrinIndex", SERVICE_ALL_ACCESS));
    if (service) {
        if (!::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                    binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            return false;
    } else {
        service.reset(::CreateServiceW(manager.get(), L"KestrinIndex", L"Kestrin file index", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!service) return false;
    }
    const std::wstring& sid = *owner;
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KestrinIndex\\Parameters",
                             L"OwnerSid", REG_SZ, sid.c_str(),
                             static_cast<DWORD>((sid.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> expected{L"-NoProfile", L"-NonInteractive", L"-NoLogo", L"-EncodedCommand"};
    if (argc != 6) return 90;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != argv[i + 1]) return 90;
    const auto script = Veltrane::Tests::DecodeEncodedCommand(argv[5]);
    if (!script) return 91;

    if (const auto file = Environment::Get(L"FAKE_POWERSHELL_SCRIPT")) {
        const std::string bytes = WideToUtf8(*script);
        Files::ReplaceAtomically(*file, bytes);
    }
    if (const auto hold = Environment::Get(L"FAKE_POWERSHELL_HOLD")) {
        while (!Files::FileExists(*hold)) ::Sleep(20);
        Files::ReplaceAtomically(*hold + L".ended", "ended");
    }
    if (Environment::Get(L"FAKE_POWERSHELL_ACT") == std::optional<std::wstring>(L"service") &&
        !ActAsServiceFragment(*script))
        return 92;
    const auto exit = Environment::Get(L"FAKE_POWERSHELL_EXIT");
    return exit ? static_cast<int>(std::wcstoul(exit->c_str(), nullptr, 10)) : 0;
}
