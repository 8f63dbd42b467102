// Starts shortcut work that never ends, waits out its time-out and returns
// from its entry: exit code 0 when the time-out came and the process ended
// anyway, 1 when the work did not time out, 2 on any other error.
#include <windows.h>

#include "core/Common/Errors.h"
#include "native/Install/ShellLinks.h"

int wmain() {
    try {
        Veltrane::Native::Install::ShellLinks::OnSta([] {
            ::Sleep(INFINITE);
            return 0;
        });
        return 1;
    } catch (const Veltrane::Core::TimeoutError&) {
        return 0;
    } catch (...) {
        return 2;
    }
}
