// Test helper: saves a settings record again and again, to race another saver.
// Usage: SettingsSaver <settings-path> <count> <language> <go-file>
// Waits (up to 30 s) for the go file, so that two savers start together, then
// saves <count> times a record whose language is <language> and whose hint
// list holds 500 copies of it, so a torn file would show. Exit code 0 when
// every save succeeded, 1 after the first failure (its message on stderr),
// 2 for bad arguments or no go file.
#include <windows.h>

#include <string>

#include "core/Common/Console.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Settings/SettingsStore.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Settings;

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    const SettingsStore store(argv[1]);
    const int count = std::stoi(argv[2]);
    const std::wstring language = argv[3];
    for (int waited = 0; !Files::FileExists(argv[4]); waited += 5) {
        if (waited > 30000) return 2;
        ::Sleep(5);
    }
    const ShellSettings record =
        ShellSettings().WithLanguage(language).WithHintsSeen(MakeTextList(TextList(500, language)));
    try {
        for (int i = 0; i < count; ++i) store.Save(record);
    } catch (const std::exception& e) {
        Console::WriteLine(Console::Stream::Error, MessageOf(e));
        return 1;
    }
    return 0;
}
