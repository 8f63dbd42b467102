// The elevation confirmation page: its texts and buttons against a stand-in
// TaskDialogIndirect, and the real page under Wine and Xvfb answered with
// Continue or closed with its close box.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/Common/Utf.h"
#include "core/Text/Tx.h"
#include "core/Threading/Task.h"
#include "native/Identity/IdentityTrustStep.h"
#include "native/Windowing/TaskDialogHooks.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Tests;
using Veltrane::Core::Text::Tx;
using Veltrane::Native::Identity::IdentityTrustStep;
using Veltrane::Native::Windowing::TaskDialogApi;

namespace {

// What the stand-in saw and what it answers.
struct Shown {
    std::wstring title, instruction, content;
    std::vector<std::pair<int, std::wstring>> buttons;
    int defaultButton = 0;
    DWORD thread = 0;
};
Shown shown;
int answer = 0;
HRESULT result = S_OK;

HRESULT WINAPI StandIn(const TASKDIALOGCONFIG* config, int* button, int*, BOOL*) {
    shown.title = config->pszWindowTitle;
    shown.instruction = config->pszMainInstruction;
    shown.content = config->pszContent;
    shown.buttons.clear();
    for (UINT i = 0; i < config->cButtons; ++i)
        shown.buttons.emplace_back(config->pButtons[i].nButtonID, config->pButtons[i].pszButtonText);
    shown.defaultButton = config->nDefaultButton;
    shown.thread = ::GetCurrentThreadId();
    if (FAILED(result)) return result;
    *button = answer;
    return S_OK;
}

const std::wstring FastLines = L"Kurulacak servis: KestrinIndex\nSHA-256: " + std::wstring(64, L'A');

}  // namespace

TEST(IdentityTrustStepTests, TheConfirmationPageShowsTheLinesAndAnswersYesOnlyForContinue) {
    UiLanguageScope language;
    Tx::Use(true);
    const TaskDialogApi::ScopedOverride platform(&StandIn);
    struct Case {
        int button;
        HRESULT hr;
        bool confirmed;
    } cases[] = {{100, S_OK, true}, {2, S_OK, false}, {101, S_OK, false}, {100, E_FAIL, false}};
    for (const auto& c : cases) {
        answer = c.button;
        result = c.hr;
        EXPECT_EQ(IdentityTrustStep::ConfirmElevation(L"Fast file search", FastLines), c.confirmed) << c.button;
        EXPECT_EQ(shown.title, L"Fast file search");
        EXPECT_EQ(shown.instruction, L"Windows will now ask for administrator permission");
        EXPECT_EQ(shown.content, FastLines + L"\nWindows PowerShell will ask for the permission.");
        EXPECT_EQ(shown.buttons, (std::vector<std::pair<int, std::wstring>>{{100, L"Continue"}, {2, L"Cancel"}}));
        EXPECT_EQ(shown.defaultButton, 100);
        // On the dialog thread, never the caller's.
        EXPECT_NE(shown.thread, ::GetCurrentThreadId());
    }

    Tx::Use(false);
    answer = 2;
    result = S_OK;
    EXPECT_FALSE(IdentityTrustStep::ConfirmElevation(L"Hızlı dosya arama", FastLines));
    EXPECT_EQ(shown.instruction, L"Windows şimdi yönetici izni soracak");
    EXPECT_EQ(shown.content, FastLines + L"\nİzni Windows PowerShell isteyecek.");
    EXPECT_EQ(shown.buttons, (std::vector<std::pair<int, std::wstring>>{{100, L"Devam"}, {2, L"Vazgeç"}}));
}

TEST(IdentityTrustStepTests, TheRealPageConfirmsWithContinueAndRefusesWhenClosed) {
    UiLanguageScope language;
    Tx::Use(true);
    for (const bool close : {true, false}) {
        const std::wstring title = L"Kestrin elevation " + std::to_wstring(::GetCurrentProcessId()) + (close ? L" x" : L"");
        const auto confirmed =
            Threading::StartTask([&] { return IdentityTrustStep::ConfirmElevation(title, FastLines); });
        HWND dialog = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (dialog = ::FindWindowW(L"#32770", title.c_str())) != nullptr; }, 30000));
        EXPECT_FALSE(confirmed.IsFinished());
        if (close) {
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        } else {
            ::PostMessageW(dialog, TDM_CLICK_BUTTON, 100, 0);
        }
        ASSERT_TRUE(confirmed.WaitFor(std::chrono::seconds(30)));
        EXPECT_EQ(confirmed.Get(), !close) << (close ? "closed" : "continued");
    }
}
