// The update run ("--upgrade", normally started by the installed product):
// installs the new version without the steps that need administrator
// rights, logs the outcome (a quiet run's log also goes to standard output)
// and shows the result page only when the install failed and the run is not
// quiet. Runs on the main thread while the setup lock is held; returns the
// exit code (0 on success, else 1).
#pragma once

#include <functional>
#include <string_view>

#include "Veltrane.Setup/InstallEnd.h"
#include "native/Windowing/TaskDialogPage.h"

namespace Veltrane::Setup {

class UpdateFrontEnd {
public:
    // What the update run needs to know of the run.
    struct Facts {
        bool LegacyKeepsService = false;
        bool OwnServiceOtherBuild = false;
        bool Quiet = false;
    };

    struct Actions {
        // Required: the install (identity, fast search).
        std::function<InstallEnd(bool identity, bool fastSearch)> Install;
        std::function<void(std::wstring_view)> Log;
        // Shows the result page; by default a Task Dialog.
        std::function<void(const Native::Windowing::TaskDialogPage&)> ShowResult;
    };

    // ArgumentNullError naming "Install" when no install is given.
    static int Run(const Facts& facts, const Actions& actions);
};

}  // namespace Veltrane::Setup
