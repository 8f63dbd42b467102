// The answer of one installer run to the install run: whether the plan ran to
// its end, and on failure the step that failed, its error and the report of
// undoing what the run had recorded. Notes are what went wrong after the
// point of no return. Plain value; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Journal/RestoreReport.h"

namespace Veltrane::Core::Install {

struct InstallResult {
    // The run reached the end of the plan (notes may still report later steps that went wrong).
    bool Ok = false;
    // On failure, the type name of the step that failed ("CreateFolder", "CopyPayload", ...).
    std::optional<std::wstring> FailedStep;
    // On failure, the message of the error that stopped the step.
    std::optional<std::wstring> Error;
    // On failure, the report of undoing this run's journal entries.
    std::optional<Journal::RestoreReport> Rollback;
    // Each "<step type name>: <text>".
    std::vector<std::wstring> Notes;

    // "InstallResult { Ok = False, FailedStep = CopyPayload, Error = ..., Rollback = RestoreReport { ... }, Notes = [] }"
    std::wstring ToString() const;
    bool operator==(const InstallResult&) const = default;
};

// The install folder may not be used; the message is for the user.
class InstallRefusedError : public Error {
public:
    using Error::Error;
    std::wstring_view TypeName() const noexcept override { return L"InstallRefusedException"; }
};

}  // namespace Veltrane::Core::Install
