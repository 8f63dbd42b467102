// Shortcut files (".lnk") through the shell-link COM object: make one, read
// the target of one.
//
// Every shell-link operation runs on a short-lived thread of its own in a
// single-threaded apartment ("Kestrin.ShellLinks"); the caller waits 2 s at
// most and then raises TimeoutError with the text of
// "setup.install.shortcutTimeout". Work that outlives the wait is left to end
// on its own (its thread never keeps the process alive) and its result is
// dropped; a Create that gave up saves no file once it is abandoned, though a
// save already under way may still land. No state is shared between
// operations; callable from any thread.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/Common/Errors.h"
#include "core/Common/UniqueResource.h"
#include "core/Threading/StaThread.h"

namespace Veltrane::Native::Install {

class ShellLinks {
public:
    static constexpr std::chrono::milliseconds Timeout{2000};
    static constexpr std::wstring_view ThreadName = L"Kestrin.ShellLinks";

    // Creates the link's folder with its missing parents (on the calling
    // thread), then makes the link: target, working folder, description,
    // icon (index 0) and, when present and not empty, arguments, saved to
    // linkPath. Returns once the file is saved; failures are raised.
    static void Create(std::wstring_view linkPath, std::wstring_view target, std::wstring_view workingDir,
                       std::wstring_view description, std::wstring_view iconPath,
                       const std::optional<std::wstring>& arguments = std::nullopt);
    // The link's target path; none when the file does not exist, cannot be
    // loaded as a link, or has no target (an empty one counts as none). A
    // failure to create the shell-link object and the time-out are raised.
    static std::optional<std::wstring> TargetOf(std::wstring_view linkPath);
    // A new shell-link object in the calling thread's apartment; a failure
    // raises the error of its result.
    static Core::ComPtr<IShellLinkW> NewLink();

    // Runs the work on a new "Kestrin.ShellLinks" thread and waits for it
    // (see above); the work's own error is raised here as it is.
    template <typename F>
    static std::invoke_result_t<F&> OnSta(F work) {
        auto task = Core::Threading::StartOnStaThread(ThreadName, std::move(work));
        if (!task.WaitFor(Timeout)) throw Core::TimeoutError(TimeoutText());
        return task.Get();
    }

    // The time-out's text in the current UI language.
    static std::wstring TimeoutText();
};

}  // namespace Veltrane::Native::Install
