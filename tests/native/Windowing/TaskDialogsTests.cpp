// Run, Show and ShowAsync against a stand-in TaskDialogIndirect that plays
// the platform's part, so the entry points' own rules are checked without a
// window.
#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Win32Error.h"
#include "native/Windowing/TaskDialogHooks.h"
#include "native/Windowing/TaskDialogs.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Threading;
using namespace Veltrane::Native::Windowing;
using namespace std::chrono_literals;

namespace {

// What the stand-in saw and what it answers.
struct Platform {
    std::vector<std::pair<UINT, WPARAM>> notifications;  // sent to the callback, in order
    int button = 0;
    BOOL checked = FALSE;
    HRESULT result = S_OK;
    // Copied at the call.
    TASKDIALOGCONFIG config{};
    // Taken as strings during the call, since the copied config keeps only pointers to the
    // caller's buttons.
    std::vector<std::wstring> buttonTexts;
    bool radioRequested = false;
    bool checkRequested = false;
    DWORD thread = 0;
    APTTYPE apartment = APTTYPE_CURRENT;
    std::wstring threadName;
    std::vector<HRESULT> answers;
};
Platform platform;

// Records the request, replays the scripted notifications through the callback, and then returns
// the scripted outcome. All of this happens on the caller's thread and before the function
// returns, as with a modal dialog.
HRESULT WINAPI StandIn(const TASKDIALOGCONFIG* config, int* button, int* radio, BOOL* checked) {
    // A shallow copy: the pointers in it may dangle after the call, so tests should compare them
    // and not follow them.
    platform.config = *config;
    platform.buttonTexts.clear();
    for (UINT i = 0; i < config->cButtons; ++i) platform.buttonTexts.push_back(config->pButtons[i].pszButtonText);
    platform.radioRequested = radio != nullptr;
    platform.checkRequested = checked != nullptr;
    platform.thread = ::GetCurrentThreadId();
    APTTYPEQUALIFIER qualifier;
    if (FAILED(::CoGetApartmentType(&platform.apartment, &qualifier))) platform.apartment = APTTYPE_CURRENT;
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time, so a system without this function leaves threadName empty and the
    // program still loads.
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR name = nullptr;
    if (get && SUCCEEDED(get(::GetCurrentThread(), &name)) && name) {
        platform.threadName = name;
        ::LocalFree(name);
    }
    platform.answers.clear();
    if (config->pfCallback) {
        // The callback gets a null window, and its answers are kept in the order of the
        // notifications. A nonzero answer does not stop the replay, unlike a real dialog, which
        // would act on it.
        for (const auto& [id, w] : platform.notifications)
            platform.answers.push_back(config->pfCallback(nullptr, id, w, 0, config->lpCallbackData));
    }
    // Leaves before the outputs are written, so on failure the caller has only its own fallback
    // values.
    if (FAILED(platform.result)) return platform.result;
    *button = platform.button;
    if (checked) *checked = platform.checked;
    return S_OK;
}

TaskDialogPage Simple(std::wstring instruction) {
    TaskDialogPage page;
    page.Title = L"Kestrin setup";
    page.MainInstruction = std::move(instruction);
    page.Content = L"content";
    page.Buttons = {{100, L"Install"}, {2, L"Cancel"}};
    page.Radios = std::vector<TaskDialogButton>{{108, L"With"}, {109, L"Without"}};
    return page;
}

// The default is the second button, so a default that was dropped or mixed up with the first one
// would be noticed.
TaskDialogs::Page OneShot() {
    return TaskDialogs::Page{L"Kestrin setup", L"Setup could not finish", L"Windows 11 is needed.",
                             {{102, L"Close"}, {103, L"Other"}}, 103};
}

}  // namespace

TEST(TaskDialogsTests, MissingArgumentsAreNamed) {
    const auto closing = [](const TaskDialogPage&, const TaskDialogResult&) { return std::optional<TaskDialogNext>(); };
    struct Case {
        const char* name;
        std::function<void()> call;
        const wchar_t* named;
    } cases[] = {
        {"first", [&] { TaskDialogs::Run(std::nullopt, closing); }, L"first"},
        {"onButton", [&] { TaskDialogs::Run(Simple(L"p"), nullptr); }, L"onButton"},
        {"page", [&] { TaskDialogs::Show(nullptr, std::optional<TaskDialogs::Page>()); }, L"page"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ArgumentNullError& e) {
            // The message is the bare argument name, without any sentence around it.
            EXPECT_EQ(e.Message(), c.named) << c.name;
        }
    }
}

TEST(TaskDialogsTests, WithoutTaskDialogsEveryDialogAnswersCancel) {
    // A null override stands for a system without the API. The entry points then answer as if
    // cancelled, with button 2, and the handler is not called.
    TaskDialogApi::ScopedOverride missing(nullptr);
    bool handled = false;
    const TaskDialogResult result = TaskDialogs::Run(Simple(L"p"), [&](const TaskDialogPage&, const TaskDialogResult&) {
        handled = true;
        return std::optional<TaskDialogNext>();
    });
    EXPECT_EQ(result, (TaskDialogResult{2, false, 0}));
    EXPECT_FALSE(handled);
    EXPECT_EQ(TaskDialogs::Show(Simple(L"p")), (TaskDialogResult{2, false, 0}));
    EXPECT_EQ(TaskDialogs::Show(nullptr, OneShot()), 2);
    EXPECT_EQ(TaskDialogs::ShowAsync(nullptr, OneShot()).Get(), 2);
}

TEST(TaskDialogsTests, RunGivesTheClosingButtonAndCheckBoxButNeverTheRadio) {
    TaskDialogApi::ScopedOverride standIn(&StandIn);
    platform = {};
    // The radio and check box notifications come before the button click, so the handler sees 109
    // and true along with button 100.
    platform.notifications = {{TDN_CREATED, 0}, {TDN_RADIO_BUTTON_CLICKED, 109}, {TDN_VERIFICATION_CLICKED, 1},
                              {TDN_BUTTON_CLICKED, 100}};
    platform.button = 100;
    platform.checked = TRUE;
    std::vector<TaskDialogResult> seen;
    TaskDialogPage page = Simple(L"First");
    page.Checkbox = L"Remember";
    const TaskDialogResult result = TaskDialogs::Run(page, [&](const TaskDialogPage&, const TaskDialogResult& r) {
        seen.push_back(r);
        return std::optional<TaskDialogNext>();
    });
    // Radio is 0 here although the handler received 109, because the final result takes only the
    // button and the check box from the call.
    EXPECT_EQ(result, (TaskDialogResult{100, true, 0}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (TaskDialogResult{100, true, 109}));
    // Run passes no radio output at all; the selection is known only through the notifications.
    EXPECT_FALSE(platform.radioRequested);
    EXPECT_TRUE(platform.checkRequested);
    // S_OK in answer to the button click is what lets a real dialog close.
    EXPECT_EQ(platform.answers.back(), S_OK);

    // A failing call: button 2, not checked.
    platform.result = E_OUTOFMEMORY;
    // The same notifications are replayed, including the click on 100 and the checked box, but the
    // failed call outweighs them.
    EXPECT_EQ(TaskDialogs::Run(page, [](const TaskDialogPage&, const TaskDialogResult&) {
                  return std::optional<TaskDialogNext>();
              }),
              (TaskDialogResult{2, false, 0}));
}

TEST(TaskDialogsTests, AnErrorInTheCallbackComesOutOfRunWithItsMessage) {
    TaskDialogApi::ScopedOverride standIn(&StandIn);
    platform = {};
    // The second click arrives after the handler has thrown. The count of 1 below shows that the
    // handler is not called again once an error is held.
    platform.notifications = {{TDN_CREATED, 0}, {TDN_BUTTON_CLICKED, 100}, {TDN_BUTTON_CLICKED, 100}};
    platform.button = 100;
    int handled = 0;
    try {
        TaskDialogs::Run(Simple(L"p"), [&](const TaskDialogPage&, const TaskDialogResult&) -> std::optional<TaskDialogNext> {
            ++handled;
            throw IoError(L"boom");
        });
        FAIL() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.Message(), L"TaskDialog callback failed: boom");
        ASSERT_TRUE(e.Inner());
        EXPECT_THROW(std::rethrow_exception(e.Inner()), IoError);
    }
    EXPECT_EQ(handled, 1);
}

TEST(TaskDialogsTests, TheSimplePageIsOneConfigurationWithoutACallback) {
    TaskDialogApi::ScopedOverride standIn(&StandIn);
    platform = {};
    platform.button = 103;
    EXPECT_EQ(TaskDialogs::Show(reinterpret_cast<HWND>(0x55), OneShot()), 103);
    // The size of the packed structure in a 64-bit build.
    EXPECT_EQ(platform.config.cbSize, 160u);
    EXPECT_EQ(platform.config.hwndParent, reinterpret_cast<HWND>(0x55));
    // TDF_ALLOW_DIALOG_CANCELLATION (0x8) together with TDF_SIZE_TO_CONTENT (0x1000000).
    EXPECT_EQ(platform.config.dwFlags, 0x1000008u);
    EXPECT_EQ(platform.config.pfCallback, nullptr);
    EXPECT_EQ(platform.config.nDefaultButton, 103);
    EXPECT_EQ(platform.config.cButtons, 2u);
    EXPECT_EQ(platform.buttonTexts, (std::vector<std::wstring>{L"Close", L"Other"}));
    EXPECT_FALSE(platform.radioRequested);
    EXPECT_FALSE(platform.checkRequested);
    platform.result = E_FAIL;
    EXPECT_EQ(TaskDialogs::Show(nullptr, OneShot()), 2);
}

TEST(TaskDialogsTests, ASimplePageThatCouldNotBeShownRaisesWhenTheCallerAsksSo) {
    TaskDialogApi::ScopedOverride standIn(&StandIn);
    struct Case {
        const char* name;
        HRESULT hr;
        int button;
        std::optional<std::wstring> error;  // none: the button comes back
    } cases[] = {
        {"a closing button", S_OK, 102, std::nullopt},
        {"closed with Escape", S_OK, 2, std::nullopt},
        {"a failing call", E_FAIL, 0, L"TaskDialogIndirect: " + SystemMessage(static_cast<std::uint32_t>(E_FAIL))},
        // What Wine answers when no dialog window can be made (no desktop).
        {"no button at all", S_OK, -1, L"TaskDialogIndirect showed no page (answer -1)"},
    };
    for (const auto& c : cases) {
        platform = {};
        platform.result = c.hr;
        platform.button = c.button;
        // Answering as if cancelled stays the default.
        EXPECT_EQ(TaskDialogs::Show(nullptr, OneShot()), FAILED(c.hr) ? 2 : c.button) << c.name;
        const Task<std::int32_t> shown = TaskDialogs::ShowAsync(nullptr, OneShot(), TaskDialogs::NotShown::Raises);
        ASSERT_TRUE(shown.WaitFor(20s)) << c.name;
        if (!c.error) {
            EXPECT_EQ(shown.Get(), c.button) << c.name;
            continue;
        }
        ASSERT_TRUE(shown.IsFaulted()) << c.name;
        try {
            shown.Get();
        } catch (const Error& e) {
            EXPECT_EQ(e.Message(), *c.error) << c.name;
        }
    }
    TaskDialogApi::ScopedOverride missing(nullptr);
    EXPECT_THROW(TaskDialogs::Show(nullptr, OneShot(), TaskDialogs::NotShown::Raises), NotSupportedError);
}

TEST(TaskDialogsTests, ShowAsyncShowsOnItsOwnNamedApartmentThread) {
    TaskDialogApi::ScopedOverride standIn(&StandIn);
    platform = {};
    platform.button = 102;
    const Task<std::int32_t> shown = TaskDialogs::ShowAsync(nullptr, OneShot());
    // Reports the thread a continuation runs on, which is checked below to be a different one from
    // the dialog's.
    const Task<DWORD> after = shown.Then([](Task<std::int32_t>) { return ::GetCurrentThreadId(); });
    // Get has to come before the checks on platform, since the other thread fills it in while
    // showing.
    EXPECT_EQ(shown.Get(), 102);
    EXPECT_NE(platform.thread, ::GetCurrentThreadId());
    // The first single-threaded apartment of a process counts as its main one.
    EXPECT_TRUE(platform.apartment == APTTYPE_STA || platform.apartment == APTTYPE_MAINSTA) << platform.apartment;
    EXPECT_EQ(platform.threadName, L"Kestrin.TaskDialog");
    EXPECT_NE(after.Get(), platform.thread);

    // The error the showing raised.
    const Task<std::int32_t> missing = TaskDialogs::ShowAsync(nullptr, std::nullopt);
    EXPECT_TRUE(missing.WaitFor(20s));
    // The missing page does not throw from ShowAsync itself. The error ends up in the task, and
    // Get raises it.
    EXPECT_TRUE(missing.IsFaulted());
    EXPECT_THROW(missing.Get(), ArgumentNullError);
}
