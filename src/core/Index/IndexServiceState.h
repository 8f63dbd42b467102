// What is known of one file index service: whether the service manager knows
// it, the program its binary path names, whether the program file of its
// generation exists under Program Files and its SHA-256, and the user that
// installed it. The three questions the program asks of it compare paths,
// hashes and SIDs ordinally, ignoring case. Plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Index {

struct IndexServiceState {
    bool ServiceExists = false;
    // The program path cut out of the service's binary path, as registered (not expanded).
    std::optional<std::wstring> ImageExe;
    // The expected program file exists (the generation's folder under Program Files).
    bool ProgramExeExists = false;
    // 64 upper-case hexadecimal digits; none when the file is missing or cannot be read.
    std::optional<std::wstring> ProgramExeSha256;
    // The "OwnerSid" string under the service's "Parameters" key; none when
    // the service does not exist or the value is missing, not a string or unreadable.
    std::optional<std::wstring> OwnerSid;

    // Neither the service nor the program file exists.
    bool IsGone() const noexcept { return !ServiceExists && !ProgramExeExists; }
    // The service exists, runs IndexServicePaths::ProgramExe of the folder,
    // and that file exists with the expected hash.
    bool IsInstalledAs(std::wstring_view expectedSha256, std::wstring_view programFiles) const;
    // Our service at another build, not another user's: it exists, is not
    // installed as that hash, runs the program path above, and has no owner
    // or the given one.
    bool IsUpdatableTo(std::wstring_view expectedSha256, std::wstring_view programFiles,
                       std::wstring_view ownerSid) const;

    // "IndexServiceState { ServiceExists = True, ImageExe = ..., ..., IsGone = False }"
    std::wstring ToString() const;
    bool operator==(const IndexServiceState&) const = default;
};

}  // namespace Veltrane::Core::Index
