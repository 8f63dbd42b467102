/*
 * Renders one installer run's result as a single line of text, in which an absent step, error or
 * rollback report leaves nothing after its equals sign.
 */
#include "core/Install/InstallResult.h"

namespace Veltrane::Core::Install {

std::wstring InstallResult::ToString() const {
    std::wstring notes = L"[";
    for (std::size_t i = 0; i < Notes.size(); ++i) notes += (i ? L", " : L"") + Notes[i];
    return L"InstallResult { Ok = " + std::wstring(Ok ? L"True" : L"False") + L", FailedStep = " +
           FailedStep.value_or(L"") + L", Error = " + Error.value_or(L"") + L", Rollback = " +
           (Rollback ? Rollback->ToString() : L"") + L", Notes = " + notes + L"] }";
}

}  // namespace Veltrane::Core::Install
