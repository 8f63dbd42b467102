#include "core/Index/IndexServiceState.h"

#include "core/Common/Strings.h"
#include "core/Index/IndexServiceCommands.h"

namespace Veltrane::Core::Index {
namespace {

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
    return ServiceExists && !IsInstalledAs(expectedSha256, programFiles) &&
           Same(ImageExe, IndexServicePaths::ProgramExe(programFiles)) && (!OwnerSid || Same(OwnerSid, ownerSid));
}

std::wstring IndexServiceState::ToString() const {
    const auto flag = [](bool value) { return std::wstring(value ? L"True" : L"False"); };
    return L"IndexServiceState { ServiceExists = " + flag(ServiceExists) + L", ImageExe = " + ImageExe.value_or(L"") +
           L", ProgramExeExists = " + flag(ProgramExeExists) + L", ProgramExeSha256 = " +
           ProgramExeSha256.value_or(L"") + L", OwnerSid = " + OwnerSid.value_or(L"") + L", IsGone = " +
           flag(IsGone()) + L" }";
}

std::optional<std::wstring> ImagePathParser::Exe(std::optional<std::wstring_view> binaryPath) {
    if (!binaryPath || Strings::IsBlank(*binaryPath)) return std::nullopt;
    std::wstring_view text = *binaryPath;
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    std::wstring_view program;
    if (!text.empty() && text.front() == L'"') {
        text.remove_prefix(1);
        program = text.substr(0, text.find(L'"'));
    } else {
        program = text.substr(0, text.find_first_of(L" \t"));
    }
    if (program.empty()) return std::nullopt;
    return std::wstring(program);
}

}  // namespace Veltrane::Core::Index
