// The message of the error an action throws, for tests that compare the
// exact text of a refusal. An error of another type escapes to the test.
#pragma once

#include <functional>
#include <string>

namespace Veltrane::Tests {

// The message of the E the action threw, or "(no error)" when it returned.
template <class E>
std::wstring ThrownMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    }
    return L"(no error)";
}

}  // namespace Veltrane::Tests
