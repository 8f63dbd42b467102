// Package registration and removal through a fake package manager (Wine has
// none): the package manager's answers worded for users, the time limit
// shown without being waited for, and the install folder handed over as a
// URI that nothing in its path can cut short. The real package manager is
// asked once too, to show what Wine answers.
#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Text/Tx.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/PackageIdentity.h"
#include "support/TestSupport.h"
#include "support/UiLanguageScope.h"

using namespace Veltrane::Core;
using namespace Veltrane::Native::Identity;
using namespace Veltrane::Tests;
using Veltrane::Core::Text::Tx;

namespace {

// A gate the fake's calls wait at until the test opens it.
class Gate {
public:
    // The gate opens once and stays open. notify_all matters because several calls can wait at one
    // gate, as the two timed-out registrations below do.
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // The wait checks open_ under the same mutex that Open takes, so a call that arrives after
    // Open goes straight through and a spurious wake-up goes back to waiting.
    void Pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Each call follows one order: it is noted, waits at the gate if there is one, and only then gives
// its answer or throws. Only calls_ is guarded by the mutex; the public fields are plain, so a
// test sets them while no call is running.
class FakeDeployment final : public IPackageDeployment {
public:
    std::vector<RegisteredPackage> Packages;
    // When set, it is thrown out of FindPackages after the gate in place of an answer, and
    // Packages is ignored.
    std::optional<ComError> FindError;
    // The default outcome is an empty one, which PackageIdentity takes as success. A replacement
    // may return a failed outcome or throw, the two ways a registration can go wrong here.
    std::function<DeploymentOutcome(const std::wstring& uri, const AddPackageSettings&)> Add =
        [](const std::wstring&, const AddPackageSettings&) { return DeploymentOutcome{}; };
    std::function<DeploymentOutcome(const std::wstring& fullName)> RemoveOne = [](const std::wstring&) {
        return DeploymentOutcome{};
    };
    std::shared_ptr<Gate> Hold;  // when set, every call waits for it

    // Hands out a copy made under the lock, since an operation that was given up on may still be
    // adding its call.
    std::vector<std::wstring> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // The name and publisher don't filter the list. They only go into the noted call, so a test
    // checks them through Calls() and gets back exactly the packages it put in.
    std::vector<RegisteredPackage> FindPackages(std::wstring_view name, std::wstring_view publisher) override {
        Note(L"find " + std::wstring(name) + L" " + std::wstring(publisher));
        if (Hold) Hold->Pass();
        if (FindError) throw *FindError;
        return Packages;
    }
    // The note puts both URIs and the force flag into one string, so comparing a single line in a
    // test checks everything that was handed over. " force" is there only when
    // ForceUpdateFromAnyVersion is set.
    DeploymentOutcome AddPackage(std::wstring_view packageUri, const AddPackageSettings& settings) override {
        Note(L"add " + std::wstring(packageUri) + L" external " + settings.ExternalLocationUri +
             (settings.ForceUpdateFromAnyVersion ? L" force" : L""));
        if (Hold) Hold->Pass();
        return Add(std::wstring(packageUri), settings);
    }
    DeploymentOutcome RemovePackage(std::wstring_view fullName) override {
        Note(L"remove " + std::wstring(fullName));
        if (Hold) Hold->Pass();
        return RemoveOne(std::wstring(fullName));
    }

private:
    // Runs before the gate, so a call that is still held already shows in Calls().
    void Note(std::wstring call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::wstring> calls_;
};

// The deadline passes at once: the limit is reported without being waited for.
bool RunsOut(std::chrono::milliseconds, const std::function<bool(std::chrono::milliseconds)>&) { return false; }

// An empty wait leaves the deadline to PackageIdentity; RunsOut makes an operation time out at
// once. The result is often used as a temporary, which lives to the end of the full expression and
// so through the Get() at its end.
PackageIdentity With(const std::shared_ptr<FakeDeployment>& fake, PackageIdentity::Deadline wait = {},
                     std::chrono::milliseconds limit = PackageIdentity::DefaultLimit) {
    return PackageIdentity({.Deployment = fake, .Limit = limit, .Wait = std::move(wait)});
}

// The gtest messages are narrow streams, so wide texts are turned into UTF-8 before they are
// shown.
std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

}  // namespace

TEST(PackageIdentityTests, RegistrationHandsOverThePackageAndTheInstallFolderAsUris) {
    const struct {
        const char* name;
        std::wstring folder;
        std::wstring external;
    } cases[] = {
        {"without a trailing backslash", L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin",
         L"file:///C:/Users/a/AppData/Local/Programs/Kestrin/"},
        {"with one", L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\",
         L"file:///C:/Users/a/AppData/Local/Programs/Kestrin/"},
        {"characters a URI would cut", L"C:\\Users\\Ay\u015Fe Y\u0131lmaz\\50% #1\\Kestrin",
         L"file:///C:/Users/Ay%C5%9Fe%20Y%C4%B1lmaz/50%25%20%231/Kestrin/"},
        {"a query mark and a plus", L"D:\\a?b+c\\Kestrin", L"file:///D:/a%3Fb%2Bc/Kestrin/"},
        {"a share", L"\\\\server\\share\\Kestrin", L"file://server/share/Kestrin/"},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeDeployment>();
        // The package path takes a detour through "..", so the test also needs it resolved:
        // C:\X\Kestrin\..\Kestrin\Kestrin.Identity.msix must arrive as
        // C:/X/Kestrin/Kestrin.Identity.msix.
        const auto answer = With(fake).RegisterAsync(c.folder + L"\\..\\Kestrin\\Kestrin.Identity.msix", c.folder).Get();
        EXPECT_EQ(answer, std::nullopt) << c.name;
        const std::wstring package = c.external + L"Kestrin.Identity.msix";
        // Comparing the whole list also proves that one registration makes a single call, and that
        // it asks for the forced update.
        EXPECT_EQ(fake->Calls(), std::vector<std::wstring>{L"add " + package + L" external " + c.external + L" force"})
            << c.name;
    }
}

TEST(PackageIdentityTests, EveryRegistrationFailureBecomesAUserText) {
    UiLanguageScope language;
    // True selects the English texts that the cases expect; the Describe test passes false for
    // Turkish.
    Tx::Use(true);
    // The cases differ in where the code and the text come from. A code with a text of its own
    // beats the system's text, a code in the result beats the operation's, and exceptions are
    // worded like failed outcomes. A Win32 error is shown as an HRESULT: 21 is 0x15, hence
    // 0x80070015 in the last case.
    const struct {
        const char* name;
        std::function<DeploymentOutcome(const std::wstring&, const AddPackageSettings&)> add;
        std::wstring text;
    } cases[] = {
        {"completed with an extended error the setup words itself",
         [](const std::wstring&, const AddPackageSettings&) {
             // The operation's own code is 0, yet the extended error in the result makes this a
             // failure. Looking at the operation's code alone would report success.
             return DeploymentOutcome{DeploymentResult{L"Deployment failed with HRESULT 0x80073CFB.", static_cast<std::int32_t>(0x80073CFB)}, 0};
         },
         L"An old identity package is still there; remove it in History and add it again (HRESULT 0x80073CFB)"},
        {"failed, the result naming an untrusted certificate",
         [](const std::wstring&, const AddPackageSettings&) {
             // Two codes compete here: 0x800B0109 from the result is shown, and 0x80073CF3 from
             // the operation is dropped.
             return DeploymentOutcome{DeploymentResult{L"system text", static_cast<std::int32_t>(0x800B0109)},
                                      static_cast<std::int32_t>(0x80073CF3)};
         },
         L"The certificate isn't trusted; add the identity again (HRESULT 0x800B0109)"},
        {"failed with a code of its own and the system's text",
         [](const std::wstring&, const AddPackageSettings&) {
             // The result's code is 0, so the operation's 0x80073CF9 is shown with the result's
             // text, trimmed of its leading spaces and closing line break.
             return DeploymentOutcome{DeploymentResult{L"  The package could not be installed.\r\n", 0},
                                      static_cast<std::int32_t>(0x80073CF9)};
         },
         L"The package could not be installed. (HRESULT 0x80073CF9)"},
        {"failed with a listed code and no result",
         [](const std::wstring&, const AddPackageSettings&) {
             return DeploymentOutcome{std::nullopt, static_cast<std::int32_t>(0x80073CFF)};
         },
         L"The Windows app install policy doesn't allow this (HRESULT 0x80073CFF)"},
        {"the options cannot be made",
         [](const std::wstring&, const AddPackageSettings&) -> DeploymentOutcome {
             // Thrown from inside the call instead of returned. RegisterAsync must still answer
             // with a text, here the error's message followed by its code.
             throw ComError(static_cast<std::int32_t>(0x80040154), L"make Windows.Management.Deployment.AddPackageOptions");
         },
         L"make Windows.Management.Deployment.AddPackageOptions (HRESULT 0x80040154)"},
        {"something else goes wrong",
         [](const std::wstring&, const AddPackageSettings&) -> DeploymentOutcome { throw IoError(L"disk gone", 21); },
         L"disk gone (HRESULT 0x80070015)"},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeDeployment>();
        fake->Add = c.add;
        // A failed registration is an ordinary answer holding the text; std::nullopt is the answer
        // for success.
        EXPECT_EQ(With(fake).RegisterAsync(L"C:\\P\\Kestrin\\Kestrin.Identity.msix", L"C:\\P\\Kestrin").Get(),
                  std::optional<std::wstring>(c.text))
            << c.name;
    }

    // A failure with an unlisted code and nothing else to say: the error's own message.
    auto fake = std::make_shared<FakeDeployment>();
    fake->Add = [](const std::wstring&, const AddPackageSettings&) {
        return DeploymentOutcome{std::nullopt, static_cast<std::int32_t>(0x80004005)};
    };
    // An unexpected success becomes an empty text, which fails the two checks below instead of
    // reading an empty optional.
    const auto text = With(fake).RegisterAsync(L"C:\\P\\K.msix", L"C:\\P").Get().value_or(L"");
    // Only the start and the end are fixed; the message between them is left open.
    EXPECT_TRUE(text.starts_with(L"registration: ")) << Narrow(text);
    EXPECT_TRUE(text.ends_with(L" (HRESULT 0x80004005)")) << Narrow(text);
}

TEST(PackageIdentityTests, DescribeTakesTheResultFirstThenTheErrorThenNothing) {
    UiLanguageScope language;
    Tx::Use(false);
    const IoError error(L"the error's message", 5);
    // Code and text are chosen separately. The code is the result's unless that is 0 or absent,
    // then the error's, then 0. The text is the listed one for the code, then the result's trimmed
    // text, then the error's message, then "unknown error". So a result with code 0 and the text "
    // from the result " takes 0x80070005 from the error, whose Win32 code is 5, and keeps its own
    // text.
    const struct {
        const char* name;
        std::optional<DeploymentResult> result;
        const std::exception* error;
        std::wstring text;
    } cases[] = {
        {"a listed code, in Turkish", DeploymentResult{L"system", static_cast<std::int32_t>(0x8007000B)}, &error,
         L"Kimlik paketi ile sertifika uyuşmuyor (HRESULT 0x8007000B)"},
        {"a result without a code: the error's code, the result's text", DeploymentResult{L" from the result ", 0},
         &error, L"from the result (HRESULT 0x80070005)"},
        {"a blank result text: the error's message", DeploymentResult{L"   ", 0}, &error,
         L"the error's message (HRESULT 0x80070005)"},
        {"nothing at all", std::nullopt, nullptr, L"unknown error (HRESULT 0x00000000)"},
        {"a result with a code alone", DeploymentResult{L"", static_cast<std::int32_t>(0x80073D02)}, nullptr,
         L"unknown error (HRESULT 0x80073D02)"},
    };
    for (const auto& c : cases) EXPECT_EQ(PackageIdentity::Describe(c.result, c.error), c.text) << c.name;
}

TEST(PackageIdentityTests, ARegistrationThatDoesNotEndInTimeIsLeftToEndOnItsOwn) {
    auto fake = std::make_shared<FakeDeployment>();
    // RunsOut answers false without waiting, so the gate is what keeps the operation really
    // unfinished when the limit is reported.
    fake->Hold = std::make_shared<Gate>();
    // Runs only once the gate opens, after both answers were given, so this error comes too late
    // to have a taker.
    fake->Add = [](const std::wstring&, const AddPackageSettings&) -> DeploymentOutcome {
        throw ComError(static_cast<std::int32_t>(0x80073CFA), L"ended late and badly");
    };
    // A registration reports its timeout as a text, while finding and removing raise TimeoutError.
    EXPECT_EQ(With(fake, RunsOut).RegisterAsync(L"C:\\P\\K.msix", L"C:\\P").Get(),
              std::optional<std::wstring>(L"registration did not finish within 30 s"));
    // The limit is shown in whole seconds: 1500 ms reads as 2 s, not 1 s.
    EXPECT_EQ(With(fake, RunsOut, std::chrono::milliseconds(1500)).RegisterAsync(L"C:\\P\\K.msix", L"C:\\P").Get(),
              std::optional<std::wstring>(L"registration did not finish within 2 s"));
    // The operations end later; their errors go nowhere.
    fake->Hold->Open();
}

TEST(PackageIdentityTests, FindGivesTheFirstPackageWithItsExternalLocation) {
    auto fake = std::make_shared<FakeDeployment>();
    // One identity serves all the searches on this fake, so each change to the fake's fields shows
    // in the next answer.
    const auto identity = With(fake);
    EXPECT_EQ(identity.FindAsync().Get(), std::nullopt);

    fake->Packages = {{L"Morvik.Kestrin_1.0.0.0_neutral__abc", L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin"},
                      {L"Morvik.Kestrin_0.9.0.0_neutral__abc", std::nullopt}};
    // Registered already, with the install folder as its external location.
    EXPECT_EQ(identity.FindAsync().Get(),
              (RegisteredPackage{L"Morvik.Kestrin_1.0.0.0_neutral__abc", L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin"}));
    // Two searches give two calls, so an earlier answer isn't kept and reused. FindAsync takes no
    // arguments; the name and publisher are PackageIdentity's own.
    EXPECT_EQ(fake->Calls(), (std::vector<std::wstring>{L"find Morvik.Kestrin CN=Morvik", L"find Morvik.Kestrin CN=Morvik"}));

    fake->FindError = ComError(static_cast<std::int32_t>(0x80040154), L"no package manager");
    // Unlike a registration, a search lets the package manager's error through with its type.
    EXPECT_THROW(identity.FindAsync().Get(), ComError);

    auto held = std::make_shared<FakeDeployment>();
    held->Hold = std::make_shared<Gate>();
    try {
        With(held, RunsOut).FindAsync().Get();
        ADD_FAILURE() << "found while the search was still running";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.Message(), L"finding Morvik.Kestrin did not finish within 30 s");
    }
    // Without this the abandoned search would stay blocked at the gate.
    held->Hold->Open();
}

TEST(PackageIdentityTests, RemoveTakesEveryPackageOfTheNameAndPublisherAndRaisesWhatFails) {
    UiLanguageScope language;
    Tx::Use(true);
    auto fake = std::make_shared<FakeDeployment>();
    // Nothing registered: nothing to do.
    EXPECT_NO_THROW(With(fake).Remove(L"Morvik.Kestrin", L"CN=Morvik"));
    // Even with nothing to remove, the search is made first, and no remove call follows it.
    EXPECT_EQ(fake->Calls(), std::vector<std::wstring>{L"find Morvik.Kestrin CN=Morvik"});

    fake = std::make_shared<FakeDeployment>();
    fake->Packages = {{L"one", std::nullopt}, {L"two", std::nullopt}};
    // Remove works on the name and publisher it is given, not just on the ones FindAsync looks
    // for.
    EXPECT_NO_THROW(With(fake).Remove(L"veltrane.Shell", L"CN=veltrane"));
    EXPECT_EQ(fake->Calls(), (std::vector<std::wstring>{L"find veltrane.Shell CN=veltrane", L"remove one", L"remove two"}));

    // A completed removal that reports an error stops at that package.
    fake = std::make_shared<FakeDeployment>();
    fake->Packages = {{L"one", std::nullopt}, {L"two", std::nullopt}};
    // As with a registration, an operation code of 0 doesn't mean success when the result carries
    // an error.
    fake->RemoveOne = [](const std::wstring&) {
        return DeploymentOutcome{DeploymentResult{L"in use", static_cast<std::int32_t>(0x80073D02)}, 0};
    };
    try {
        With(fake).Remove(L"Morvik.Kestrin", L"CN=Morvik");
        ADD_FAILURE() << "a failed removal passed";
    } catch (const InvalidOperationError& e) {
        // This code has no text of its own, so the system's "in use" is shown.
        EXPECT_EQ(e.Message(), L"in use (HRESULT 0x80073D02)");
        // The operation itself did not fail, so there is no error to carry inside.
        EXPECT_EQ(e.Inner(), nullptr);
    }
    // One search and one removal: "two" was not asked for after "one" failed.
    EXPECT_EQ(fake->Calls().size(), 2u);

    // A removal that ends in error carries the operation's error inside.
    fake->RemoveOne = [](const std::wstring&) {
        return DeploymentOutcome{std::nullopt, static_cast<std::int32_t>(0x80073CFA)};
    };
    try {
        With(fake).Remove(L"Morvik.Kestrin", L"CN=Morvik");
        ADD_FAILURE() << "a failed removal passed";
    } catch (const InvalidOperationError& e) {
        EXPECT_TRUE(e.Message().ends_with(L" (HRESULT 0x80073CFA)")) << Narrow(e.Message());
        // ASSERT rather than EXPECT, because rethrowing a null exception_ptr below is undefined
        // behaviour.
        ASSERT_NE(e.Inner(), nullptr);
        try {
            std::rethrow_exception(e.Inner());
        } catch (const ComError& inner) {
            // HResult() is signed and negative for a failure, so it is cast before being compared
            // with the unsigned literal.
            EXPECT_EQ(static_cast<std::uint32_t>(inner.HResult()), 0x80073CFAu);
        }
    }

    // Still running at the limit: left to end on its own.
    auto held = std::make_shared<FakeDeployment>();
    held->Packages = {{L"one", std::nullopt}};
    // The fake's search waits at the gate too, so this is held before any package is removed. The
    // message still speaks of removing.
    held->Hold = std::make_shared<Gate>();
    try {
        With(held, RunsOut).Remove(L"Morvik.Kestrin", L"CN=Morvik");
        ADD_FAILURE() << "returned while the removal was still running";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.Message(), L"removing Morvik.Kestrin did not finish within 30 s");
    }
    held->Hold->Open();
}

TEST(PackageIdentityTests, TheLimitIsAWaitNotAFixedDelay) {
    // With the real deadline a quick answer comes back at once, and the limit given is the one waited for.
    auto fake = std::make_shared<FakeDeployment>();
    std::vector<std::chrono::milliseconds> limits;
    // Limit is left out, so the default applies. The hook receives that limit and a function that
    // waits for the operation up to a given time and tells whether it ended; returning its answer
    // keeps the real wait.
    const PackageIdentity identity({.Deployment = fake,
                                    .Wait = [&](std::chrono::milliseconds limit,
                                                const std::function<bool(std::chrono::milliseconds)>& waitFor) {
                                        limits.push_back(limit);
                                        return waitFor(limit);
                                    }});
    EXPECT_EQ(identity.RegisterAsync(L"C:\\P\\K.msix", L"C:\\P").Get(), std::nullopt);
    // A single entry shows that the hook is asked once for a registration, with the default of
    // 30000 ms.
    EXPECT_EQ(limits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(30000)});
}

TEST(PackageIdentityTests, TheWindowsPackageManagerIsMissingUnderWine) {
    if (!RunningUnderWine()) GTEST_SKIP() << "Windows has a package manager";
    // Built without options, it uses the system's package manager instead of a fake.
    const PackageIdentity identity;
    try {
        identity.FindAsync().Get();
        ADD_FAILURE() << "Wine found packages";
    } catch (const ComError& e) {
        // A failed HRESULT is negative as a signed number. The exact code is left open.
        EXPECT_LT(e.HResult(), 0);
    }
    // The failure that FindAsync raises comes back from RegisterAsync as a text with its code.
    const auto text = identity.RegisterAsync(L"C:\\P\\Kestrin.Identity.msix", L"C:\\P").Get();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->find(L" (HRESULT 0x8") != std::wstring::npos) << Narrow(*text);
    // A package manager that fails outright raises ComError here, not the InvalidOperationError
    // used for a removal that fails.
    EXPECT_THROW(identity.Remove(L"Morvik.Kestrin", L"CN=Morvik"), ComError);
}
