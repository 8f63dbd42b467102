// The windowed front end's actions for tests: each call is recorded as a
// line; the install gives a chosen end, raises, or waits until the test lets
// it go (so the installing page stays on screen while a script needs it).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Veltrane.Setup/WindowedSetup.h"
#include "core/Common/Errors.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {

struct WindowedRecorder {
    std::mutex mutex;
    std::vector<std::wstring> calls;
    Setup::InstallEnd ended{true, L"done"};
    bool throwInInstall = false;
    bool holdInstall = false;
    std::atomic<bool> release{false};

    void Add(std::wstring call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::wstring> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    Setup::WindowedSetup::Actions Actions() {
        Setup::WindowedSetup::Actions actions;
        actions.Install = [this](bool identity, bool fast) {
            Add(L"install identity=" + std::to_wstring(identity) + L" fast=" + std::to_wstring(fast));
            if (holdInstall && !WaitUntil([&] { return release.load(); }, 30000)) Add(L"never released");
            if (throwInInstall) throw Core::IoError(L"disk gone");
            return ended;
        };
        actions.TakeRoomsAnswer = [this](const Native::Windowing::TaskDialogResult& r) {
            Add(L"rooms " + std::to_wstring(r.Radio));
        };
        actions.RecordLanguage = [this](const std::wstring& language) { Add(L"language " + language); };
        actions.RecordUpdateCheckOff = [this] { Add(L"update check off"); };
        actions.Log = [this](std::wstring_view line) { Add(L"log " + std::wstring(line)); };
        return actions;
    }
};

}  // namespace Veltrane::Tests
