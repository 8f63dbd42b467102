// The two front ends that ask the user nothing: the quiet run ("--quiet")
// installs what the command line and the existing install ask for and
// reports through the log (which a quiet run also writes to standard
// output); the update run ("--upgrade") installs the new version without the
// steps that need administrator rights, and shows the result page only when
// it failed and the run is not quiet. Both run on the main thread while the
// setup lock is held; each returns the exit code (0 on success, else 1).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "Veltrane.Setup/InstallEnd.h"
#include "native/Windowing/TaskDialogPage.h"

namespace Veltrane::Setup {

class SilentRuns {
public:
    // What the two runs need to know of the run.
    struct Facts {
        // The command line's identity choice, when given.
        std::optional<bool> IdentityArg;
        bool IdentityOffered = false;
        bool FastSearchWanted = false;
        bool LegacyKeepsService = false;
        bool OwnServiceOtherBuild = false;
        bool Quiet = false;
    };

    struct Actions {
        // Required: the install (identity, fast search).
        std::function<InstallEnd(bool identity, bool fastSearch)> Install;
        std::function<void(std::wstring_view)> Log;
        // Shows the update run's result page; by default a Task Dialog.
        std::function<void(const Native::Windowing::TaskDialogPage&)> ShowResult;
    };

    // ArgumentNullError naming "Install" when no install is given.
    static int Quiet(const Facts& facts, const Actions& actions);
    static int Update(const Facts& facts, const Actions& actions);
};

}  // namespace Veltrane::Setup
