// A console for the setup flow's attach step that only counts what it was
// asked to do: whether standard output is there and whether attaching to
// the parent's console succeeds are the test's to set. For the test
// programs that link the setup's library.
#pragma once

#include "Veltrane.Setup/SetupFlow.h"

namespace Veltrane::Tests {

struct FakeConsole final : Setup::IConsoleAttach {
    bool standardOutput = false, parent = false;
    int attaches = 0, utf8 = 0;

    bool HasStandardOutput() override { return standardOutput; }
    bool AttachToParent() override {
        ++attaches;
        return parent;
    }
    void UseUtf8Output() override { ++utf8; }
};

}  // namespace Veltrane::Tests
