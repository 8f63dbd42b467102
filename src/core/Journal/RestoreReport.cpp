/*
 * Builds the report's one-line text form, in which an absent list or store error leaves its place
 * empty.
 */
#include "core/Journal/RestoreReport.h"

namespace Veltrane::Core::Journal {

std::wstring RestoreReport::ToString() const {
    return L"RestoreReport { Undone = " + std::to_wstring(Undone) + L", Failed = " + (Failed ? L"List<Failure>" : L"") +
           L", StoreError = " + StoreError.value_or(L"") + L", Ok = " + (Ok() ? L"True" : L"False") + L" }";
}

}  // namespace Veltrane::Core::Journal
