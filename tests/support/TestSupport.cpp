/*
 * Gives the tests scratch folders, raw file access, child processes and links made from the Linux
 * side under Wine. RunProcess runs a program to its end and collects its output, while
 * ChildProcess keeps one running beside the test, which is how HoldFile keeps a file open. Where
 * there is no handle to wait on, as with a helper's ready file or a link made by a Linux program,
 * WaitUntil polls for the visible effect instead. Failures to set something up are mostly thrown
 * as Win32 errors, and the cleanup in destructors does not throw. Program names are resolved
 * against the folder of the running test program through BinDir.
 */
#include "support/TestSupport.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/Common/Environment.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"

namespace Veltrane::Tests {
using namespace Veltrane::Core;

// Twelve random hex digits in the name keep folders with the same tag apart, so tests running at
// the same time do not share or delete each other's files.
TestFolder::TestFolder(std::wstring_view tag) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0) ThrowLastError(L"temp path");
    path_ = Paths::Combine(std::wstring(Paths::TrimTrailingSeparators(std::wstring(temp, n))),
                           L"kestrin-test-" + std::wstring(tag) + L"-" + RandomHex32().substr(0, 12));
    Files::CreateDirectories(path_);
}

TestFolder::~TestFolder() { DeleteTree(path_); }

std::wstring TestFolder::operator/(std::wstring_view child) const { return Paths::Combine(path_, child); }

// Being noexcept, it can be called from a destructor, even while a failed assertion is unwinding
// the test. A tree that cannot be deleted is therefore left behind without a report.
void DeleteTree(const std::wstring& path) noexcept {
    try {
        Files::DeleteTree(path);
    } catch (...) {
        // Best effort: what is still in use stays in the temporary folder.
    }
}

// CREATE_ALWAYS replaces an existing file, and share mode 0 keeps others from opening it until the
// handle closes on return. Empty bytes leave a file of length zero.
void WriteFileBytes(const std::wstring& path, std::string_view bytes) {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
    if (!file) ThrowLastError(L"create " + path);
    DWORD written = 0;
    if (!bytes.empty() && !::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        ThrowLastError(L"write " + path);
}

std::string ReadFileBytes(const std::wstring& path) { return Files::ReadAll(path); }

void MakeHugeFile(const std::wstring& path, std::uint64_t bytes) {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
    if (!file) ThrowLastError(L"create " + path);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(bytes);
    // SetEndOfFile cuts or extends the file at the current position, so the pointer has to be
    // moved first.
    if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get()))
        ThrowLastError(L"set the end of " + path);
}

bool RunningUnderWine() {
    // Wine's ntdll exports wine_get_version and the one of Windows does not, so the presence of
    // the export decides; the function is not called.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring PlatformMessage(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument really takes the address of a
    // pointer, hence the cast, and the text must be released with LocalFree. IGNORE_INSERTS leaves
    // placeholders such as %1 in the text, as no arguments are passed for them. An unknown code
    // gives length 0 and a null buffer, which becomes an empty string.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text;
}

std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find.get(), &data));
    // The order of FindNextFileW depends on the file system; sorting lets tests compare the list
    // with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring BinDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means that the path was cut off. A path of 300
        // characters returns 260 for the first buffer, which is doubled to 520; the second call
        // returns 300 and the string is trimmed to that.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return Paths::Parent(path);
}

std::wstring BinFile(std::wstring_view name) { return Paths::Combine(BinDir(), name); }

// The modules are kept in a static map and not freed, so pointers into their resources stay valid.
// The mutex covers both lookup and load, so threads asking for the same name load it once. A
// failed load leaves null in the map, and the next call tries again.
void* LoadedAsData(std::wstring_view name) {
    static std::mutex mutex;
    static std::map<std::wstring, HMODULE> loaded;
    const std::lock_guard lock(mutex);
    auto& module = loaded[std::wstring(name)];
    if (!module)
        module = ::LoadLibraryExW(BinFile(name).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    return module;
}

// Quotes an argument so that the usual Windows command line parsing gives back the same text.
// Backslashes are special there only in front of a quote, so they are counted and written out once
// the next character is known. Text without blanks or quotes passes unchanged, but an empty
// argument needs its pair of quotes or it would vanish.
std::wstring QuoteArgument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // the run stays as it is.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

namespace {

// A failed CreateProcessW: the codes a wrong path or a broken program give
// are the test's own fault; any other code means that Wine could not start
// the process at all (under load it now and then fails so).
[[noreturn]] void ThrowStartFailure(const std::wstring& exe, DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_DIRECTORY:
            ThrowWin32(code, L"start " + exe);
        default:
            throw std::runtime_error(std::string(WineStartFailure) + ": " + WideToUtf8(exe) + ": Win32 error " +
                                     std::to_string(code));
    }
}

// Moves what is waiting in the pipe into the sink; false once the writer is gone.
bool DrainAvailable(HANDLE pipe, std::string& sink) {
    for (;;) {
        DWORD available = 0;
        // PeekNamedPipe returns at once even when the pipe is empty, and the read below asks for
        // no more than it reported, so it does not block. Once the write ends are closed and the
        // data is taken, the peek fails, which ends the stream.
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!::ReadFile(pipe, chunk.data(), available, &read, nullptr)) return false;
        sink.append(chunk.data(), read);
    }
}

}  // namespace

ProcessResult RunProcess(const std::wstring& exe, const std::vector<std::wstring>& args,
                         const ProcessOptions& options) {
    // Inheritable handles let the child receive the write ends. The read ends are taken out of
    // inheritance again below, so that they belong to this process alone.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&errRead, &errWrite, &inherit, 0))
        ThrowLastError(L"pipe");
    UniqueHandle outR(outRead), outW(outWrite), errR(errRead), errW(errWrite);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = QuoteArgument(exe);
    for (const auto& arg : args) commandLine += L" " + QuoteArgument(arg);

    // The child's environment: ours with the requested changes.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    // The child gets a copy of this process's environment, so the changes are made here and undone
    // right after the start. The old value is noted before each change.
    for (const auto& [name, value] : options.Environment) {
        saved.emplace_back(name, Environment::Get(name));
        Environment::Set(name, value);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT, nullptr,
                                          options.WorkingDir ? options.WorkingDir->c_str() : nullptr, &si, &pi);
    // Taken before the environment is restored, since those calls may overwrite the thread's last
    // error.
    const DWORD startError = ::GetLastError();
    // Restoring in reverse order matters when a name is listed twice. With A at 0 and the changes
    // A=1, A=2, the saved values are 0 and 1; going backwards sets 1, then 0.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) Environment::Set(it->first, it->second);
    if (!started) ThrowStartFailure(exe, startError);
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // This process must give up its own copies of the write ends, or the pipes would stay open
    // after the child is gone and the drains would not see their end.
    outW.reset();
    errW.reset();

    // Polls both pipes instead of blocking on them: a grandchild that
    // inherited a pipe (Wine starts helpers of its own) must not hang the test.
    ProcessResult result;
    const ULONGLONG deadline = ::GetTickCount64() + options.TimeoutMs;
    bool outOpen = true, errOpen = true;
    ULONGLONG exitedAt = 0;
    for (;;) {
        if (outOpen) outOpen = DrainAvailable(outRead, result.StdOut);
        if (errOpen) errOpen = DrainAvailable(errRead, result.StdErr);
        const bool exited = ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
        if (exited && exitedAt == 0) exitedAt = ::GetTickCount64();
        // After the exit the loop goes on until both pipes are closed, but for about two seconds
        // at most, since a grandchild may keep them open indefinitely.
        if (exited && ((!outOpen && !errOpen) || ::GetTickCount64() - exitedAt > 2000)) break;
        // The time limit applies only to a process that is still running; one found to have ended
        // by then is not reported as timed out. Output collected so far is kept in either case.
        if (!exited && ::GetTickCount64() >= deadline) {
            result.TimedOut = true;
            ::TerminateProcess(process.get(), 0xDEAD);
            ::WaitForSingleObject(process.get(), 5000);
            break;
        }
        ::Sleep(5);
    }
    // Picks up what arrived after the last pass of the loop, such as output written just before
    // the process was ended.
    if (outOpen) DrainAvailable(outRead, result.StdOut);
    if (errOpen) DrainAvailable(errRead, result.StdErr);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.ExitCode = code;
    return result;
}

ChildProcess::ChildProcess(const std::wstring& exe, const std::vector<std::wstring>& args) {
    std::wstring commandLine = QuoteArgument(exe);
    for (const auto& arg : args) commandLine += L" " + QuoteArgument(arg);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        ThrowStartFailure(exe, ::GetLastError());
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    id_ = pi.dwProcessId;
}

// TerminateProcess only requests the end, so the wait gives the process up to five seconds to go
// and release its files before the test cleans up.
ChildProcess::~ChildProcess() {
    if (!process_) return;
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
    }
    ::CloseHandle(process_);
}

std::optional<std::uint32_t> ChildProcess::Wait(std::uint32_t timeoutMs) {
    if (::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return code;
}

// The open process handle keeps the times readable after the exit. Running is ruled out first,
// because the exit time has no meaning until then.
std::optional<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>> ChildProcess::ExitTime() const {
    if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process_, &created, &exited, &kernel, &user)) return std::nullopt;
    // FILETIME is split into two 32-bit halves, joined here into one count: high 1 and low 5 give
    // 4294967301 steps of 100 ns, about 429.5 seconds.
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(exited.dwHighDateTime) << 32) | exited.dwLowDateTime);
    return std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(ticks);
}

void ChildProcess::Kill(std::uint32_t exitCode) {
    ::TerminateProcess(process_, exitCode);
    ::WaitForSingleObject(process_, 5000);
}

// The condition is tested before the clock, so it is tried at least once even with a timeout of 0.
bool WaitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (::GetTickCount64() >= end) return false;
        ::Sleep(10);
    }
}

namespace {

// The ready file is how the holder tells that it has the file open; its random part keeps several
// holders of one path apart. If it does not appear within 20 seconds the error is thrown, and the
// unique_ptr ends the holder on the way out.
std::unique_ptr<ChildProcess> StartHolder(const std::wstring& path, const std::wstring& hold, const std::wstring& share) {
    const std::wstring ready = path + L"." + RandomHex32().substr(0, 8) + L".ready";
    auto child =
        std::make_unique<ChildProcess>(BinFile(L"FileHolder.exe"), std::vector<std::wstring>{path, hold, ready, share});
    if (!WaitUntil([&] { return Files::FileExists(ready); }, 20000))
        throw std::runtime_error("FileHolder did not get hold of the file");
    // The holder may not have closed the ready file yet; it does so at once.
    WaitUntil([&] { return ::DeleteFileW(ready.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND; }, 10000);
    return child;
}

}  // namespace

std::unique_ptr<ChildProcess> HoldFile(const std::wstring& path, const std::wstring& share) {
    return StartHolder(path, L"until-killed", share);
}

std::unique_ptr<ChildProcess> HoldFile(const std::wstring& path, std::uint32_t holdMs, const std::wstring& share) {
    return StartHolder(path, std::to_wstring(holdMs), share);
}

std::wstring CopyBinFileAs(std::wstring_view helper, const std::wstring& path) {
    Files::CreateDirectories(Paths::Parent(path));
    // TRUE makes CopyFileW fail when the path already exists.
    if (!::CopyFileW(BinFile(helper).c_str(), path.c_str(), TRUE))
        ThrowLastError(L"copy " + std::wstring(helper) + L" to " + path);
    return path;
}

ScopedEnvironment::ScopedEnvironment(std::wstring name, std::optional<std::wstring> value)
    : name_(std::move(name)), old_(Environment::Get(name_)) {
    Environment::Set(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    try {
        Environment::Set(name_, old_);
    } catch (...) {
    }
}

// Wine's own export: the Linux path of a Windows path (allocated on the process heap).
std::optional<std::string> UnixPathOf(const std::wstring& path) {
    using Converter = char*(__cdecl*)(const wchar_t*);
    const auto convert = reinterpret_cast<Converter>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // The export is found at run time, so the program also starts on Windows, where the lookup
    // gives null and the result is none.
    if (!convert) return std::nullopt;
    char* unix = convert(path.c_str());
    if (!unix) return std::nullopt;
    std::string out(unix);
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return out;
}

// The command line is taken by value because CreateProcessW may write into the buffer it is given.
bool StartLinuxProgram(const std::wstring& exe, std::wstring commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    return ::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi) != FALSE;
}

namespace {

// Runs "ln -s" from the Linux side and waits until the link reads as made.
bool MakeLinuxLink(const std::wstring& link, const std::wstring& target, const std::function<bool()>& made) {
    // ln knows only Linux paths, so both ends are converted first. Outside Wine the conversion
    // gives none and the function returns false without starting anything.
    const auto unixTarget = UnixPathOf(target);
    const auto unixLink = UnixPathOf(link);
    if (!unixTarget || !unixLink) return false;
    // Started directly, without pipes; the link's appearance tells that it is done.
    const std::wstring exe = L"Z:\\bin\\ln";
    if (!StartLinuxProgram(exe, QuoteArgument(exe) + L" -s " + QuoteArgument(Utf8ToWide(*unixTarget)) + L" " +
                                    QuoteArgument(Utf8ToWide(*unixLink))))
        ThrowStartFailure(exe, ::GetLastError());
    return WaitUntil(made, 30000);
}

}  // namespace

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    // The reparse-point attribute is required as well, so a plain folder at that path does not
    // pass for a link.
    return MakeLinuxLink(link, target, [&] {
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    });
}

bool MakeFileLink(const std::wstring& link, const std::wstring& target) {
    return MakeLinuxLink(link, target, [&] { return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

}  // namespace Veltrane::Tests
