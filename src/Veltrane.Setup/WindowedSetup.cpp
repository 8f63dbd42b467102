/*
 * Leads the user through an install as a chain of dialog pages and turns the outcome into an exit
 * code. The constructor builds the pages, Run shows the first one, and OnButton maps a click to
 * the next page while storing the answers in members. The last answer goes to StartInstall, which
 * starts InstallAndReport as a task and hands the dialog the installing page with it. Run waits
 * for that task before it reads the result flags, so the object has to stay alive and in place
 * until Run returns.
 */
#include "Veltrane.Setup/WindowedSetup.h"

#include <exception>
#include <utility>

#include "Veltrane.Setup/SetupTexts.h"
#include "core/Common/Errors.h"
#include "core/Text/LanguageChoice.h"
#include "core/Text/Tx.h"
#include "native/Windowing/TaskDialogs.h"

namespace Veltrane::Setup {

using Core::Install::SetupMode;
using Core::Text::Tx;
using Native::Windowing::TaskDialogButton;
using Native::Windowing::TaskDialogNext;
using Native::Windowing::TaskDialogPage;
using Native::Windowing::TaskDialogResult;

namespace {

TaskDialogPage TitledPage(std::wstring mainInstruction, std::wstring content) {
    TaskDialogPage page;
    page.Title = Tx::Get(L"setup.text.title");
    page.MainInstruction = std::move(mainInstruction);
    page.Content = std::move(content);
    return page;
}

// The error in flight as "<type>: <message>", for the log.
std::wstring CurrentErrorText() {
    const Core::CaughtError caught = Core::DescribeCurrentException();
    return caught.TypeName + L": " + caught.Message;
}

}  // namespace

WindowedSetup::Pages WindowedSetup::BuildPages(const Facts& facts, bool identityDefault,
                                               std::int32_t roomsRadioDefault,
                                               const Native::Windowing::TaskDialogLiveFunction& live) {
    Pages pages;
    pages.First = TitledPage(SetupTexts::MainLine(facts.Mode, facts.InstalledVersion.value_or(L""),
                                                  facts.CurrentVersion),
                             Tx::Get(L"setup.text.content"));
    pages.First.Expanded = SetupTexts::Expanded(facts.InstallDir);
    // The third button names the language it switches to: with English in use it shows the name of
    // "tr".
    pages.First.Buttons = {{Install, SetupTexts::InstallButton(facts.Mode)},
                           {Cancel, Tx::Get(L"setup.text.cancel")},
                           {Language, Core::Text::LanguageChoice::Name(Tx::English() ? L"tr" : L"en")}};
    pages.First.Radios = facts.RoomsRadios;
    pages.First.RadioDefault = roomsRadioDefault;
    // Without an offer the footer and checkbox stay unset, and identityDefault has no effect.
    if (facts.IdentityOffer) {
        pages.First.Footer = SetupTexts::Footer(*facts.IdentityOffer);
        pages.First.Checkbox = SetupTexts::Checkbox(*facts.IdentityOffer);
        pages.First.CheckboxDefault = identityDefault;
    }

    pages.Installing = TitledPage(Tx::Get(L"setup.text.installingMain"), Tx::Get(L"setup.text.installingContent"));
    pages.Installing.Buttons = {{InstallingClose, Tx::Get(L"setup.text.close")}};
    pages.Installing.Marquee = true;
    pages.Installing.Live = live;

    pages.FastSearch = TitledPage(Tx::Get(L"setup.text.fastMain"), Tx::Get(L"setup.text.fastContent"));
    pages.FastSearch.Buttons = {{FastAdd, Tx::Get(L"setup.text.fastAdd")}, {FastSkip, Tx::Get(L"setup.text.fastSkip")}};

    pages.UpdateCheck = TitledPage(Tx::Get(L"setup.update.main"), Tx::Get(L"setup.update.content"));
    pages.UpdateCheck.Buttons = {{UpdateYes, Tx::Get(L"setup.update.yes")}, {UpdateNo, Tx::Get(L"setup.update.no")}};
    return pages;
}

TaskDialogPage WindowedSetup::ResultPage(bool ok, std::wstring_view text) {
    TaskDialogPage page =
        TitledPage(Tx::Get(ok ? L"setup.text.successMain" : L"setup.text.failureMain"), std::wstring(text));
    page.Buttons = {{ResultClose, Tx::Get(L"setup.text.close")}};
    return page;
}

WindowedSetup::WindowedSetup(Facts facts, Actions actions) : facts_(std::move(facts)), actions_(std::move(actions)) {
    if (!actions_.Install) throw Core::ArgumentNullError(L"Install");
    // Only a Fresh install asks about update checks; in other modes OnButton passes over that
    // page.
    askUpdates_ = facts_.Mode == SetupMode::Fresh;
    pages_ = BuildPages(facts_, facts_.IdentityArg.value_or(true), facts_.RoomsRadioDefault, actions_.Live);
}

void WindowedSetup::Log(std::wstring_view line) const {
    if (actions_.Log) actions_.Log(line);
}

// Walks the chain one click at a time: a Fresh run with fast search offered goes First,
// UpdateCheck, FastSearch, Installing, and pages that do not apply drop out. Clicks that match no
// step, such as Cancel, give an empty result.
std::optional<TaskDialogNext> WindowedSetup::OnButton(const TaskDialogPage& page, const TaskDialogResult& result) {
    // Each id belongs to one page; the page's main line tells a stale click apart.
    const auto on = [&](const TaskDialogPage& expected) { return page.MainInstruction == expected.MainInstruction; };
    const std::int32_t id = result.ButtonId;
    if (on(pages_.First) && id == Language) {
        // The language changes before anything is rebuilt, because the pages take their texts from
        // the language in use.
        Tx::Use(!Tx::English());
        chosenLanguage_ = Tx::Language();
        if (actions_.RoomsRadios) facts_.RoomsRadios = actions_.RoomsRadios();
        // The current checkbox and radio state become the new defaults, so a language switch keeps
        // what the user had already picked.
        pages_ = BuildPages(facts_, result.Checked, result.Radio, actions_.Live);
        return TaskDialogNext{pages_.First, std::nullopt};
    }
    if (on(pages_.First) && id == Install) {
        if (actions_.TakeRoomsAnswer) actions_.TakeRoomsAnswer(result);
        // Checked counts only when the checkbox was offered. The answer is kept in a member
        // because the install may start from a later page.
        identityChoice_ = facts_.IdentityOffer.has_value() && result.Checked;
        if (askUpdates_) return TaskDialogNext{pages_.UpdateCheck, std::nullopt};
        if (facts_.FastSearchOffered) return TaskDialogNext{pages_.FastSearch, std::nullopt};
        return StartInstall(identityChoice_, facts_.FastSearchWanted);
    }
    if (on(pages_.UpdateCheck) && (id == UpdateYes || id == UpdateNo)) {
        updateCheckOff_ = id == UpdateNo;
        if (facts_.FastSearchOffered) return TaskDialogNext{pages_.FastSearch, std::nullopt};
        return StartInstall(identityChoice_, facts_.FastSearchWanted);
    }
    if (on(pages_.FastSearch) && (id == FastAdd || id == FastSkip)) return StartInstall(identityChoice_, id == FastAdd);
    return std::nullopt;
}

TaskDialogNext WindowedSetup::StartInstall(bool identity, bool fastSearch) {
    // A second start would run a second install; the dialog shows one installing page at a time.
    if (task_) throw Core::InvalidOperationError(L"the install has already started");
    // The task holds a plain pointer to this object and copies of the two answers; the wait in Run
    // keeps that pointer valid.
    task_ = Core::Threading::StartTask([this, identity, fastSearch] { return InstallAndReport(identity, fastSearch); });
    return TaskDialogNext{pages_.Installing, task_};
}

TaskDialogPage WindowedSetup::InstallAndReport(bool identity, bool fastSearch) {
    InstallEnd ended;
    try {
        // The language is recorded first, even when the install then fails; the update choice
        // below waits for success.
        if (chosenLanguage_ && actions_.RecordLanguage) actions_.RecordLanguage(*chosenLanguage_);
        ended = actions_.Install(identity, fastSearch);
        if (ended.Ok && updateCheckOff_ && actions_.RecordUpdateCheckOff) actions_.RecordUpdateCheckOff();
    } catch (...) {
        // The exception stops here and becomes an ordinary failed InstallEnd, so the dialog still
        // gets a result page to show.
        const Core::CaughtError caught = Core::DescribeCurrentException();
        Log(L"setup: unexpected error: " + caught.TypeName + L": " + caught.Message);
        const std::wstring text = SetupTexts::Unexpected(caught.TypeName, caught.Message);
        ended = InstallEnd{false, text, {text}};
    }
    // Set after failures too, which lets Run tell a failed install from a cancelled one.
    installStarted_ = true;
    installSucceeded_ = ended.Ok;
    return ResultPage(ended.Ok, ended.Text);
}

int WindowedSetup::Run() {
    try {
        Native::Windowing::TaskDialogs::Run(
            pages_.First, [this](const TaskDialogPage& page, const TaskDialogResult& result) {
                return OnButton(page, result);
            });
    } catch (...) {
        Log(L"window: unexpected error: " + CurrentErrorText());
    }
    // A started install is waited for even when the dialog ended by an error; otherwise the flags
    // below could be read while the task still writes them.
    if (task_) {
        try {
            task_->Get();
        } catch (...) {
            Log(L"setup: unexpected error: " + CurrentErrorText());
        }
    }
    Log(!installStarted_ ? L"cancelled" : installSucceeded_ ? L"finished" : L"could not finish");
    return installSucceeded_ ? 0 : 1;
}

}  // namespace Veltrane::Setup
