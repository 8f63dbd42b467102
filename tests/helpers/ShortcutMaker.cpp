// Test helper: makes a shell link the way the product does, for scripts that
// lay out a previous install in a throw-away prefix.
// Usage: ShortcutMaker <link path> <target>; exit code 0 when the link exists.
#include <windows.h>

#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "native/Install/ShellLinks.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    try {
        using namespace Veltrane;
        const std::wstring link = argv[1], target = argv[2];
        Native::Install::ShellLinks::Create(link, target, Core::Paths::Parent(target), L"", target, std::nullopt);
        return Core::Files::FileExists(link) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}
