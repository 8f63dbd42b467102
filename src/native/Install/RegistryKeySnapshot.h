// The values of one registry key under HKEY_CURRENT_USER as they were at one
// moment, and putting them back. The installer keeps the Apps entry's values
// before a run overwrites an entry whose journal record an earlier run made
// (nothing of this run would undo it), so that a rollback does not leave the
// entry announcing the new version over the old files.
//
// Subkeys are neither saved nor touched. A blank key path is refused
// (ArgumentError "key"); registry failures are IoError or AccessDeniedError.
// A plain value; any thread.
#pragma once

#include <string>
#include <vector>

#include "native/Install/UserRegistry.h"

namespace Veltrane::Native::Install {

class RegistryKeySnapshot {
public:
    struct Value {
        std::wstring Name;
        RegistryData Data;
        bool operator==(const Value&) const = default;
    };

    static RegistryKeySnapshot Take(const std::wstring& keyPath);

    // Every saved value is written back as it was and every value added since
    // is deleted; a key that did not exist is deleted again with all it holds.
    void PutBack() const;

    const std::wstring& KeyPath() const noexcept { return keyPath_; }
    bool KeyExisted() const noexcept { return existed_; }
    const std::vector<Value>& Values() const noexcept { return values_; }

private:
    std::wstring keyPath_;
    bool existed_ = false;
    std::vector<Value> values_;
};

}  // namespace Veltrane::Native::Install
