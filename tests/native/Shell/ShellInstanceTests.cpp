// Control of the running product under Wine and Xvfb, with helper programs
// copied under the product's names. Each test uses a window class and a
// folder of its own, so parallel tests never see each other's processes.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Utf.h"
#include "native/Shell/ShellInstance.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Shell;
using namespace Veltrane::Tests;

namespace {

// The name goes to the helper as its first argument and to ShellInstance as the class to look for,
// so both sides must get the same string from one call.
std::wstring UniqueClass() { return L"Kestrin.Host.test-" + RandomHex32().substr(0, 12); }

// FindWindowW searches the top-level windows of the whole desktop, so it also sees the window of a
// helper process.
bool WindowOf(const std::wstring& windowClass) { return ::FindWindowW(windowClass.c_str(), nullptr) != nullptr; }

// The helper copied into the folder under a product program's name.
std::wstring Place(const wchar_t* helper, const std::wstring& folder, const wchar_t* name) {
    // The path that comes back is what ChildProcess starts, so the running process carries the
    // product's file name, which the checks by image path go by.
    return CopyBinFileAs(helper, folder + L"\\" + name);
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    // The steady clock does not jump when the system time is set, so the measured spans hold.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(ShellInstanceTests, NoWindowOfTheClassAnswersTrueAtOnce) {
    // Without waiting out the limit it was given.
    const auto start = std::chrono::steady_clock::now();
    // The class name is fresh, so no window has it. With nothing to close the answer is true, the
    // same as after a shell that did close.
    EXPECT_TRUE(ShellInstance::QuitByClass(UniqueClass(), 120000));
    // The bound is the limit itself, so a slow machine does not fail the test, while a call that
    // sat out the limit would.
    EXPECT_LT(MillisecondsSince(start), 120000);
}

TEST(ShellInstanceTests, ShellClosesOnRequest) {
    const std::wstring windowClass = UniqueClass();
    ChildProcess shell(BinFile(L"WindowHost.exe"), {windowClass, L"close", L"120000"});
    // The window must exist before the request is made. Without this wait QuitByClass could find
    // no window and answer true at once, and the test would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return WindowOf(windowClass); }, 30000));
    EXPECT_TRUE(ShellInstance::QuitByClass(windowClass, 30000));
    // The helper's exit code tells the two endings apart: 0 when it closed itself, 1 when it was
    // ended by force, as the StopUnder test below expects.
    EXPECT_EQ(shell.Wait(10000), 0u) << "ended by its own hand, not by force";
}

TEST(ShellInstanceTests, ShellThatIgnoresTheRequestIsReportedAndNeverEnded) {
    const std::wstring windowClass = UniqueClass();
    ChildProcess shell(BinFile(L"WindowHost.exe"), {windowClass, L"ignore", L"120000"});
    ASSERT_TRUE(WaitUntil([&] { return WindowOf(windowClass); }, 30000));
    // This helper does not react to the request, so the call runs through its whole limit; one
    // second keeps the test short.
    EXPECT_FALSE(ShellInstance::QuitByClass(windowClass, 1000));
    // Wait(0) only looks: an empty result means that the process has not exited.
    EXPECT_FALSE(shell.Wait(0).has_value()) << "still running";
    EXPECT_TRUE(WindowOf(windowClass));
}

TEST(ShellInstanceTests, StopUnderEndsTheFoldersProductProcessesWithinOneBudget) {
    TestFolder folder(L"shell");
    const std::wstring install = folder / L"Programs\\Kestrin";
    // The sibling's path begins with the install folder's path, so a plain prefix comparison
    // without a separator would wrongly take it in.
    const std::wstring sibling = folder / L"Programs\\Kestrin2";
    const std::wstring windowClass = UniqueClass();
    ChildProcess watchdog(Place(L"Sleeper.exe", install, L"KestrinWatchdog.exe"), {L"120000"});
    ChildProcess media(Place(L"Sleeper.exe", install, L"KestrinMedia.exe"), {L"120000"});
    // Helper.exe lies in the install folder but its name is not in ProcessNames, so it must be
    // neither counted nor stopped.
    ChildProcess other(Place(L"Sleeper.exe", install, L"Helper.exe"), {L"120000"});
    ChildProcess neighbour(Place(L"Sleeper.exe", sibling, L"KestrinWatchdog.exe"), {L"120000"});
    const std::wstring shellPath = Place(L"WindowHost.exe", install, L"Kestrin.exe");
    // The shell is told to ignore the close request, which makes it the one process StopUnder has
    // to report as a survivor.
    ChildProcess shell(shellPath, {windowClass, L"ignore", L"120000"});
    // The three are the watchdog, the media program and the shell; Helper.exe is not counted. The
    // window is awaited as well, because a process is listed before it has made its window.
    ASSERT_TRUE(WaitUntil([&] { return WindowOf(windowClass) && ShellInstance::RunningUnder(install).size() == 3; },
                          30000));
    // Started last because its 1500 ms run from its own start. Begun with the others, it could be
    // gone before the count reaches four.
    ChildProcess tools(Place(L"Sleeper.exe", install, L"KestrinTools.exe"), {L"1500"});
    ASSERT_TRUE(WaitUntil([&] { return ShellInstance::RunningUnder(install).size() == 4; }, 30000));

    const auto start = std::chrono::steady_clock::now();
    // The budget of 5000 ms is longer than the 1500 ms the tools program runs, so that one can
    // finish by itself while the watchdog and the media program, set to 120000 ms, cannot.
    const auto survivors = ShellInstance::StopUnder(install, 5000);
    const long long elapsed = MillisecondsSince(start);

    ASSERT_EQ(survivors.size(), 1u);
    // The survivor's process id has to be the shell's, since another process could otherwise make
    // up the expected count of one.
    EXPECT_EQ(survivors[0].Id, shell.Id());
    EXPECT_TRUE(ShellInstance::IsShell(survivors[0].ImagePath));
    EXPECT_TRUE(ShellInstance::IsUnder(survivors[0].ImagePath, install));
    EXPECT_EQ(watchdog.Wait(10000), 1u) << "ended by force";
    EXPECT_EQ(media.Wait(10000), 1u) << "ended by force";
    EXPECT_EQ(tools.Wait(10000), 0u) << "ended by itself within the budget";
    EXPECT_FALSE(neighbour.Wait(0).has_value()) << "a sibling folder's process is left alone";
    EXPECT_FALSE(other.Wait(0).has_value()) << "a program not of the product is left alone";
    EXPECT_FALSE(shell.Wait(0).has_value()) << "a shell is never ended by force";
    // The first stubborn process waits out the budget; the second gets what is
    // left, not a budget of its own: it is ended right after the first, well
    // before a budget of its own would have run out.
    EXPECT_GE(elapsed, 4000);
    // Both exit times are optional, so they are asserted to be present before the subtraction
    // dereferences them.
    const auto firstEnded = watchdog.ExitTime(), secondEnded = media.ExitTime();
    ASSERT_TRUE(firstEnded && secondEnded);
    EXPECT_LT(*secondEnded - *firstEnded, std::chrono::milliseconds(5000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(*secondEnded - *firstEnded).count() << " ms apart";

    // A folder of blanks is refused with an exception instead of giving an empty list, which a
    // caller would read as everything stopped.
    EXPECT_THROW(ShellInstance::StopUnder(L"  ", 100), ArgumentError);
}

TEST(ShellInstanceTests, NamesShellsAndFolders) {
    // Vectors are compared element by element, so the order of the names is fixed here as well as
    // the names themselves.
    EXPECT_EQ(ShellInstance::ProcessNames(),
              (std::vector<std::wstring>{L"Kestrin", L"KestrinWatchdog", L"KestrinPreview", L"KestrinMedia",
                                         L"KestrinTools", L"KestrinIndex", L"KestrinRestore", L"KestrinRooms",
                                         L"Tarnel", L"TarnelWatchdog", L"TarnelMedia", L"TarnelTools",
                                         L"TarnelPreview", L"TarnelIndex"}));
    // Only the last path component decides, without regard to case. A folder called Kestrin.exe
    // does not make Other.exe a shell, a bare file name is enough, and a missing or empty image
    // path is not a shell.
    struct Shell {
        std::optional<std::wstring> image;
        bool shell;
    } shells[] = {
        {L"C:\\P\\Kestrin\\Kestrin.exe", true},     {L"C:\\P\\Kestrin\\KESTRIN.EXE", true},
        {L"C:\\P\\veltrane\\Tarnel.exe", true},     {L"C:\\P\\Kestrin\\KestrinWatchdog.exe", false},
        {L"C:\\P\\Kestrin.exe\\Other.exe", false}, {L"Kestrin.exe", true},
        {std::nullopt, false},                      {L"", false},
    };
    for (const auto& c : shells)
        EXPECT_EQ(ShellInstance::IsShell(c.image), c.shell) << WideToUtf8(c.image.value_or(L"<none>"));

    const std::wstring dir = L"C:\\P\\Kestrin";
    // A path is under a folder only past a separator, so neither Kestrin2 nor the folder itself
    // counts. Case and extra trailing backslashes do not matter, ".." is resolved first, and an
    // empty folder contains nothing. The last path is built with its length, 16 characters,
    // because otherwise the string would end at the embedded null and pass as an ordinary file.
    struct Under {
        std::optional<std::wstring> path;
        std::wstring folder;
        bool under;
    } unders[] = {
        {L"C:\\P\\Kestrin\\Kestrin.exe", dir, true},
        {L"c:\\p\\kestrin\\sub\\x.exe", dir + L"\\\\", true},
        {L"C:\\P\\Kestrin2\\Kestrin.exe", dir, false},
        {L"C:\\P\\Kestrin", dir, false},
        {L"C:\\P\\Kestrin\\..\\Kestrin2\\x.exe", dir, false},
        {L"C:\\P\\Kestrin\\x.exe", L"", false},
        {std::nullopt, dir, false},
        {std::wstring(L"C:\\P\\Kestrin\\a\0b", 16), dir, false},
    };
    for (const auto& c : unders)
        EXPECT_EQ(ShellInstance::IsUnder(c.path, c.folder), c.under)
            << WideToUtf8(c.path.value_or(L"<none>")) << " in " << WideToUtf8(c.folder);
}
