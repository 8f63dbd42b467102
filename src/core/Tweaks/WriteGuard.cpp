/*
 * Decides whether a registry write named by a tweak record is allowed, by comparing its hive, key
 * and value name with fixed tables. Check serves the current user's hive and CheckElevated the
 * machine hive; each refuses the other's hive, trims the path and then accepts only what a table
 * or a per-app rule matches. An empty optional means allowed, and a text is the reason for
 * refusal, so a caller must not read a filled result as success. The path helpers below are shared
 * by these checks and can also be called alone.
 */
#include "core/Tweaks/WriteGuard.h"

#include "core/Common/Strings.h"
#include "core/Text/Tx.h"

namespace Veltrane::Core::Tweaks {
namespace {

using Text::Tx;

struct KeyAndValue {
    std::wstring_view Key;
    std::wstring_view Value;
};

// Matched as whole keys, and any value name in a listed key passes: Control Panel\Desktop is
// accepted, a subkey of it is not. Each subkey that a tweak writes therefore needs its own row.
constexpr std::wstring_view UserKeys[] = {
    L"Control Panel\\Accessibility",
    L"Control Panel\\Accessibility\\Keyboard Response",
    L"Control Panel\\Accessibility\\StickyKeys",
    L"Control Panel\\Accessibility\\ToggleKeys",
    L"Control Panel\\Cursors",
    L"Control Panel\\Desktop",
    L"Control Panel\\International\\User Profile",
    L"Control Panel\\Keyboard",
    L"Control Panel\\Mouse",
    L"Software\\Classes\\CLSID\\{018D5C66-4533-4307-9B53-224DE2ED1FE6}",
    L"Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32",
    L"Software\\Classes\\CLSID\\{B2B4A4D1-2754-4140-A2EB-9A76D9D7CDC6}",
    L"Software\\Classes\\CLSID\\{e88865ea-0e1c-4e20-9aa6-edcd0212c87c}",
    L"Software\\Classes\\CLSID\\{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}",
    L"Software\\Classes\\CLSID\\{f874310e-b6b7-47dc-bc84-b9e6b38f5903}",
    L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags\\AllFolders\\Shell",
    L"Software\\Microsoft\\Clipboard",
    L"Software\\Microsoft\\ColorFiltering",
    L"Software\\Microsoft\\DirectX\\UserGpuPreferences",
    L"Software\\Microsoft\\GameBar",
    L"Software\\Microsoft\\InputPersonalization",
    L"Software\\Microsoft\\Multimedia\\Audio",
    L"Software\\Microsoft\\Narrator\\NoRoam",
    L"Software\\Microsoft\\Siuf\\Rules",
    L"Software\\Microsoft\\Speech_OneCore\\Settings\\OnlinespeechPrivacy",
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\webcam",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\TaskbarDeveloperSettings",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CabinetState",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Serialize",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Privacy",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Search",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\SearchSettings",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\StorageSense\\Parameters\\StoragePolicy",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\UserProfileEngagement",
    L"Software\\Microsoft\\Windows\\DWM",
    L"System\\GameConfigStore",
};
// Ties the table to its expected length, so a row added or dropped by accident stops the build;
// change the number together with the table.
static_assert(std::size(UserKeys) == 49);

constexpr KeyAndValue UserPolicyValues[] = {
    {L"Software\\Policies\\Microsoft\\Windows\\Explorer", L"DisableNotificationCenter"},
    {L"Software\\Policies\\Microsoft\\Windows\\Explorer", L"DisableSearchBoxSuggestions"},
    {L"Software\\Policies\\Microsoft\\Windows\\WindowsAI", L"DisableAIDataAnalysis"},
    {L"Software\\Policies\\Microsoft\\Windows\\WindowsAI", L"DisableClickToDo"},
};

constexpr std::wstring_view AutorunNames[] = {L"Run", L"RunOnce", L"RunOnceEx", L"RunServices", L"RunServicesOnce"};

// Key and value name must match within the same row, so ActiveHoursStart passes under
// WindowsUpdate but not under its AU subkey.
constexpr KeyAndValue MachineValues[] = {
    {L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU", L"NoAutoRebootWithLoggedOnUsers"},
    {L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate", L"SetActiveHours"},
    {L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate", L"ActiveHoursStart"},
    {L"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate", L"ActiveHoursEnd"},
    {L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power", L"HiberbootEnabled"},
    {L"SOFTWARE\\Policies\\Microsoft\\Dsh", L"AllowNewsAndInterests"},
    {L"SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection", L"AllowTelemetry"},
    {L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", L"DisableDeleteNotification"},
    {L"SYSTEM\\CurrentControlSet\\Services\\SysMain", L"Start"},
    {L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management", L"PagingFiles"},
};

// Kept apart from MachineValues because the value names here belong to the startup entries of
// whatever is installed and cannot be listed beforehand.
constexpr std::wstring_view MachineStartupKeys[] = {
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32",
};

// Both roots are written without a closing backslash, since Depth appends one before comparing.
constexpr std::wstring_view SystemAppDataRoot =
    L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData";
constexpr std::wstring_view BackgroundAccessRoot =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications";

// Returns a view into the caller's text, so the result is valid only as long as that text is.
std::wstring_view Trimmed(std::wstring_view path) noexcept { return Strings::TrimChar(path, L'\\'); }

// Compares the path as it stands, ignoring case; callers trim it first, or a trailing backslash
// would make a listed key miss.
template <class List>
bool ListsKey(const List& keys, std::wstring_view path) {
    for (const std::wstring_view key : keys)
        if (Strings::EqualsIgnoreCase(key, path)) return true;
    return false;
}

template <class List>
bool ListsValue(const List& values, std::wstring_view path, std::wstring_view name) {
    for (const auto& v : values)
        if (Strings::EqualsIgnoreCase(v.Key, path) && Strings::EqualsIgnoreCase(v.Value, name)) return true;
    return false;
}

}  // namespace

std::optional<std::wstring> WriteGuard::Check(RegHive hive, std::wstring_view path, std::wstring_view name) {
    if (hive != RegHive::CurrentUser) return Tx::Get(L"core1.guard.hive");
    path = Trimmed(path);
    // Tested before the tables, so it overrides them: even a per-app key that happened to be
    // called Run would be refused here.
    if (IsAutorun(path)) return Tx::Get(L"core1.guard.autorun");
    // The closing backslash limits this branch to keys below Policies. Both outcomes return, so
    // such a path never reaches the general list.
    if (Strings::StartsWithIgnoreCase(path, L"Software\\Policies\\")) {
        if (ListsValue(UserPolicyValues, path, name)) return std::nullopt;
        return Tx::Get(L"core1.guard.policy");
    }
    if (ListsKey(UserKeys, path) || IsPerAppValue(path, name)) return std::nullopt;
    return Tx::Get(L"core1.guard.outside");
}

std::optional<std::wstring> WriteGuard::CheckElevated(RegHive hive, std::wstring_view path, std::wstring_view name) {
    if (hive != RegHive::LocalMachine) return Tx::Get(L"core1.guard.hive");
    path = Trimmed(path);
    if (ListsKey(MachineStartupKeys, path)) {
        // An empty name means the key's default value, which stands for no startup entry, so it is
        // refused although the key is listed.
        if (!name.empty()) return std::nullopt;
        return Tx::Get(L"core1.guard.outside");
    }
    if (ListsValue(MachineValues, path, name)) return std::nullopt;
    return Tx::Get(L"core1.guard.outside");
}

bool WriteGuard::IsAutorun(std::wstring_view path) {
    path = Trimmed(path);
    const std::size_t cut = path.rfind(L'\\');
    const std::wstring_view last = cut == std::wstring_view::npos ? path : path.substr(cut + 1);
    const std::wstring_view rest = cut == std::wstring_view::npos ? std::wstring_view() : path.substr(0, cut);
    // A key ending in Explorer\StartupApproved\Run is spared, as it holds on/off states rather
    // than commands. The parent must be preceded by a backslash: a bare StartupApproved\Run still
    // counts as autorun, and so does a path that is just Run.
    return ListsKey(AutorunNames, last) && !Strings::EndsWithIgnoreCase(rest, L"\\StartupApproved");
}

bool WriteGuard::IsPerAppValue(std::wstring_view path, std::wstring_view name) {
    // The exact depth matters: State passes at SystemAppData\A\B but not at SystemAppData\A or
    // SystemAppData\A\B\C.
    if (Depth(path, SystemAppDataRoot) == 2 && Strings::EqualsIgnoreCase(name, L"State")) return true;
    return Depth(path, BackgroundAccessRoot) == 1 &&
           (Strings::EqualsIgnoreCase(name, L"Disabled") || Strings::EqualsIgnoreCase(name, L"DisabledByUser"));
}

std::size_t WriteGuard::Depth(std::wstring_view path, std::wstring_view root) {
    const std::wstring prefix = std::wstring(root) + L"\\";
    // The root itself lacks the closing backslash and so gives 0, as does a sibling key whose name
    // merely begins with the root's.
    if (!Strings::StartsWithIgnoreCase(path, prefix)) return 0;
    const std::wstring_view rest = path.substr(prefix.size());
    // Any ".." in the rest gives 0, even inside a longer name, so no relative step is ever counted
    // as a level.
    if (rest.empty() || rest.find(L"..") != std::wstring_view::npos) return 0;
    // One level plus one for each backslash: A\B gives 2, while A\\B with a doubled backslash
    // gives 3 and so fails a test for 2.
    std::size_t levels = 1;
    for (const wchar_t c : rest)
        if (c == L'\\') ++levels;
    return levels;
}

bool WriteGuard::IsUnderTestRoot(std::wstring_view path) {
    // The roots end in a backslash, so a root key without it does not match, nor does a longer
    // name that begins alike. The path is not trimmed here, and a leading backslash prevents a
    // match.
    for (const std::wstring_view root : TestRoots)
        if (Strings::StartsWithIgnoreCase(path, root)) return true;
    return false;
}

bool WriteGuard::IsKeyOrTestCopy(std::wstring_view path, std::wstring_view key) {
    path = Trimmed(path);
    // Only the path is trimmed; the key must come without outer backslashes. The added backslash
    // makes the copy start at a level border, so MyControl Panel\Mouse is no copy of Control
    // Panel\Mouse.
    return Strings::EqualsIgnoreCase(path, key) ||
           (IsUnderTestRoot(path) && Strings::EndsWithIgnoreCase(path, L"\\" + std::wstring(key)));
}

}  // namespace Veltrane::Core::Tweaks
