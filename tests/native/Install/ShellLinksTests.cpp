// Real shortcut files under Wine, each test inside a TestFolder of its own:
// made, read back through the shell-link object, and the shell-link thread
// with its time-out.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <tuple>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"
#include "core/Install/InstallCommands.h"
#include "core/Install/InstallTargets.h"
#include "core/Text/Tx.h"
#include "native/Install/ShellLinks.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Native::Install;
using namespace Veltrane::Tests;
using namespace std::chrono_literals;

namespace {

// Everything a shortcut file holds that the setup sets, read by the test's own calls.
struct LinkFacts {
    std::wstring Target, Arguments, WorkingDir, Description, IconPath;
    // Starts at -1 so that an index that was not read differs from the 0 the tests expect.
    int IconIndex = -1;
    // The target as the link's item list holds it (not compared).
    std::wstring ItemListTarget;
    // ItemListTarget is left out so that a test can compare against a six-value literal; the one
    // test that needs it checks it directly.
    bool operator==(const LinkFacts& o) const {
        return std::tie(Target, Arguments, WorkingDir, Description, IconPath, IconIndex) ==
               std::tie(o.Target, o.Arguments, o.WorkingDir, o.Description, o.IconPath, o.IconIndex);
    }
};

// Lets gtest show both links in readable form when a comparison fails; wide strings have to become
// UTF-8 first.
std::ostream& operator<<(std::ostream& out, const LinkFacts& f) {
    return out << WideToUtf8(L"{target=" + f.Target + L", args=" + f.Arguments + L", dir=" + f.WorkingDir +
                             L", description=" + f.Description + L", icon=" + f.IconPath + L"," +
                             std::to_wstring(f.IconIndex) + L"}");
}

LinkFacts ReadLink(const std::wstring& path) {
    // The path is captured by value, because after a time-out the work may still be running when
    // the caller's string is gone. Just plain strings leave the lambda, so the COM objects are
    // released in the apartment that made them.
    return ShellLinks::OnSta([path] {
        ComPtr<IShellLinkW> link = ShellLinks::NewLink();
        ComPtr<IPersistFile> file;
        ThrowIfFailed(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())), L"QI");
        ThrowIfFailed(file.get()->Load(path.c_str(), STGM_READ), L"load " + path);
        auto text = [](auto get) {
            // The buffer starts as zeros and is cut at the first one. A getter that fails without
            // writing therefore gives an empty string rather than leftover characters.
            std::wstring buffer(4096, L'\0');
            get(buffer.data(), static_cast<int>(buffer.size()));
            return std::wstring(buffer.c_str());
        };
        LinkFacts facts;
        facts.Target = text([&](wchar_t* b, int n) { link.get()->GetPath(b, n, nullptr, 0); });
        facts.Arguments = text([&](wchar_t* b, int n) { link.get()->GetArguments(b, n); });
        facts.WorkingDir = text([&](wchar_t* b, int n) { link.get()->GetWorkingDirectory(b, n); });
        facts.Description = text([&](wchar_t* b, int n) { link.get()->GetDescription(b, n); });
        facts.IconPath = text([&](wchar_t* b, int n) { link.get()->GetIconLocation(b, n, &facts.IconIndex); });
        PIDLIST_ABSOLUTE items = nullptr;
        // Success alone is not enough: a link without an item list can answer with a success code
        // and a null pointer.
        if (SUCCEEDED(link.get()->GetIDList(&items)) && items) {
            // The list is allocated by the shell and belongs to the caller, so the owner frees it
            // even if the conversion below throws.
            UniqueCoTaskMem owner(items);
            facts.ItemListTarget = text([&](wchar_t* b, int n) { ::SHGetPathFromIDListEx(items, b, n, GPFIDL_DEFAULT); });
        }
        return facts;
    });
}

// A stand-in program file at the path.
std::wstring Program(const std::wstring& path) {
    Files::CreateDirectories(Paths::Parent(path));
    WriteFileBytes(path, "MZ stand-in");
    return path;
}

}  // namespace

TEST(ShellLinksTests, StartMenuShortcutIsMadeInAFolderThatDidNotExist) {
    TestFolder folder(L"links");
    const InstallTargets targets = InstallTargets::SandboxedFor(folder.Path());
    const std::wstring shell = Program(Paths::Combine(targets.InstallDir, L"Kestrin.exe"));
    const std::wstring startMenu = folder / L"StartMenu\\Programs\\Kestrin";
    const std::wstring link = Paths::Combine(startMenu, L"Kestrin.lnk");
    // Even the top of the three missing levels is absent, so Create has to build the whole chain
    // and not just the last folder.
    ASSERT_FALSE(Files::DirectoryExists(folder / L"StartMenu"));

    ShellLinks::Create(link, shell, targets.InstallDir, L"Desktop layer for Windows", shell);

    EXPECT_TRUE(Files::DirectoryExists(startMenu));
    // The shortcut is the sole entry, so no temporary file is left beside it.
    EXPECT_EQ(FolderEntries(startMenu), std::vector<std::wstring>{L"Kestrin.lnk"});
    EXPECT_EQ(ReadLink(link), (LinkFacts{shell, L"", targets.InstallDir, L"Desktop layer for Windows", shell, 0}));
    EXPECT_EQ(ShellLinks::TargetOf(link), shell);
}

TEST(ShellLinksTests, UninstallShortcutsInBothLanguagesKeepTheirTurkishNamesTargetsAndArguments) {
    TestFolder folder(L"links");
    const InstallTargets targets = InstallTargets::SandboxedFor(folder.Path());
    const std::wstring restore = Program(Paths::Combine(targets.InstallDir, L"KestrinRestore.exe"));
    // This file is not created here, unlike the restore program, so the test also shows that a
    // missing icon file does not stop the shortcut.
    const std::wstring icon = Paths::Combine(targets.InstallDir, L"Kestrin.exe");
    const Guid token = Guid::New();
    const std::wstring arguments = UninstallArgs::HubArguments(token);
    auto description = [](bool english) {
        return english ? L"Removes Kestrin from this computer" : L"Kestrin'u bilgisayardan kaldırır";
    };

    for (const bool english : {false, true}) {
        ShellLinks::Create(targets.UninstallShortcutIn(english), restore, targets.InstallDir, description(english),
                           icon, arguments);
    }

    // Both links exist side by side: the language changes the file name, so the second Create does
    // not replace the first.
    EXPECT_EQ(FolderEntries(targets.StartMenuDir),
              (std::vector<std::wstring>{L"Kestrin'u kaldır.lnk", L"Uninstall Kestrin.lnk"}));
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Turkish");
        const std::wstring link = targets.UninstallShortcutIn(english);
        // The arguments are spelled out instead of reusing the variable, so a change in the form
        // of the command line is noticed here.
        EXPECT_EQ(ReadLink(link), (LinkFacts{restore, L"--uninstall --token " + token.ToCompact(), targets.InstallDir,
                                             description(english), icon, 0}));
        EXPECT_EQ(ShellLinks::TargetOf(link), restore);
    }
}

TEST(ShellLinksTests, ATargetWithTurkishLettersIsStoredWhole) {
    TestFolder folder(L"kısayol-ĞÜŞİÖÇ");
    const std::wstring target = Program(folder / L"Programs\\Kestrin-ğüşıöç\\Kestrin.exe");
    const std::wstring link = folder / L"Kestrin.lnk";

    ShellLinks::Create(link, target, Paths::Parent(target), L"Windows için masaüstü katmanı", target);

    const LinkFacts facts = ReadLink(link);
    EXPECT_EQ(facts.WorkingDir, Paths::Parent(target));
    EXPECT_EQ(facts.Description, L"Windows için masaüstü katmanı");
    EXPECT_EQ(facts.IconPath, target);
    // The file's item list holds the target whole. Wine answers the path
    // query from the file's code-page copy of the path (ı, ğ, ş and İ turn
    // into other letters); Windows answers it from the item list.
    EXPECT_EQ(facts.ItemListTarget, target);
    // The plain path query is compared just on Windows; under Wine the item-list check above
    // carries the test.
    if (!RunningUnderWine()) {
        EXPECT_EQ(facts.Target, target);
        EXPECT_EQ(ShellLinks::TargetOf(link), target);
    }
}

TEST(ShellLinksTests, EmptyArgumentsAreNotSetAndASecondCreateReplacesTheLink) {
    TestFolder folder(L"links");
    const std::wstring first = Program(folder / L"a\\First.exe");
    const std::wstring second = Program(folder / L"b\\Second.exe");
    const std::wstring link = folder / L"Kestrin.lnk";

    // A present but empty string must act like no arguments at all.
    ShellLinks::Create(link, first, folder.Path(), L"one", first, std::wstring());
    EXPECT_EQ(ReadLink(link).Arguments, L"");
    // Every field changes in this second call, so anything left over from the first link would
    // show in the comparison.
    ShellLinks::Create(link, second, folder / L"b", L"two", second, L"--x");

    EXPECT_EQ(ReadLink(link), (LinkFacts{second, L"--x", folder / L"b", L"two", second, 0}));
}

TEST(ShellLinksTests, AFileLinkWhereTheShortcutGoesIsRefusedAndWhatItLeadsToKeepsItsBytes) {
    // Under Wine a Linux file link reads as a plain file, and saving over it
    // writes into the file it leads to.
    TestFolder folder(L"links");
    // A folder of its own, so the file behind the link is plainly outside the place where the
    // shortcut goes.
    TestFolder outside(L"links-target");
    const std::wstring program = Program(folder / L"Kestrin.exe");
    const std::wstring theirs = outside / L"thesis.docx";
    WriteFileBytes(theirs, "the user's own words");
    const std::wstring link = folder / L"Kestrin.lnk";
    ASSERT_TRUE(MakeFileLink(link, theirs));

    try {
        ShellLinks::Create(link, program, folder.Path(), L"Kestrin", program, std::wstring());
        ADD_FAILURE() << "a shortcut was saved through the link";
    } catch (const IoError& e) {
        EXPECT_EQ(e.Message(), L"The file is a link to another place; left alone: " + link);
    }
    // The error alone would not prove enough: a save made before the refusal would have destroyed
    // these bytes.
    EXPECT_EQ(ReadFileBytes(theirs), "the user's own words");
}

TEST(ShellLinksTests, TargetOfAnswersNoneForWhatIsNotALinkWithATarget) {
    TestFolder folder(L"links");
    WriteFileBytes(folder / L"text.lnk", "this is not a shell link");
    WriteFileBytes(folder / L"empty.lnk", "");
    Files::CreateDirectories(folder / L"folder.lnk");
    // A valid shell link with an empty target: it loads without error, so TargetOf has to treat
    // the empty path as no answer.
    ShellLinks::Create(folder / L"no-target.lnk", L"", folder.Path(), L"", L"");

    for (const wchar_t* name : {L"missing.lnk", L"text.lnk", L"empty.lnk", L"folder.lnk", L"no-target.lnk"}) {
        EXPECT_EQ(ShellLinks::TargetOf(folder / name), std::nullopt) << WideToUtf8(name);
    }
}

TEST(ShellLinksTests, ALinkWhoseTargetIsGoneStillReadsItsTarget) {
    TestFolder folder(L"links");
    const std::wstring target = Program(folder / L"Programs\\Kestrin\\Kestrin.exe");
    ShellLinks::Create(folder / L"Kestrin.lnk", target, folder.Path(), L"", target);
    // Deleted after the link was made. The stored path must come back as written, without a search
    // for where the program may have gone.
    Files::DeleteIfExists(target);

    EXPECT_EQ(ShellLinks::TargetOf(folder / L"Kestrin.lnk"), target);
}

TEST(ShellLinksTests, WorkRunsOnItsOwnSingleThreadedApartmentAndItsErrorComesBackAsItIs) {
    const DWORD caller = ::GetCurrentThreadId();
    const auto [thread, apartment, name] = ShellLinks::OnSta([] {
        // APTTYPE_CURRENT doubles as the failure value, as it is neither of the two apartment
        // types accepted below.
        APTTYPE type = APTTYPE_CURRENT;
        APTTYPEQUALIFIER qualifier{};
        if (FAILED(::CoGetApartmentType(&type, &qualifier))) type = APTTYPE_CURRENT;
        using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
        // Looked up at run time because older systems lack this function. If it is missing, the
        // name stays empty and the comparison below fails. The step through void* avoids a warning
        // about casting between function types.
        const auto get = reinterpret_cast<GetDescription>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
        std::wstring description;
        PWSTR text = nullptr;
        if (get && SUCCEEDED(get(::GetCurrentThread(), &text)) && text) {
            description = text;
            ::LocalFree(text);
        }
        return std::tuple{::GetCurrentThreadId(), type, description};
    });
    EXPECT_NE(thread, caller);
    // Wine reports a process's first single-threaded apartment as the main one.
    EXPECT_TRUE(apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA) << apartment;
    EXPECT_EQ(name, L"Kestrin.ShellLinks");

    auto error = std::make_shared<AccessDeniedError>(L"refused on the link thread", 5u);
    try {
        // The explicit return type is needed because a body that just throws would be deduced as
        // void. Catching the same type with its code intact shows that the error crosses threads
        // without being wrapped.
        ShellLinks::OnSta([error]() -> int { throw *error; });
        FAIL() << "no error";
    } catch (const AccessDeniedError& raised) {
        EXPECT_EQ(raised.Message(), L"refused on the link thread");
        EXPECT_EQ(raised.Win32Code(), 5u);
    }
}

TEST(ShellLinksTests, WorkThatTakesLongerThanTwoSecondsTimesOutWithTheTextInTheUiLanguage) {
    UiLanguageScope language;
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Turkish");
        Text::Tx::Use(english);
        // Manual-reset and not signalled, so the work blocks until the test sets it, long after
        // the time-out has passed.
        UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // Shared with the work, which outlives the OnSta call that started it; a local flag
        // captured by reference could be gone by then.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // The raw handle is copied into the work, so release must stay open until the work has
        // woken. The wait at the end of the loop body sees to that before the handle closes.
        const HANDLE event = release.get();
        const auto start = std::chrono::steady_clock::now();
        try {
            ShellLinks::OnSta([event, finished] {
                ::WaitForSingleObject(event, 60000);
                finished->store(true);
                return 1;
            });
            FAIL() << "no time-out";
        } catch (const TimeoutError& error) {
            EXPECT_EQ(error.Message(), english ? L"The shortcut operation did not finish within 2 s"
                                               : L"Kısayol işlemi 2 sn içinde bitmedi");
        }
        // Slightly under two seconds to allow for clock granularity. It proves that the call
        // really waited and did not give up at once.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
        // The abandoned work goes on and ends on its own; its result is dropped.
        ::SetEvent(event);
        EXPECT_TRUE(WaitUntil([&] { return finished->load(); }, 30000));
    }
}

TEST(ShellLinksTests, AShortcutThreadThatNeverEndsDoesNotKeepTheProgramFromEnding) {
    // Needs a process of its own, because what is tested is the process's exit while a link thread
    // still hangs. The 60-second limit turns a hang into a failed test.
    const ProcessResult run = RunProcess(BinFile(L"StalledShellLink.exe"), {}, ProcessOptions{{}, {}, 60000});
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0u) << run.StdOut << run.StdErr;
}
