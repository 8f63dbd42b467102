// The setup program's entry: Main hands the arguments to the setup flow and
// returns its exit code. The caller has put the thread in a single-threaded
// COM apartment.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Veltrane::Setup {

class Program {
public:
    static int Main(const std::vector<std::wstring>& args);
    // Main, guarded: a failure that escapes every handler of the run is
    // logged when possible and gives exit code 1, never the runtime's abort
    // code 3 (which means "silent run refused").
    static int GuardedMain(const std::vector<std::wstring>& args) noexcept;
    // Runs the body with that guard.
    static int Guarded(const std::function<int()>& body) noexcept;
};

}  // namespace Veltrane::Setup
