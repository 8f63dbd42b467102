// How one install ended, as the front ends see it: success, the result
// page's content and the lines a quiet or update run logs. Plain value.
#pragma once

#include <string>
#include <vector>

namespace Veltrane::Setup {

struct InstallEnd {
    bool Ok = false;
    // The result page's content: the success guide with the notes, or the failure text.
    std::wstring Text;
    // The notes after a success, the failure text alone after a failure.
    std::vector<std::wstring> Lines;

    bool operator==(const InstallEnd&) const = default;
};

}  // namespace Veltrane::Setup
