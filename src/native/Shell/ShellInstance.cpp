/*
 * Finds the product's running processes by name and image folder, asks one window's process to
 * close, and ends others within a time budget. StopUnder lists its candidates through
 * RunningUnder, which filters Named by IsUnder, then hands each to End, which checks the image
 * again through its own handle before it may terminate. StopUnder and End both skip shells, so
 * QuitByClass is the only way here to close one. Nothing is kept between calls but the name list,
 * so each listing is a fresh snapshot.
 */
#include "native/Shell/ShellInstance.h"

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>

#include "core/Common/Errors.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Install/InstallBrand.h"
#include "core/Install/InstallNames.h"

namespace Veltrane::Native::Shell {
namespace {

using Core::UniqueHandle;
using Core::Install::InstallBrand;
namespace Strings = Core::Strings;
namespace Paths = Core::Paths;

constexpr DWORD ForcedEndWaitMs = 2000;
constexpr UINT ForcedExitCode = 1;

// Negative waits become 0, since a plain cast would turn -1 into INFINITE. The cap of INFINITE - 1
// keeps large values from waiting forever too.
DWORD WaitTime(long long ms) noexcept { return ms <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1)); }

std::wstring Stem(std::wstring_view file) { return std::wstring(file.substr(0, file.rfind(L'.'))); }

void AddUnique(std::vector<std::wstring>& names, std::wstring_view name) {
    for (const auto& known : names)
        if (Strings::EqualsIgnoreCase(known, name)) return;
    names.emplace_back(name);
}

}  // namespace

std::wstring RunningProcess::ToString() const { return std::to_wstring(Id) + L" " + ImagePath.value_or(L""); }

const std::vector<std::wstring>& ShellInstance::ProcessNames() {
    // Built once, on first use; the language makes that initialization safe across threads. The
    // order matters, as Named groups its results by it.
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> all;
        for (const auto file : Core::Install::InstallNames::PayloadFiles) AddUnique(all, Stem(file));
        for (const auto name : Core::Install::InstallNames::RunningProcessNames) AddUnique(all, name);
        for (const auto name : Core::Install::LegacyNames::ProcessNames) AddUnique(all, name);
        return all;
    }();
    return names;
}

bool ShellInstance::QuitByClass(std::wstring_view windowClass, int waitMs) {
    const std::wstring className(windowClass);
    const HWND window = ::FindWindowW(className.c_str(), nullptr);
    if (!window) return true;
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    if (processId == 0) return true;
    // Opened before WM_CLOSE is posted: the open handle keeps the process object waitable after it
    // exits and its id from being reused.
    const UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return true;
    // The id may have been reused between the lookup and the open: only the window's own process is waited on.
    DWORD ownerNow = 0;
    ::GetWindowThreadProcessId(window, &ownerNow);
    if (ownerNow != processId) return true;
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    // The message was posted, not sent, so a hung window cannot block this thread beyond the wait.
    return ::WaitForSingleObject(process.get(), WaitTime(waitMs)) == WAIT_OBJECT_0;
}

std::vector<RunningProcess> ShellInstance::RunningUnder(std::wstring_view folder) {
    std::vector<RunningProcess> under;
    for (auto& process : Named(ProcessNames()))
        if (IsUnder(process.ImagePath, folder)) under.push_back(std::move(process));
    return under;
}

std::vector<RunningProcess> ShellInstance::StopUnder(std::wstring_view folder, int waitMs) {
    if (Strings::IsBlank(folder)) throw Core::ArgumentError(L"dir");
    const auto started = std::chrono::steady_clock::now();
    const DWORD self = ::GetCurrentProcessId();
    for (const auto& process : RunningUnder(folder)) {
        if (process.Id == self || IsShell(process.ImagePath)) continue;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        // All processes share one budget: with waitMs 5000, if the first takes 3000 ms to exit,
        // the second gets 2000. Once it is spent the rest get 0, which makes End check just once
        // before it terminates.
        End(process.Id, folder, static_cast<int>(std::max<long long>(0, waitMs - elapsed)));
    }
    return RunningUnder(folder);
}

void ShellInstance::End(std::uint32_t processId, std::wstring_view folder, int waitMs) {
    const UniqueHandle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId));
    if (!process) return;
    // Read again through the handle: an id reused by an unrelated program is left alone.
    const auto image = ImagePathOf(process.get());
    // An unreadable image path counts as not under the folder, so such a process is not
    // terminated.
    if (!IsUnder(image, folder) || IsShell(image)) return;
    if (::WaitForSingleObject(process.get(), WaitTime(waitMs)) == WAIT_OBJECT_0) return;
    ::TerminateProcess(process.get(), ForcedExitCode);
    ::WaitForSingleObject(process.get(), ForcedEndWaitMs);
}

bool ShellInstance::IsUnder(const std::optional<std::wstring>& path, std::wstring_view folder) noexcept {
    try {
        if (!path || Strings::IsBlank(*path) || Strings::IsBlank(folder)) return false;
        const std::wstring full = Paths::FullPath(*path);
        std::wstring root = Paths::FullPath(folder);
        while (!root.empty() && root.back() == L'\\') root.pop_back();
        // The closing backslash makes the match end at a folder boundary: without it C:\App would
        // also take in C:\AppData\x.exe.
        root += L'\\';
        return Strings::StartsWithIgnoreCase(full, root);
    } catch (...) {
        return false;
    }
}

bool ShellInstance::IsShell(const std::optional<std::wstring>& imagePath) noexcept {
    if (!imagePath) return false;
    const std::wstring_view file = Paths::FileName(*imagePath);
    for (const InstallBrand* brand : {&InstallBrand::Current(), &InstallBrand::Legacy()}) {
        const std::wstring_view shell = brand->ShellExe;
        // Keeping the dot in the prefix makes "Kestrin.Tool.exe" count as a shell but not
        // "KestrinTool.exe".
        const std::wstring_view prefix = shell.substr(0, shell.rfind(L'.') + 1);  // "Kestrin."
        if (Strings::StartsWithIgnoreCase(file, prefix)) return true;
    }
    return false;
}

std::vector<RunningProcess> ShellInstance::Named(const std::vector<std::wstring>& names) {
    struct Found {
        std::size_t nameIndex;
        DWORD id;
    };
    std::vector<Found> found;
    {
        // The inner scope closes the snapshot before the processes are opened one by one. Failure
        // here is INVALID_HANDLE_VALUE rather than null, hence a different handle type from the
        // one used for OpenProcess.
        Core::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) return {};
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
             more = ::Process32NextW(snapshot.get(), &entry)) {
            const std::wstring_view exe = entry.szExeFile;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (Strings::EqualsIgnoreCase(exe, names[i] + L".exe")) {
                    found.push_back({i, entry.th32ProcessID});
                    break;
                }
            }
        }
    }
    // Grouped by name in the order of the names, each group in listing order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.nameIndex < b.nameIndex; });
    std::vector<RunningProcess> processes;
    for (const auto& f : found) processes.push_back({ImagePathOf(f.id), f.id});
    return processes;
}

std::optional<std::wstring> ShellInstance::ImagePathOf(std::uint32_t processId) noexcept {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return std::nullopt;
    return ImagePathOf(process.get());
}

std::optional<std::wstring> ShellInstance::ImagePathOf(HANDLE process) noexcept {
    try {
        std::wstring buffer(1024, L'\0');
        // Goes in as the buffer's capacity and comes back as the length without the terminator,
        // which resize then uses. A path too long for the buffer makes the call fail and yields
        // none.
        DWORD size = static_cast<DWORD>(buffer.size());
        if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
        buffer.resize(size);
        return buffer;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace Veltrane::Native::Shell
