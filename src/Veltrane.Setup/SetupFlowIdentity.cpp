// The identity glue of the run: the identity enabler filled with the
// setup's steps, and the trust step that carries the fast file search
// fragment. This setup offers no identity, so the flow never calls it.
#include "Veltrane.Setup/SetupFlowIdentity.h"

#include <memory>
#include <string>

#include "Veltrane.Setup/EmbeddedPayload.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Diagnostics/AppLog.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Notifications/IdentityEnabler.h"
#include "core/Settings/SettingsStore.h"
#include "core/Text/Tx.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/IdentityCapability.h"
#include "native/Install/FastSearchStep.h"
#include "native/Shell/NativeChangeApplier.h"

namespace Veltrane::Setup {
namespace {

using Core::Notifications::IdentityEnabler;
using Core::Notifications::IdentityEnableOutcome;
using Core::Notifications::NotificationsState;
using Core::Notifications::PreparedTrust;
using Core::Notifications::TrustOutcome;
using Core::Settings::SettingsStore;
using Core::Text::Tx;
using Core::Threading::Task;
using Native::Identity::IdentityCapability;
using Native::Identity::IdentityTrustStep;
using Native::Identity::PackageIdentity;
using Native::Identity::StoreLocation;
using Native::Install::FastSearchStep;

// Shared prefix of both failure notes below, so the user sees the same opening whether the file
// could not be read or not be saved.
constexpr std::wstring_view SettingsFailure = L"settings.json could not be written: ";

// The package is registered for this install folder and its signed file is
// there. A search that timed out or could not be made finds nothing.
bool AlreadyDone(const PackageIdentity& identity, const std::wstring& installFolder) {
    // Only a timeout and a ComError count as nothing found. Any other exception leaves this
    // function and ends the task that called it.
    std::optional<Native::Identity::RegisteredPackage> found;
    try {
        found = identity.FindAsync().Get();
    } catch (const Core::TimeoutError&) {
        return false;
    } catch (const Native::Identity::ComError&) {
        return false;
    }
    // All four conditions must hold. A package registered without an external location, or for
    // another folder, does not count, and neither does a registration whose signed file has gone
    // from the install folder.
    return found && found->ExternalLocation && SetupFlow::SamePath(*found->ExternalLocation, installFolder) &&
           Core::Files::FileExists(Core::Paths::Combine(installFolder, IdentityTrustStep::SignedPackageFile));
}

// NotificationsOptIn on after a registration: none, or the note of a write that failed.
std::optional<std::wstring> RecordNotificationsOptIn() {
    try {
        const SettingsStore store(Core::Paths::Combine(Core::Diagnostics::AppPaths::DataDir(), SettingsStore::FileName));
        const auto loaded = store.LoadForUpdate();
        // A file that cannot be read is never replaced: the user's other settings are in it.
        if (loaded.Unreadable) return std::wstring(SettingsFailure) + L"the existing settings file could not be read";
        // The save starts from the settings just loaded and changes one member, so the other
        // values are carried over.
        store.Save(loaded.Settings.WithNotificationsOptIn(true));
        return std::nullopt;
    } catch (const std::exception& error) {
        // Input/output and access failures become a note because the registration has already
        // succeeded by now; other errors still escape.
        if (!Core::IsIoOrAccess(error)) throw;
        return std::wstring(SettingsFailure) + Core::MessageOf(error);
    }
}

// The order of the checks decides the result. An identity that was already done and only lacks
// consent gives no note and leaves the settings alone, even if the outcome also says registered. A
// registered outcome then turns the opt-in on, and whatever is left returns the outcome's error,
// or a general text where there is none.
std::optional<std::wstring> NoteOf(const IdentityEnableOutcome& outcome, bool alreadyDone) {
    if (alreadyDone && outcome.State == NotificationsState::NeedsConsent) return std::nullopt;
    if (outcome.Registered) return RecordNotificationsOptIn();
    return outcome.Error ? *outcome.Error : Tx::Get(L"core1.identity.notInStore");
}

}  // namespace

// Empty parts make the other overload fill in the setup's own package source.
Task<std::optional<std::wstring>> SetupFlow::EnableIdentityAsync(Core::Journal::ChangeJournal& journal,
                                                                 std::wstring installFolder, FastSearchStep* step) {
    return EnableIdentityAsync(journal, std::move(installFolder), step, IdentityParts{});
}

Task<std::optional<std::wstring>> SetupFlow::EnableIdentityAsync(Core::Journal::ChangeJournal& journal,
                                                                 std::wstring installFolder, FastSearchStep* step,
                                                                 const IdentityParts& given) {
    // The defaults go into a copy, so the caller's parts stay as they were. Both package functions
    // must be filled before the task starts, since calling an empty std::function throws.
    // Deployment and Sign may stay empty and are passed on like that.
    IdentityParts parts = given;
    if (!parts.HasIdentityPackage) parts.HasIdentityPackage = [] { return EmbeddedPayload::HasIdentityPackage(); };
    if (!parts.OpenIdentityPackage) parts.OpenIdentityPackage = [] { return EmbeddedPayload::OpenIdentityPackage(); };
    // The journal is the caller's; the enabler only borrows it.
    std::shared_ptr<Core::Journal::ChangeJournal> borrowed(std::shared_ptr<void>(), &journal);

    // The task can outlive this call, so the folder and the parts are moved into it. The journal
    // and the step are not owned: the aliasing pointer has an empty owner and deletes nothing, so
    // the caller must keep both alive until the task has ended.
    return Core::Threading::StartTask([borrowed, folder = std::move(installFolder), step,
                                       parts = std::move(parts)]() -> std::optional<std::wstring> {
        const PackageIdentity identity({.Deployment = parts.Deployment});
        // The search is made once, before the enabler can register anything. The enabler's
        // callback and the final note then share this earlier answer; a search made afterwards
        // would also find the package registered by this very run.
        const bool alreadyDone = AlreadyDone(identity, folder);

        auto enabler = std::make_shared<IdentityEnabler>();
        enabler->Journal = borrowed;
        enabler->Route = [folder, has = parts.HasIdentityPackage] { return IdentityCapability::Detect(folder, has()); };
        enabler->AlreadyDone = [alreadyDone] { return alreadyDone; };
        enabler->Prepare = [folder, source = parts.OpenIdentityPackage, sign = parts.Sign](const Core::Guid& id) {
            return IdentityTrustStep::PrepareAsync(id, folder, source, sign);
        };
        // With a step, its lines go onto the confirmation page, so one answer covers the identity
        // and the file search. Without one, the page gets no extra lines.
        enabler->Confirm = [step](const PreparedTrust& prepared) {
            std::optional<std::wstring> lines;
            if (step) lines = step->ConfirmLines();
            return IdentityTrustStep::ConfirmAsync(prepared, nullptr, std::move(lines))
                .Then([step](const Task<bool>& answered) {
                    const bool confirmed = answered.Get();
                    // The page showed the step's lines: the step does not ask again.
                    if (!confirmed && step) step->DeclinedEarlier = true;
                    return confirmed;
                });
        };
        enabler->Trust = [step](const Core::Guid& id, const PreparedTrust& prepared) {
            FastSearchStep* riding = nullptr;
            // Only the machine-wide store needs the administrator, and so only there can the service ride along.
            if (step && IdentityTrustStep::ProbedLocation() == StoreLocation::LocalMachine) {
                // Prepare comes before TrustAndNote asks the step for its fragment. For another
                // store location the step is left unprepared and unbatched, and the trust step
                // runs without a fragment.
                step->Prepare();
                step->Batched = true;
                riding = step;
            }
            return TrustAndNote(id, prepared, riding);
        };
        enabler->StoreHas = [](const std::wstring& thumbprint, const Core::Guid& id) {
            return IdentityTrustStep::StoreHas(thumbprint, id);
        };
        enabler->Register = [identity, folder] {
            return identity.RegisterAsync(Core::Paths::Combine(folder, IdentityTrustStep::SignedPackageFile), folder);
        };
        // The applier gets the same deployment as the search and the registration, so an undo goes
        // to the package manager that did the registering.
        enabler->ApplierFactory = [deployment = parts.Deployment]() -> std::shared_ptr<Core::Journal::IChangeApplier> {
            return std::make_shared<Native::Shell::NativeChangeApplier>(
                Native::Shell::NativeChangeApplier::Settings{.LogPath = Core::Diagnostics::AppLog::SetupLogName,
                                                             .TrayKeyRoot = std::wstring(SetupFlow::TrayKeyRoot),
                                                             .DryRun = false,
                                                             .PackageDeployment = deployment});
        };
        enabler->PackageName = std::wstring(PackageIdentity::PackageName);
        enabler->Publisher = std::wstring(PackageIdentity::Publisher);
        enabler->EntryOf = [](const Core::Guid& id, const Core::DateTimeOffset& at, const std::wstring& thumbprint) {
            return IdentityTrustStep::EntryOf(id, at, thumbprint);
        };

        // Get waits inside the task, which keeps the enabler and what its callbacks hold alive
        // until the outcome is there.
        return NoteOf(enabler->EnableAsync().Get(), alreadyDone);
    });
}

Task<TrustOutcome> SetupFlow::TrustAndNote(const Core::Guid& entryId, const PreparedTrust& prepared,
                                           FastSearchStep* step) {
    // Fragment and TrustAsync can throw before a task exists. The catch turns this into a failed
    // task, so the caller meets errors in one place only.
    try {
        std::optional<std::wstring> fragment;
        if (step) fragment = step->Fragment();
        return IdentityTrustStep::TrustAsync(entryId, prepared, std::move(fragment))
            .Then([step](const Task<TrustOutcome>& trusted) {
                TrustOutcome outcome = trusted.Get();
                // The outcome is copied to the step only after Get has returned; if Get throws,
                // BatchedOutcome keeps its earlier value.
                if (step) step->BatchedOutcome = outcome;
                return outcome;
            });
    } catch (...) {
        return Core::Threading::FromError<TrustOutcome>(std::current_exception());
    }
}

}  // namespace Veltrane::Setup
