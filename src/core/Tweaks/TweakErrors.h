// The two refusals of the settings undo: a journal record that names
// something not the product's own (refused before anything is touched), and
// an elevated tweak record with no elevated runner to undo it. Both are
// invalid-operation errors, so the journal keeps the entry with the message.
#pragma once

#include "core/Common/Errors.h"

namespace Veltrane::Core::Tweaks {

class TweakRecordRefusedException : public InvalidOperationError {
public:
    using InvalidOperationError::InvalidOperationError;
    std::wstring_view TypeName() const noexcept override { return L"TweakRecordRefusedException"; }
};

class ElevatedUndoNeededException : public InvalidOperationError {
public:
    using InvalidOperationError::InvalidOperationError;
    std::wstring_view TypeName() const noexcept override { return L"ElevatedUndoNeededException"; }
};

}  // namespace Veltrane::Core::Tweaks
