// The image entry of the setup programs, ahead of the C++ runtime's own: the
// first thing the process does is limit its library search to System32.
//
// The setup runs from the user's downloads folder, where any other download
// can stand beside it. Its load-time imports are all libraries Windows takes
// from System32 only; everything else (the libraries bound on first use, the
// ones loaded by name, and whatever a system library loads by name) is then
// looked for in System32 and never in the setup's own folder. This runs
// before the runtime, its static constructors and every thread.
#include <windows.h>

extern "C" int WinMainCRTStartup();

extern "C" int KestrinSetupImageEntry() {
    // Fails only for flags the system does not know; every supported Windows knows this one.
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) ::ExitProcess(1);
    return WinMainCRTStartup();
}
