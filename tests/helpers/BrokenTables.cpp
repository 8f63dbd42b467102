// Test helper built with string tables that hold one key twice: every
// lookup must raise the load's error, the same one each time.
// Prints one line per lookup ("<type>: <message>") and "same" or "different".
#include <string>

#include "core/Common/Console.h"
#include "core/Common/Errors.h"
#include "core/Text/Tx.h"

using namespace Veltrane::Core;
using Console::Stream;

int wmain() {
    const void* first = nullptr;
    bool same = true;
    for (int i = 0; i < 3; ++i) {
        try {
            if (i == 1)
                Text::Tx::Format(L"dup.key", 1);
            else
                Text::Tx::Get(L"dup.key");
            Console::WriteLine(Stream::Output, L"no error");
            return 1;
        } catch (const Error& e) {
            Console::WriteLine(Stream::Output, std::wstring(e.TypeName()) + L": " + e.Message());
            if (!first) first = &e;
            same = same && first == &e;
        }
    }
    Console::WriteLine(Stream::Output, same ? L"same" : L"different");
    return 0;
}
