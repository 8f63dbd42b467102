/*
 * Answers, from values already gathered, whether an index service is the expected build or may be
 * updated to it; nothing is read from the system here.
 */
#include "core/Index/IndexServiceState.h"

#include "core/Common/Strings.h"
#include "core/Index/IndexServiceCommands.h"

namespace Veltrane::Core::Index {
namespace {

// Missing text matches nothing, so a program file whose hash could not be read does not count as
// installed.
bool Same(const std::optional<std::wstring>& text, std::wstring_view other) noexcept {
    return text && Strings::EqualsIgnoreCase(*text, other);
}

}  // namespace

bool IndexServiceState::IsInstalledAs(std::wstring_view expectedSha256, std::wstring_view programFiles) const {
    return ServiceExists && Same(ImageExe, IndexServicePaths::ProgramExe(programFiles)) && ProgramExeExists &&
           Same(ProgramExeSha256, expectedSha256);
}

bool IndexServiceState::IsUpdatableTo(std::wstring_view expectedSha256, std::wstring_view programFiles,
                                      std::wstring_view ownerSid) const {
    // A service whose program file is missing or differs still qualifies, and so does one without
    // a recorded owner; one with a different owner does not.
    return ServiceExists && !IsInstalledAs(expectedSha256, programFiles) &&
           Same(ImageExe, IndexServicePaths::ProgramExe(programFiles)) && (!OwnerSid || Same(OwnerSid, ownerSid));
}

// Missing texts are printed as empty, so the output does not tell a missing value from an empty
// one.
std::wstring IndexServiceState::ToString() const {
    const auto flag = [](bool value) { return std::wstring(value ? L"True" : L"False"); };
    return L"IndexServiceState { ServiceExists = " + flag(ServiceExists) + L", ImageExe = " + ImageExe.value_or(L"") +
           L", ProgramExeExists = " + flag(ProgramExeExists) + L", ProgramExeSha256 = " +
           ProgramExeSha256.value_or(L"") + L", OwnerSid = " + OwnerSid.value_or(L"") + L", IsGone = " +
           flag(IsGone()) + L" }";
}

}  // namespace Veltrane::Core::Index
