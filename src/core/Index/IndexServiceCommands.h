// The Windows PowerShell fragment that installs, updates or rolls back the
// fast file search service "KestrinIndex" with "sc.exe" when run once with
// administrator rights, after removing the previous generation's service
// "TarnelIndex" with its program folder and index data (unless another user
// owns it). It never exits: it leaves its status in $trnIndex (0 installed
// and running; 3 the copied program's SHA-256 differs; 4 the program folder
// is a reparse point; 5 any other failure of the install; 6 removing the
// previous generation's service or files failed; 7 the running service was
// marked for deletion and did not go away), for the batch of
// ElevatedCommands to pack into its exit code. On any failure the fragment
// puts the service and its program file back as they were.
//
// Every outside value either passes a whole-text pattern (the owner's SID,
// the hash) or stands in a single-quoted literal with every single-quote
// character doubled (the source path). IndexServicePaths gives the program
// file's path and the service's access rights.
//
// Pure rules; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Index {

struct IndexServiceNames {
    static constexpr std::wstring_view Service = L"KestrinIndex";
    static constexpr std::wstring_view Folder = L"Kestrin";
    static constexpr std::wstring_view Program = L"KestrinIndex.exe";
    static constexpr std::wstring_view LegacyService = L"TarnelIndex";
    static constexpr std::wstring_view LegacyFolder = L"veltrane";
    static constexpr std::wstring_view LegacyProgram = L"TarnelIndex.exe";
    // The string value under the service's "Parameters" key that names the installing user.
    static constexpr std::wstring_view OwnerValue = L"OwnerSid";
    // HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\<service>\Parameters".
    static std::wstring ParametersKey(std::wstring_view service);
};

class IndexServicePaths {
public:
    // The Program Files folder joined with "Kestrin" and "KestrinIndex.exe".
    static std::wstring ProgramExe(std::wstring_view programFiles);
    // The service's security descriptor: LocalSystem may query, start, stop
    // and control it; administrators have full control; interactive users
    // and service logons may query and control it; the owning user may also
    // start it. ArgumentError (the owner error) for a SID that is not a user's.
    static std::wstring ServiceSddl(std::optional<std::wstring_view> ownerSid);
};

class IndexServiceCommands {
public:
    using Text = std::optional<std::wstring_view>;

    // The fragment (130 lines joined with line feeds, none after the last)
    // for the service program at sourceExe (in the per-user install folder)
    // whose SHA-256 is expectedSha256Hex, installed for ownerSid. Checks, in
    // this order, each an ArgumentError naming its argument: the source path
    // is present, not empty and holds no character below U+0020 and no
    // U+007F; the hash is 64 hexadecimal digits; the owner is a user SID.
    static std::wstring InstallFragment(Text sourceExe, Text expectedSha256Hex, Text ownerSid);

    // The whole text is "S-1-5-21-" (a local or domain account) or
    // "S-1-12-1-" (an Entra ID account) followed by at least four numbers
    // joined with "-".
    static bool IsUserSid(std::wstring_view text) noexcept;

private:
    // "if ((TrniSc <arguments>) -ne 0) { $trnIndex = 5; break }".
    static std::wstring Step(std::wstring_view arguments);
    // The two lines that set $trniDir and $trniExe.
    static std::vector<std::wstring> Folders(std::wstring_view folder, std::wstring_view program);
    // The 30 lines that stop and delete a service and remove its program
    // file and index data; only the previous generation's is passed.
    static std::vector<std::wstring> RemovalBlock(std::wstring_view service, std::wstring_view folder,
                                                  std::wstring_view program);
};

}  // namespace Veltrane::Core::Index
