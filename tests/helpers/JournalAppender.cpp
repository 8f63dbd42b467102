// Test helper: appends entries to a journal file through the real store, as
// another program of the product would.
// Usage: JournalAppender <journal> <count> <tag> [<go-file>]
// Appends <count> "cleanupDone" entries whose Item is "<tag>-<n>" (n from 0)
// and whose Files is n, each with a new Id. With a go file, it waits (up to
// 60 s) until that file exists, so that several helpers start at once.
// Exit code 0; 1 when an append failed (its message on standard error); 2 on
// bad arguments.
#include <windows.h>

#include <string>

#include "core/Common/Console.h"
#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Journal/FileJournalStore.h"

using namespace Veltrane::Core;

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const int count = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    const std::wstring tag = argv[3];
    if (argc > 4) {
        for (int waited = 0; !Files::FileExists(argv[4]); waited += 5) {
            if (waited > 60000) return 2;
            ::Sleep(5);
        }
    }
    try {
        Journal::FileJournalStore store(argv[1]);
        for (int i = 0; i < count; ++i)
            store.Append(Journal::CleanupDone{
                .Item = tag + L"-" + std::to_wstring(i), .Files = i, .Id = Guid::New(), .At = DateTimeOffset::Now()});
    } catch (...) {
        Console::WriteLine(Console::Stream::Error, DescribeCurrentException().Message);
        return 1;
    }
    return 0;
}
