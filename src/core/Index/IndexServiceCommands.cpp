/*
 * Builds the text of a PowerShell script; nothing is run here. InstallFragment checks its
 * arguments and then joins, in order, the helper functions, the removal of the legacy service and
 * the install of the current one. The script's parts work together through $trnIndex, which
 * decides whether the install part is entered and whether its work is kept, and through
 * $global:trniOut, which holds the output of the latest sc.exe call. A line that reads that output
 * must therefore come before the next call.
 */
#include "core/Index/IndexServiceCommands.h"

#include "core/Common/Errors.h"
#include "core/Common/Paths.h"
#include "core/Common/PowerShellText.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"

namespace Veltrane::Core::Index {
namespace {

constexpr std::wstring_view OwnerError = L"The owner must be a user SID (S-1-5-21-\u2026 or S-1-12-1-\u2026)";

bool IsAsciiDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

// Throws when the owner is missing or malformed. What comes back holds nothing but a fixed prefix,
// digits and hyphens, so it can stand in the SDDL string and in a single-quoted script literal
// without escaping; loosening IsUserSid would break that.
std::wstring CheckedOwner(const IndexServiceCommands::Text& ownerSid) {
    if (!ownerSid || !IndexServiceCommands::IsUserSid(*ownerSid)) throw ArgumentErrorFor(L"ownerSid", OwnerError);
    return std::wstring(*ownerSid);
}

void Append(std::vector<std::wstring>& lines, const std::vector<std::wstring>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

}  // namespace

std::wstring IndexServiceNames::ParametersKey(std::wstring_view service) {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(service) + L"\\Parameters";
}

// The script works out this path again at run time, in the lines from Folders, and
// IndexServiceState compares the registered program with this one. Both must keep giving the same
// path, or an installed service is not recognised.
std::wstring IndexServicePaths::ProgramExe(std::wstring_view programFiles) {
    return Paths::Combine(Paths::Combine(programFiles, IndexServiceNames::Folder), IndexServiceNames::Program);
}

// In these two-letter SDDL codes RP is start, WP is stop and DC is change configuration. The
// owner's entry equals the one for interactive users (IU) plus RP, so it lets the owner start the
// service but not stop it. DC, SD, WD and WO stand in the administrators' entry (BA) alone;
// LocalSystem (SY) gets no right here to reconfigure or delete the service.
std::wstring IndexServicePaths::ServiceSddl(std::optional<std::wstring_view> ownerSid) {
    return L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)"
           L"(A;;CCLCSWLOCRRC;;;SU)(A;;CCLCSWRPLOCRRC;;;" +
           CheckedOwner(ownerSid) + L")";
}

bool IndexServiceCommands::IsUserSid(std::wstring_view text) noexcept {
    // Both prefixes are nine characters long.
    if (!text.starts_with(L"S-1-5-21-") && !text.starts_with(L"S-1-12-1-")) return false;
    // For S-1-5-21-1-2-3-1001 the rest is 1-2-3-1001: three hyphens make numbers 3, and the last
    // number, which no hyphen ends, brings it to 4. S-1-5-21-1-2-3 reaches only 2 + 1 = 3 and is
    // refused.
    const std::wstring_view rest = text.substr(9);
    // At least four numbers of ASCII digits, joined with "-".
    std::size_t numbers = 0, digits = 0;
    for (const wchar_t c : rest) {
        if (IsAsciiDigit(c)) {
            ++digits;
        } else if (c == L'-' && digits > 0) {
            // A number is counted at the hyphen that ends it; the test for digits before it
            // refuses a leading or doubled hyphen.
            ++numbers;
            digits = 0;
        } else {
            return false;
        }
    }
    // No digits here means that the rest was empty or ended with a hyphen.
    if (digits == 0) return false;
    return numbers + 1 >= 4;
}

// The arguments are a PowerShell expression: a quoted literal or a joined string in parentheses.
// The break leaves the innermost loop, so a step belongs directly inside the do loop of the
// install part; within a nested for loop it would end only that loop and the script would carry
// on.
std::wstring IndexServiceCommands::Step(std::wstring_view arguments) {
    return L"if ((TrniSc " + std::wstring(arguments) + L") -ne 0) { $trnIndex = 5; break }";
}

std::vector<std::wstring> IndexServiceCommands::Folders(std::wstring_view folder, std::wstring_view program) {
    return {
        L"$trniDir = [IO.Path]::Combine([Environment]::GetFolderPath('ProgramFiles'),'" + std::wstring(folder) + L"')",
        L"$trniExe = [IO.Path]::Combine($trniDir,'" + std::wstring(program) + L"')",
    };
}

// The lines form three try blocks, for the service, its program folder and its data. Each turns an
// error into status 6 and lets the next one run. With nothing installed, the query answers 1060
// (no such service), which ends the wait at once and is also accepted from delete, and the folder
// tests are false, so the status stays as it was.
std::vector<std::wstring> IndexServiceCommands::RemovalBlock(std::wstring_view service, std::wstring_view folder,
                                                             std::wstring_view program) {
    const std::wstring name(service);
    std::vector<std::wstring> lines = Folders(folder, program);
    // The wait is at most 60 rounds with a sleep of 500 ms, about 30 seconds, because a program
    // file cannot be deleted while it runs. A delete answer of 1072 (already marked for deletion)
    // counts as done. The two parent folders go only when empty, so other files in them stay.
    Append(lines, {
        L"$trniRoot = [IO.Path]::Combine([Environment]::GetFolderPath('CommonApplicationData'),'" +
            std::wstring(folder) + L"')",
        LR"ps($trniData = [IO.Path]::Combine($trniRoot,'index'))ps",
        // The service: stopped (whatever the answer), waited for, deleted.
        LR"ps(try {)ps",
        L"$null = TrniSc 'stop " + name + L"'",
        LR"ps(for ($trniT = 0; $trniT -lt 60; $trniT++) {)ps",
        L"$trniQ = TrniSc 'query " + name + L"'",
        LR"ps(if ($trniQ -eq 1060 -or $global:trniOut -match ':\s*1\s+STOPPED') { break })ps",
        LR"ps([Threading.Thread]::Sleep(500))ps",
        LR"ps(})ps",
        L"$trniD = TrniSc 'delete " + name + L"'",
        LR"ps(if ($trniD -ne 0 -and $trniD -ne 1060 -and $trniD -ne 1072) { $trnIndex = 6 })ps",
        LR"ps(} catch { $trnIndex = 6 })ps",
        // Its program folder, never through a reparse point.
        LR"ps(try {)ps",
        LR"ps(if ([IO.Directory]::Exists($trniDir)) {)ps",
        LR"ps(if (TrniReparse $trniDir) { $trnIndex = 6 } else {)ps",
        LR"ps(if ([IO.File]::Exists($trniExe)) { [IO.File]::Delete($trniExe) })ps",
        LR"ps(if ([IO.Directory]::GetFileSystemEntries($trniDir).Length -eq 0) { [IO.Directory]::Delete($trniDir, $false) })ps",
        LR"ps(})ps",
        LR"ps(})ps",
        LR"ps(} catch { $trnIndex = 6 })ps",
        // Its index data; a link is removed as the link.
        LR"ps(try {)ps",
        LR"ps(if ([IO.Directory]::Exists($trniRoot) -or [IO.File]::Exists($trniRoot)) {)ps",
        LR"ps(if (TrniReparse $trniRoot) { TrniDel $trniRoot } else {)ps",
        LR"ps(if ([IO.Directory]::Exists($trniData) -or [IO.File]::Exists($trniData)) { TrniDel $trniData })ps",
        LR"ps(if ([IO.Directory]::GetFileSystemEntries($trniRoot).Length -eq 0) { [IO.Directory]::Delete($trniRoot, $false) })ps",
        LR"ps(})ps",
        LR"ps(})ps",
        LR"ps(} catch { $trnIndex = 6 })ps",
    });
    return lines;
}

// The install part is a single pass of a do loop inside a try: a failed step sets a status and
// breaks, an exception becomes 5, and only the last line of the loop body sets 0. Control then
// reaches a closing block, which on 0 deletes the .old file and otherwise undoes steps according
// to their flags.
std::wstring IndexServiceCommands::InstallFragment(Text sourceExe, Text expectedSha256Hex, Text ownerSid) {
    const auto controlFree = [](std::wstring_view text) {
        for (const wchar_t c : text)
            if (c < 0x20 || c == 0x7F) return false;
        return true;
    };
    if (!sourceExe || sourceExe->empty() || !controlFree(*sourceExe))
        throw ArgumentErrorFor(L"sourceExe", L"The source path is empty or contains a control character");
    if (!expectedSha256Hex || !Sha256::IsHex(*expectedSha256Hex))
        throw ArgumentErrorFor(L"expectedSha256Hex", L"SHA-256 must be 64 hex digits");
    const std::wstring owner = CheckedOwner(ownerSid);
    const std::wstring sddl = IndexServicePaths::ServiceSddl(owner);
    const std::wstring service(IndexServiceNames::Service);

    // TrniSc reads the output to its end before it waits for the exit; the other way round, sc.exe
    // could block on a full pipe and the wait would never end. It returns the exit code. TrniState
    // maps 1060 to 'gone' and otherwise reads the state from the output. TrniWaitState polls up to
    // 60 times, 500 ms apart, and accepts 'gone' for 'stopped'. TrniDel deletes a link without
    // recursion, so what it points to stays.
    std::vector<std::wstring> lines{
        // The prelude: sc.exe from the system folder, hidden, its output kept;
        // reparse points told and deleted as themselves; service states polled.
        LR"ps($ErrorActionPreference='Stop')ps",
        LR"ps($trniSc = [IO.Path]::Combine([Environment]::SystemDirectory,'sc.exe'))ps",
        LR"ps(function TrniSc([string]$a) { $i = [Diagnostics.ProcessStartInfo]::new($trniSc, $a); $i.UseShellExecute = $false; $i.CreateNoWindow = $true; $i.RedirectStandardOutput = $true; $p = [Diagnostics.Process]::Start($i); $global:trniOut = $p.StandardOutput.ReadToEnd(); $p.WaitForExit(); $c = $p.ExitCode; $p.Dispose(); return $c })ps",
        LR"ps(function TrniReparse([string]$p) { return (([IO.File]::GetAttributes($p) -band [IO.FileAttributes]::ReparsePoint) -ne 0) })ps",
        LR"ps(function TrniDel([string]$p) { $a = [IO.File]::GetAttributes($p); $d = ($a -band [IO.FileAttributes]::Directory) -ne 0; if (($a -band [IO.FileAttributes]::ReparsePoint) -ne 0) { if ($d) { [IO.Directory]::Delete($p, $false) } else { [IO.File]::Delete($p) }; return }; if (-not $d) { [IO.File]::SetAttributes($p, [IO.FileAttributes]::Normal); [IO.File]::Delete($p); return }; foreach ($c in [IO.Directory]::GetFileSystemEntries($p)) { TrniDel $c }; [IO.Directory]::Delete($p, $false) })ps",
        LR"ps($trniWait = 60)ps",
        LR"ps(function TrniState([string]$n) { $c = TrniSc ('query ' + $n); if ($c -eq 1060) { return 'gone' }; if ($global:trniOut -match ':\s*1\s+STOPPED') { return 'stopped' }; if ($global:trniOut -match ':\s*4\s+RUNNING') { return 'running' }; return 'other' })ps",
        LR"ps(function TrniWaitState([string]$n, [string]$want) { for ($trniT = 0; $trniT -lt $trniWait; $trniT++) { $s = TrniState $n; if ($s -eq $want -or ($want -eq 'stopped' -and $s -eq 'gone')) { return $true }; [Threading.Thread]::Sleep(500) }; return $false })ps",
        L"$trniOwner = " + PowerShellText::SingleQuoted(owner),
        LR"ps($trnIndex = 0)ps",
        // The previous generation's service goes unless another user owns it.
        L"$trniLk = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey('" +
            IndexServiceNames::ParametersKey(IndexServiceNames::LegacyService) + L"')",
        LR"ps($trniLo = $null)ps",
        LR"ps(if ($trniLk) { try { $trniLo = $trniLk.GetValue('OwnerSid') } finally { $trniLk.Dispose() } })ps",
        LR"ps(if (-not $trniLo -or $trniLo -eq $trniOwner) {)ps",
    };
    // These lines stand inside the owner test that ends the list above, so they run when the
    // legacy service has no OwnerSid or the same one. For another owner they are skipped with
    // $trnIndex still 0, and the install goes ahead.
    Append(lines,
           RemovalBlock(IndexServiceNames::LegacyService, IndexServiceNames::LegacyFolder, IndexServiceNames::LegacyProgram));
    lines.emplace_back(LR"ps(})ps");
    // A status of 6 from the removal skips the install part and remains the result. This brace is
    // closed by the last line of the list below.
    lines.emplace_back(LR"ps(if ($trnIndex -eq 0) {)ps");
    // Sets $trniDir and $trniExe anew, since the removal may have left the legacy paths in them.
    // The .new and .old paths and both forms of the service command line are built from $trniExe:
    // $trniBin is escaped for sc.exe, while $trniWant is the plain form that the registered path
    // is compared with.
    Append(lines, Folders(IndexServiceNames::Folder, IndexServiceNames::Program));
    // The status starts at 5, so an early exit counts as a failure unless 3, 4 or 7 is set. The
    // flags record what was done: $trniHad picks Replace or Move for the swap and the matching way
    // back, and $trniTemp marks a .new file still to be deleted. The swap is tried 20 times with
    // 500 ms between, about 9.5 seconds, before its error counts. On the way back the service is
    // stopped before its program file is touched, and started last. An error there leaves
    // $trnIndex unchanged.
    Append(lines, {
        LR"ps($trnIndex = 5)ps",
        L"$trniSrc = " + PowerShellText::SingleQuoted(*sourceExe),
        L"$trniSha = " + PowerShellText::SingleQuoted(Strings::ToUpperInvariant(*expectedSha256Hex)),
        LR"ps($trniNew = $trniExe + '.new')ps",
        LR"ps($trniOld = $trniExe + '.old')ps",
        LR"ps($trniTemp = $false)ps",
        LR"ps($trniHad = $false)ps",
        LR"ps($trniSwapped = $false)ps",
        LR"ps($trniMade = $false)ps",
        LR"ps($trniExists = $false)ps",
        LR"ps($trniStopped = $false)ps",
        LR"ps($trniWasRunning = $false)ps",
        LR"ps($trniCfg = $false)ps",
        LR"ps($trniOldBin = $null)ps",
        LR"ps($trniWant = '"' + $trniExe + '" --service')ps",
        LR"ps($trniBin = '"\"' + $trniExe + '\" --service"')ps",
        LR"ps(try {)ps",
        LR"ps(do {)ps",
        // The owner again, the program folder never a reparse point, never another user's service.
        LR"ps(if ($trniOwner -notmatch '^S-1-(5-21|12-1)-\d+(-\d+){3,}$') { $trnIndex = 5; break })ps",
        LR"ps(if ([IO.Directory]::Exists($trniDir)) {)ps",
        LR"ps(if (([IO.File]::GetAttributes($trniDir) -band [IO.FileAttributes]::ReparsePoint) -ne 0) { $trnIndex = 4; break })ps",
        LR"ps(} else { $null = [IO.Directory]::CreateDirectory($trniDir) })ps",
        L"$trniUk = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey('SYSTEM\\CurrentControlSet\\Services\\" +
            service + L"')",
        LR"ps($trniUo = $null)ps",
        LR"ps(if ($trniUk) { try { $trniUp = $trniUk.OpenSubKey('Parameters'); if ($trniUp) { try { $trniUo = $trniUp.GetValue('OwnerSid') } finally { $trniUp.Dispose() } } } finally { $trniUk.Dispose() } })ps",
        LR"ps(if ($trniUo -and $trniUo -ne $trniOwner) { $trnIndex = 5; break })ps",
        // The copy is hashed where only administrators can change it.
        LR"ps($trniHad = [IO.File]::Exists($trniExe))ps",
        LR"ps([IO.File]::Copy($trniSrc, $trniNew, $true))ps",
        LR"ps($trniTemp = $true)ps",
        LR"ps($trniH = [Security.Cryptography.SHA256]::Create())ps",
        LR"ps($trniS = [IO.File]::OpenRead($trniNew))ps",
        LR"ps(try { $trniGot = [BitConverter]::ToString($trniH.ComputeHash($trniS)).Replace('-','') } finally { $trniS.Dispose(); $trniH.Dispose() })ps",
        LR"ps(if ($trniGot -ne $trniSha) { [IO.File]::Delete($trniNew); $trniTemp = $false; $trnIndex = 3; break })ps",
        // Stop.
        L"$trniS0 = TrniState '" + service + L"'",
        LR"ps(if ($trniS0 -ne 'gone') {)ps",
        LR"ps($trniWasRunning = ($trniS0 -eq 'running'))ps",
        L"$trniC = TrniSc 'stop " + service + L"'",
        L"if ($trniC -eq 1072) { if (-not (TrniWaitState '" + service + L"' 'gone')) { $trnIndex = 7; break } }",
        L"elseif (-not (TrniWaitState '" + service + L"' 'stopped')) { $trnIndex = 5; break }",
        LR"ps(else { $trniStopped = $true })ps",
        LR"ps(})ps",
        // Swap, keeping the old program file as ".old".
        L"$trniExists = ((TrniState '" + service + L"') -ne 'gone')",
        LR"ps(for ($trniT = 0; $trniT -lt 20; $trniT++) {)ps",
        LR"ps(try { if ($trniHad) { [IO.File]::Replace($trniNew, $trniExe, $trniOld) } else { [IO.File]::Move($trniNew, $trniExe) }; $trniSwapped = $true; $trniTemp = $false; break } catch { if ($trniT -ge 19) { throw }; [Threading.Thread]::Sleep(500) })ps",
        LR"ps(})ps",
        // Register.
        LR"ps(if ($trniExists) {)ps",
        L"$null = TrniSc 'qc " + service + L"'",
        LR"ps(if ($global:trniOut -match 'BINARY_PATH_NAME\s*:\s*(?<b>[^\r\n]*)') { $trniOldBin = $Matches['b'].Trim() })ps",
        LR"ps(if ($trniOldBin -ne $trniWant) {)ps",
        Step(L"('config " + service + L" binPath= ' + $trniBin)"),
        LR"ps($trniCfg = $true)ps",
        LR"ps(})ps",
        LR"ps(} else {)ps",
        Step(L"('create " + service + LR"ps( binPath= ' + $trniBin + ' start= delayed-auto obj= LocalSystem DisplayName= "Kestrin file index"'))ps"),
        LR"ps($trniMade = $true)ps",
        LR"ps(})ps",
        // Configure.
        Step(L"'description " + service + LR"ps( "Kestrin fast file search: indexes file names only (metadata)"')ps"),
        Step(L"'failure " + service + L" reset= 86400 actions= restart/60000/restart/60000//'"),
        Step(L"'privs " + service + L" SeChangeNotifyPrivilege/SeManageVolumePrivilege'"),
        Step(L"'sdset " + service + L" " + sddl + L"'"),
        L"$trniK = [Microsoft.Win32.Registry]::LocalMachine.CreateSubKey('" +
            IndexServiceNames::ParametersKey(service) + L"')",
        LR"ps(try { $trniK.SetValue('OwnerSid', $trniOwner, [Microsoft.Win32.RegistryValueKind]::String) } finally { $trniK.Dispose() })ps",
        // Start and verify that a process runs.
        Step(L"'start " + service + L"'"),
        L"if (-not (TrniWaitState '" + service + L"' 'running')) { $trnIndex = 5; break }",
        L"$null = TrniSc 'queryex " + service + L"'",
        LR"ps(if ($global:trniOut -notmatch 'PID\s*:\s*[1-9]') { $trnIndex = 5; break })ps",
        LR"ps($trnIndex = 0)ps",
        LR"ps(} while ($false))ps",
        LR"ps(} catch { $trnIndex = 5 })ps",
        // Finish, or put everything back as it was.
        LR"ps(try {)ps",
        LR"ps(if ($trnIndex -eq 0) {)ps",
        LR"ps(if ($trniSwapped -and $trniHad) { try { [IO.File]::Delete($trniOld) } catch { } })ps",
        LR"ps(} else {)ps",
        L"if ($trniMade) { $null = TrniSc 'stop " + service + L"'; $null = TrniWaitState '" + service +
            L"' 'stopped'; $null = TrniSc 'delete " + service + L"' }",
        L"elseif ($trniStopped -or $trniSwapped -or $trniCfg) { $null = TrniSc 'stop " + service +
            L"'; $null = TrniWaitState '" + service + L"' 'stopped' }",
        LR"ps(if ($trniSwapped) { if ($trniHad) { [IO.File]::Replace($trniOld, $trniExe, [NullString]::Value) } else { [IO.File]::Delete($trniExe) } })ps",
        L"if ($trniCfg -and $trniOldBin) { $null = TrniSc ('config " + service +
            LR"ps( binPath= "' + $trniOldBin.Replace('"', '\"') + '"') })ps",
        L"if ($trniStopped -and $trniWasRunning -and -not $trniMade) { $null = TrniSc 'start " + service +
            L"'; $null = TrniWaitState '" + service + L"' 'running' }",
        LR"ps(if ($trniTemp) { [IO.File]::Delete($trniNew) })ps",
        LR"ps(})ps",
        LR"ps(} catch { })ps",
        LR"ps(})ps",
    });
    return Strings::Join(lines, L"\n");
}

}  // namespace Veltrane::Core::Index
