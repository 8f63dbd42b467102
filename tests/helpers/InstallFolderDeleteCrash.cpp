// Test helper: deletes an install folder the installer created, as the undo
// of its record does, and dies after a given step of the deletion walk when
// asked, as a kill would.
// Usage: InstallFolderDeleteCrash <install folder> <record id, 32 hex digits> [<step>]
// With a step (0 the first), the process ends itself with exit code 99 right
// after that step. Exit code 0 when the folder is gone, 1 when something is
// left or the folder is not provably ours, 2 on a bad command line.
#include <windows.h>

#include <cwchar>
#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallFolders.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;

namespace {

void Say(const std::wstring& text) {
    const std::string bytes = WideToUtf8(text) + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::optional<Guid> id = Guid::ParseCompact(argv[2]);
    if (!id) return 2;
    const int killAt = argc > 3 ? static_cast<int>(std::wcstol(argv[3], nullptr, 10)) : -1;
    try {
        int step = 0;
        const auto result = InstallFolders::DeleteCreated(argv[1], *id, InstallBrand::Current(), [&] {
            if (step++ == killAt) ::TerminateProcess(::GetCurrentProcess(), 99);
        });
        if (!result) {
            Say(L"not provably ours");
            return 1;
        }
        if (!result->Ok()) {
            Say(result->ToString());
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        Say(MessageOf(error));
        return 1;
    }
}
