// Helpers shared by the test programs: a scratch folder removed afterwards
// (without ever following a reparse point), child processes with captured
// output, and a scoped environment variable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Tests {

// A fresh folder under the temporary folder, deleted with its contents at the end.
class TestFolder {
public:
    explicit TestFolder(std::wstring_view tag = L"t");
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::wstring& Path() const noexcept { return path_; }
    std::wstring operator/(std::wstring_view child) const;

private:
    std::wstring path_;
};

// Deletes a folder tree; links are unlinked, never entered.
void DeleteTree(const std::wstring& path) noexcept;
void WriteFileBytes(const std::wstring& path, std::string_view bytes);
std::string ReadFileBytes(const std::wstring& path);
// A file of the given length that takes no room on the disk: its end is set
// past nothing written, so it reads as that many NUL bytes.
void MakeHugeFile(const std::wstring& path, std::uint64_t bytes);
// The names of a folder's entries (files and folders, without "." and ".."),
// sorted; empty for a missing folder.
std::vector<std::wstring> FolderEntries(const std::wstring& folder);

// True when the program runs under Wine rather than Windows, for assertions
// that hold on one of them only.
bool RunningUnderWine();
// The platform's own text for a Win32 error code (FormatMessageW, the line
// break at its end dropped), for expected messages that carry one.
std::wstring PlatformMessage(std::uint32_t code);

// The folder of the running test program (the build's bin folder).
std::wstring BinDir();
// BinDir joined with an exe name.
std::wstring BinFile(std::wstring_view name);
// The program of the bin folder (KestrinSetup.exe, say) loaded as a data
// file, to read its resources; loaded once and kept for the life of this
// program, so what is read from it stays valid. Null when it cannot be loaded.
void* LoadedAsData(std::wstring_view name = L"KestrinSetup.exe");

struct ProcessResult {
    std::uint32_t ExitCode = 0;
    std::string StdOut;  // raw bytes
    std::string StdErr;
    bool TimedOut = false;
};

struct ProcessOptions {
    std::optional<std::wstring> WorkingDir;
    // Variables set (value) or removed (none) for the child.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> Environment;
    std::uint32_t TimeoutMs = 60000;
};

// Starts the program with the arguments (each quoted as needed) and waits.
ProcessResult RunProcess(const std::wstring& exe, const std::vector<std::wstring>& args,
                         const ProcessOptions& options = {});
std::wstring QuoteArgument(std::wstring_view arg);

// A child process started without waiting; ended by force if still running
// when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::wstring& exe, const std::vector<std::wstring>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit code, or none when it is still running after the wait.
    std::optional<std::uint32_t> Wait(std::uint32_t timeoutMs);
    // When the process ended, on the system's clock (100 ns steps); none
    // while it runs.
    std::optional<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>> ExitTime() const;
    void Kill(std::uint32_t exitCode = 1);
    std::uint32_t Id() const noexcept { return id_; }

private:
    void* process_ = nullptr;
    std::uint32_t id_ = 0;
};

// Starts FileHolder on the path and returns once it holds the file open; it
// holds it until the test lets go (Kill, or the object goes). share is
// "none", "read" or "readwrite".
std::unique_ptr<ChildProcess> HoldFile(const std::wstring& path, const std::wstring& share = L"none");
// The same, but the holder lets go on its own after holdMs. Only where the
// moment does not matter: on a loaded machine the hold may end before the
// test looks.
std::unique_ptr<ChildProcess> HoldFile(const std::wstring& path, std::uint32_t holdMs,
                                       const std::wstring& share = L"none");
// Copies a program of the bin folder (a stand-in such as Sleeper.exe or
// WindowHost.exe, under a product program's name) to the path, making its
// folder; returns the path. An existing file is an error.
std::wstring CopyBinFileAs(std::wstring_view helper, const std::wstring& path);

// The text that marks a failure of Wine itself to start a process, which
// says nothing of the code under test (scripts/test.sh retries only those).
inline constexpr std::string_view WineStartFailure = "Wine could not start a process";
// Waits (polling) until the predicate holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMs);

// The Linux path of a Windows path (Wine's own conversion); none outside Wine.
std::optional<std::string> UnixPathOf(const std::wstring& path);

// Makes a folder link at link pointing to target from the Linux side (Wine
// cannot create one through the Windows calls); it reads as a folder with
// the reparse-point attribute. False when it could not be made (a failure to
// start the link program is thrown).
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);
// Makes a file link at link pointing to the existing file target from the
// Linux side; under Wine it reads as a plain file (no reparse-point
// attribute), and the platform's own calls act on the target through it.
// False when it could not be made.
bool MakeFileLink(const std::wstring& link, const std::wstring& target);
// Starts a Linux program (such as "Z:\\bin\\sh") without waiting for it; false
// when it cannot be started. Wine hands back no handles of this process for
// one (a null process and a thread value that may name another handle), so
// they are never used or closed: what the program leaves behind tells.
bool StartLinuxProgram(const std::wstring& exe, std::wstring commandLine);

// Sets (or removes) a variable for the scope, restoring the old value after.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::wstring name, std::optional<std::wstring> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

}  // namespace Veltrane::Tests
