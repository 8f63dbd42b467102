// What a run may change in the user's part of a Wine prefix: the files and
// folders below some folders (with their sizes) and the whole HKCU hive as
// reg.exe exports it. For the prefix tests, which run while nothing else
// changes them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Common/Guid.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {

// Every file and folder below the folder with its size.
inline void Snapshot(const std::wstring& folder, std::map<std::wstring, std::uint64_t>& into) {
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        into[path] = isFolder ? 0 : (std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
        if (isFolder && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) Snapshot(path, into);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

struct UserState {
    std::string hive;
    std::map<std::wstring, std::uint64_t> files;
    bool operator==(const UserState&) const = default;
};

inline UserState TakeUserState(const TestFolder& scratch, const std::vector<std::wstring>& folders) {
    const std::wstring exported = scratch / (L"hkcu-" + Core::RandomHex32() + L".reg");
    const auto reg = RunProcess(L"C:\\windows\\system32\\reg.exe", {L"export", L"HKCU", exported, L"/y"});
    EXPECT_EQ(reg.ExitCode, 0u) << reg.StdErr;
    UserState state;
    state.hive = ReadFileBytes(exported);
    ::DeleteFileW(exported.c_str());
    for (const auto& folder : folders) Snapshot(folder, state.files);
    return state;
}

}  // namespace Veltrane::Tests
