// The install plan: the ordered steps of one install, update or reinstall,
// built in advance from the targets, what the earlier install left and the
// run's options. Registering steps carry their journal entries; a pending
// entry for the same item (left by an earlier install) is reused instead,
// so nothing new is recorded for it. The same plan is printed by a dry run
// and logged step by step by the installer.
//
// The plan changes nothing; of the system it reads only what a pending
// entry's path resolves to, to know it under another spelling. Its
// comparisons never throw (they answer unequal). Safe on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Guid.h"
#include "core/Install/ExistingInstall.h"
#include "core/Install/InstallOptions.h"
#include "core/Install/InstallStep.h"
#include "core/Install/InstallTargets.h"
#include "core/Notifications/IdentityRoute.h"

namespace Veltrane::Core::Install {

struct InstallPlan {
    // The run passes the platform's random GUIDs.
    using IdSource = std::function<Guid()>;

    // Folder, payload, Apps entry, Start menu shortcut, uninstall shortcut,
    // autostart, then (never for a sandbox's targets) identity, fast file
    // search and start as the options ask. New entries take the next id
    // from the source, in that order, and all share the given time. An
    // empty id source is an ArgumentNullError naming "newId".
    static std::vector<InstallStep> Build(const InstallTargets& t, const ExistingInstall& e, const InstallOptions& o,
                                          const IdSource& newId, const DateTimeOffset& at);

    // A pending entry's path and a target: one file or folder however spelled
    // (Paths::SamePlace, the form the setup lock is named by), so a second
    // spelling of the install folder reuses the entries of the first; a
    // missing or blank first path, or a path that cannot be made full, is
    // unequal.
    static bool SamePath(const std::optional<std::wstring>& path, std::wstring_view other) noexcept;
    // Registry key paths with leading and trailing backslashes removed,
    // ignoring case; a missing first key is unequal.
    static bool SameKey(const std::optional<std::wstring>& key, std::wstring_view other) noexcept;
    // Is a shortcut target the product's shell in this install folder? Quotes
    // around it are dropped, then the quoted text is judged as a command.
    static bool IsOwnTarget(const std::optional<std::wstring>& target, std::wstring_view installDir);
};

struct FastSearchPlan {
    // How the fast file search step gets administrator rights: 0 no step
    // (or a sandbox run), 1 inside the identity trust script (identity
    // wanted on the route that trusts first), 2 an elevation of its own.
    static int Decide(bool fastSearchStep, bool sandbox, const std::optional<Notifications::IdentityRoute>& route,
                      bool identityWanted) noexcept;
};

}  // namespace Veltrane::Core::Install
