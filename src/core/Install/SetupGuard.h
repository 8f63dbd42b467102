// Keeps a development build from installing silently for real: a quiet or
// update run from a build folder is refused unless the confirmation token
// is given or the run is the installed product's own update.
// Pure rules over the command line and the program's path (the default
// exists test reads file attributes); safe on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/Install/SetupArgs.h"

namespace Veltrane::Core::Install {

struct SetupGuard {
    // The token of a silent real install from a development build, compared exactly.
    static constexpr std::wstring_view ConfirmationToken = L"zq7k-apply-on-thisbox";

    using ExistsTest = std::function<bool(const std::wstring&)>;

    // The refusal text, or none. An empty exists test means DefaultExists, a
    // missing temporary folder the user's temporary folder.
    static std::optional<std::wstring> QuietRefusal(const SetupArgs& args, std::wstring_view programPath,
                                                    const ExistsTest& exists = {},
                                                    const std::optional<std::wstring>& tempDir = std::nullopt);
    // A blank or unresolvable path, or one below a folder named "artifacts",
    // "bin" or "obj", or below a folder holding "veltrane.slnx" or ".git".
    static bool IsDevelopmentBuild(std::wstring_view programPath, const ExistsTest& exists);
    // "--upgrade --from-app" started from "Kestrin-update" in the temporary folder.
    static bool IsAppUpgrade(const SetupArgs& args, std::wstring_view programPath, std::wstring_view tempDir);
    // A file or a folder of that path exists.
    static bool DefaultExists(const std::wstring& path);

    static std::wstring RefusalText();
};

}  // namespace Veltrane::Core::Install
