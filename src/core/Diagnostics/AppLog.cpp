#include "core/Diagnostics/AppLog.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "core/Common/DateTimeOffset.h"
#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"
#include "core/Diagnostics/AppPaths.h"

namespace Veltrane::Core::Diagnostics {
namespace {

constexpr int Attempts = 3;
constexpr std::chrono::milliseconds RetryDelay{20};

void WriteOnce(const std::wstring& path, const std::string& bytes) {
    // Others may read the log meanwhile, but a second writer waits its turn.
    UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(L"open log " + path);
    // A link standing at the log's place would carry the lines into another file.
    if (!Files::ReachesItself(file.get(), path)) Files::RefuseAsLink(path);
    Files::WriteAll(file.get(), bytes, L"log " + path);
}

}  // namespace

std::wstring AppLog::EntryOf(std::wstring_view message) {
    std::wstring entry = DateTimeOffset::Now().ToRoundTrip();
    entry += L' ';
    entry += message;
    entry += L"\r\n";
    return entry;
}

void AppLog::RotateIfLarge(std::wstring_view path, std::uint64_t limit) {
    const std::wstring p(path);
    const auto length = Files::Length(p);
    if (!length || *length <= limit) return;
    // Each name is moved or removed itself, so a link at either place never
    // takes another file away; one that is refused leaves the log unrotated.
    const std::wstring old = p + L".old";
    Files::DeleteIfExists(old);
    Files::MoveItself(p, old);
}

void AppLog::AppendTo(std::wstring_view path, std::wstring_view message, std::uint64_t limit) {
    if (path.empty()) throw ArgumentError(L"The log path is empty.");
    const std::wstring p(path);
    try {
        RotateIfLarge(p, limit);
    } catch (const std::exception& e) {
        if (!IsIoOrAccess(e)) throw;
    }
    const std::string bytes = WideToUtf8(EntryOf(message));
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        try {
            WriteOnce(p, bytes);
            return;
        } catch (const std::exception& e) {
            if (!IsIoOrAccess(e)) throw;
            if (Files::IsLinkFollowed(e)) return;  // no later try finds anything else there
        }
        if (attempt < Attempts) std::this_thread::sleep_for(RetryDelay);
    }
}

void AppLog::Append(std::wstring_view fileName, std::wstring_view message) noexcept {
    try {
        AppendTo(Paths::Combine(AppPaths::DataDir(), fileName), message, DefaultLimit);
    } catch (...) {
    }
}

}  // namespace Veltrane::Core::Diagnostics
