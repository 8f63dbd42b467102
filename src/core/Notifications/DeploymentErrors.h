// User texts for the package manager's error codes: the codes the identity
// road meets have texts of their own in the UI language; any other code
// keeps the text it came with. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Veltrane::Core::Notifications {

class DeploymentErrors {
public:
    static std::wstring Describe(std::int32_t code, std::wstring_view fallback);
};

}  // namespace Veltrane::Core::Notifications
