// Read access to the named data resources (RCDATA) embedded in a module: the
// program's own string tables, payload and pins.
//
// The resource compiler stores names in upper case, so names come back from
// Names() upper-cased whatever the resource script wrote; Data() finds a name
// in any letter case. Callers must never filter enumerated names by case.
// The bytes stay mapped for the module's lifetime, so the views Data()
// returns are valid as long as the module is loaded. Any thread may call.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core {

class ModuleResources {
public:
    explicit ModuleResources(HMODULE module) noexcept : module_(module) {}
    // The module that holds this code: the executable that links it statically.
    static ModuleResources OfThisCode();

    // The names of the module's named data resources (numbered ones are left
    // out), in the order the platform gives them.
    std::vector<std::wstring> Names() const;
    // The whole resource, or none when the module has no such resource.
    std::optional<std::string_view> Data(std::wstring_view name) const;
    HMODULE Module() const noexcept { return module_; }

private:
    HMODULE module_;
};

}  // namespace Veltrane::Core
