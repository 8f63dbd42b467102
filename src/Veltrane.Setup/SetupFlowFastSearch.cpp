// The fast file search pieces of the run: the two service observations of
// start-up and the install's step with the setup's callbacks.
#include <windows.h>
#include <sddl.h>

#include <memory>
#include <string>

#include "Veltrane.Setup/SetupFlow.h"
#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Win32Error.h"
#include "core/Index/IndexServiceCommands.h"
#include "core/Install/ElevatedCommands.h"
#include "core/Text/Tx.h"
#include "native/Identity/ElevatedPowerShell.h"
#include "native/Identity/IdentityTrustStep.h"
#include "native/Index/IndexServiceControl.h"
#include "native/Install/FastSearchStep.h"

namespace Veltrane::Setup {
namespace {

using Native::Index::IndexServiceControl;

// The security identifier of the user this process runs as, in upper case.
std::wstring CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) Core::ThrowLastError(L"the process token");
    const Core::UniqueHandle token(raw);
    // The first call passes no buffer, so it is expected to fail and only report the size needed.
    // Its result is therefore ignored, and a size still at 0 is the sign of a real failure.
    DWORD bytes = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
    if (bytes == 0) Core::ThrowLastError(L"the token's user");
    // TOKEN_USER holds a pointer, so the buffer is made of 64-bit units for alignment, rounded up:
    // 44 bytes give (44 + 7) / 8 = 6 units, which is 48 bytes. The identifier lies in this same
    // buffer, which must live until the conversion below is done.
    std::vector<std::uint64_t> buffer((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), bytes, &bytes))
        Core::ThrowLastError(L"the token's user");
    PWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        Core::ThrowLastError(L"the user's security identifier");
    // ConvertSidToStringSidW allocates the text with LocalAlloc. The owner frees it only after the
    // returned string has been built from it.
    const Core::UniqueLocalMem owned(text);
    return Core::Strings::ToUpperInvariant(text);
}

}  // namespace

// An error that CannotTell accepts reads as no legacy service standing; any other error goes on to
// the caller.
bool SetupFlow::LegacyServiceStands() {
    try {
        return !IndexServiceControl::ObserveLegacy().IsGone();
    } catch (const std::exception& e) {
        if (!IndexServiceControl::CannotTell(e)) throw;
        return false;
    }
}

bool SetupFlow::OwnServiceIsAnotherBuild(const Context& context) {
    try {
        const auto state = IndexServiceControl::Observe();
        // Without a service nothing is updatable: the payload need not be hashed.
        if (!state.ServiceExists || !context.Payload) return false;
        return state.IsUpdatableTo(context.Payload->Sha256Of(Core::Index::IndexServiceNames::Program),
                                   IndexServiceControl::ProgramFilesFolder(), CurrentUserSid());
    } catch (const std::exception& e) {
        // The try also covers the hashing and the lookup of the user, so an error from those that
        // CannotTell accepts answers false as well.
        if (!IndexServiceControl::CannotTell(e)) throw;
        return false;
    }
}

std::unique_ptr<Native::Install::FastSearchStep> SetupFlow::NewFastSearch(const Context& context,
                                                                          Core::Journal::ChangeJournal& journal) {
    auto step = std::make_unique<Native::Install::FastSearchStep>(
        &journal, context.Payload.get(), context.Targets.InstallDir, CurrentUserSid(),
        [](const std::wstring& fragment) {
            return Native::Identity::ElevatedPowerShell::RunAsync(
                Core::Install::ElevatedCommands::Batch(std::nullopt, fragment));
        },
        [] { return IndexServiceControl::Observe(); },
        [&context](const std::wstring& text) {
            return Native::Identity::IdentityTrustStep::ConfirmElevation(
                Core::Text::Tx::Get(L"setup.text.fastMain"), text, nullptr,
                [&context](const std::wstring& line) { Log(context, line); });
        },
        [&context](const std::wstring& line) { Log(context, line); });
    step->ObservePrevious = [] { return IndexServiceControl::ObserveLegacy(); };
    return step;
}

}  // namespace Veltrane::Setup
