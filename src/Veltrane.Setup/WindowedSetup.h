// The windowed front end: the chain of Task Dialog pages (first page, update
// check, fast file search, installing, result), the page handler that walks
// it, and the install as one background task whose page the dialog shows
// when it ends.
//
// The pages are pure functions of the run's facts and the UI language, so
// they are built and checked without a window. The run object is shared by
// the handler (dialog thread) and the install task (a pool thread): the
// handler writes the answers only before the task starts, and the task sets
// its results only before it returns its page; Run reads them after the
// dialog closed and the task was waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Veltrane.Setup/InstallEnd.h"
#include "core/Install/SetupModes.h"
#include "core/Notifications/IdentityRoute.h"
#include "core/Threading/Task.h"
#include "native/Windowing/TaskDialogPage.h"

namespace Veltrane::Setup {

class WindowedSetup {
public:
    // Button and radio ids of the pages.
    enum Id : std::int32_t {
        Cancel = 2,
        Install = 100,
        InstallingClose = 101,
        ResultClose = 102,
        FastAdd = 103,
        FastSkip = 104,
        UpdateYes = 105,
        UpdateNo = 106,
        Language = 107,
        RoomsWith = 108,
        RoomsWithout = 109,
    };

    // What the pages and the handler need to know of the run.
    struct Facts {
        Core::Install::SetupMode Mode = Core::Install::SetupMode::Fresh;
        // None: nothing installed; the empty text: version unknown.
        std::optional<std::wstring> InstalledVersion;
        std::wstring CurrentVersion;
        std::wstring InstallDir;
        // The voice rooms radios; none when the pack is not offered.
        std::optional<std::vector<Native::Windowing::TaskDialogButton>> RoomsRadios;
        std::int32_t RoomsRadioDefault = RoomsWith;
        // Never set by this setup: identity is not offered.
        std::optional<Core::Notifications::IdentityRoute> IdentityOffer;
        // The command line's identity choice, when given.
        std::optional<bool> IdentityArg;
        bool FastSearchOffered = false;
        bool FastSearchWanted = false;
    };

    struct Pages {
        Native::Windowing::TaskDialogPage First;
        Native::Windowing::TaskDialogPage Installing;
        Native::Windowing::TaskDialogPage FastSearch;
        Native::Windowing::TaskDialogPage UpdateCheck;
        bool operator==(const Pages&) const = default;
    };

    // The pieces of the run the front end calls; Install is required, the
    // others may be left empty.
    struct Actions {
        // The install itself (on the install task's thread).
        std::function<InstallEnd(bool identity, bool fastSearch)> Install;
        // The first page's voice rooms answer, from the click that installs.
        std::function<void(const Native::Windowing::TaskDialogResult&)> TakeRoomsAnswer;
        // The language chosen with the language button ("en" or "tr").
        std::function<void(const std::wstring&)> RecordLanguage;
        // After a successful install whose update-check page said "Do not check".
        std::function<void()> RecordUpdateCheckOff;
        std::function<void(std::wstring_view)> Log;
        // The installing page's live values.
        Native::Windowing::TaskDialogLiveFunction Live;
        // The voice rooms radios in the language now in use, asked again when
        // the language is switched; empty: the facts' radios stay.
        std::function<std::optional<std::vector<Native::Windowing::TaskDialogButton>>()> RoomsRadios;
    };

    // The four pages in the current UI language.
    static Pages BuildPages(const Facts& facts, bool identityDefault, std::int32_t roomsRadioDefault,
                            const Native::Windowing::TaskDialogLiveFunction& live = {});
    // The result page of an install (also the update run's).
    static Native::Windowing::TaskDialogPage ResultPage(bool ok, std::wstring_view text);

    // ArgumentNullError naming "Install" when no install is given.
    WindowedSetup(Facts facts, Actions actions);

    // Shows the pages, waits for the install and returns 0 when it
    // succeeded, else 1 (cancelled, failed or ended by an error).
    int Run();

    // The page handler of the dialog.
    std::optional<Native::Windowing::TaskDialogNext> OnButton(const Native::Windowing::TaskDialogPage& page,
                                                             const Native::Windowing::TaskDialogResult& result);
    // The install task's body: records, installs and gives the result page;
    // an error becomes a failure page with the error's type and message.
    Native::Windowing::TaskDialogPage InstallAndReport(bool identity, bool fastSearch);

    const Pages& CurrentPages() const noexcept { return pages_; }
    bool AsksAboutUpdates() const noexcept { return askUpdates_; }
    const std::optional<std::wstring>& ChosenLanguage() const noexcept { return chosenLanguage_; }
    bool UpdateCheckOff() const noexcept { return updateCheckOff_; }
    bool InstallStarted() const noexcept { return installStarted_; }
    bool InstallSucceeded() const noexcept { return installSucceeded_; }
    const std::optional<Core::Threading::Task<Native::Windowing::TaskDialogPage>>& InstallTask() const noexcept {
        return task_;
    }

private:
    Native::Windowing::TaskDialogNext StartInstall(bool identity, bool fastSearch);
    void Log(std::wstring_view line) const;

    Facts facts_;
    Actions actions_;
    Pages pages_;
    std::optional<std::wstring> chosenLanguage_;
    std::optional<Core::Threading::Task<Native::Windowing::TaskDialogPage>> task_;
    bool askUpdates_ = false;
    bool identityChoice_ = false;
    bool updateCheckOff_ = false;
    bool installStarted_ = false;
    bool installSucceeded_ = false;
};

}  // namespace Veltrane::Setup
