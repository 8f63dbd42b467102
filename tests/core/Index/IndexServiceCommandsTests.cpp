// The file index service fragment as a golden text for fixed inputs (the
// lines as written out for the service), the refused inputs, and hostile but
// valid paths, which change only the one line that quotes them and stay
// inside its literal as PowerShell reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Index/IndexServiceCommands.h"
#include "core/Install/ElevatedCommands.h"
#include "support/PowerShellLiteral.h"
#include "support/ThrownMessage.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Index;
using namespace Veltrane::Tests;

namespace {

const std::wstring Source = L"C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\KestrinIndex.exe";
// Lower case on purpose: the fragment must carry the digest in upper case, so the golden
// comparison also shows the conversion. The 16 hex digits repeated four times give the required
// 64.
const std::wstring Sha = L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Four numbers follow S-1-5-21, the fewest that the fragment's own pattern accepts: one, then at
// least three more.
const std::wstring Owner = L"S-1-5-21-1111-2222-3333-1001";

// The fragment as written out, with {owner}, {source}, {sha} and {sddl} for the values.
const std::wstring Golden = LR"ps($ErrorActionPreference='Stop'
$trniSc = [IO.Path]::Combine([Environment]::SystemDirectory,'sc.exe')
function TrniSc([string]$a) { $i = [Diagnostics.ProcessStartInfo]::new($trniSc, $a); $i.UseShellExecute = $false; $i.CreateNoWindow = $true; $i.RedirectStandardOutput = $true; $p = [Diagnostics.Process]::Start($i); $global:trniOut = $p.StandardOutput.ReadToEnd(); $p.WaitForExit(); $c = $p.ExitCode; $p.Dispose(); return $c }
function TrniReparse([string]$p) { return (([IO.File]::GetAttributes($p) -band [IO.FileAttributes]::ReparsePoint) -ne 0) }
function TrniDel([string]$p) { $a = [IO.File]::GetAttributes($p); $d = ($a -band [IO.FileAttributes]::Directory) -ne 0; if (($a -band [IO.FileAttributes]::ReparsePoint) -ne 0) { if ($d) { [IO.Directory]::Delete($p, $false) } else { [IO.File]::Delete($p) }; return }; if (-not $d) { [IO.File]::SetAttributes($p, [IO.FileAttributes]::Normal); [IO.File]::Delete($p); return }; foreach ($c in [IO.Directory]::GetFileSystemEntries($p)) { TrniDel $c }; [IO.Directory]::Delete($p, $false) }
$trniWait = 60
function TrniState([string]$n) { $c = TrniSc ('query ' + $n); if ($c -eq 1060) { return 'gone' }; if ($global:trniOut -match ':\s*1\s+STOPPED') { return 'stopped' }; if ($global:trniOut -match ':\s*4\s+RUNNING') { return 'running' }; return 'other' }
function TrniWaitState([string]$n, [string]$want) { for ($trniT = 0; $trniT -lt $trniWait; $trniT++) { $s = TrniState $n; if ($s -eq $want -or ($want -eq 'stopped' -and $s -eq 'gone')) { return $true }; [Threading.Thread]::Sleep(500) }; return $false }
$trniOwner = {owner}
$trnIndex = 0
$trniLk = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey('SYSTEM\CurrentControlSet\Services\TarnelIndex\Parameters')
$trniLo = $null
if ($trniLk) { try { $trniLo = $trniLk.GetValue('OwnerSid') } finally { $trniLk.Dispose() } }
if (-not $trniLo -or $trniLo -eq $trniOwner) {
$trniDir = [IO.Path]::Combine([Environment]::GetFolderPath('ProgramFiles'),'veltrane')
$trniExe = [IO.Path]::Combine($trniDir,'TarnelIndex.exe')
$trniRoot = [IO.Path]::Combine([Environment]::GetFolderPath('CommonApplicationData'),'veltrane')
$trniData = [IO.Path]::Combine($trniRoot,'index')
try {
$null = TrniSc 'stop TarnelIndex'
for ($trniT = 0; $trniT -lt 60; $trniT++) {
$trniQ = TrniSc 'query TarnelIndex'
if ($trniQ -eq 1060 -or $global:trniOut -match ':\s*1\s+STOPPED') { break }
[Threading.Thread]::Sleep(500)
}
$trniD = TrniSc 'delete TarnelIndex'
if ($trniD -ne 0 -and $trniD -ne 1060 -and $trniD -ne 1072) { $trnIndex = 6 }
} catch { $trnIndex = 6 }
try {
if ([IO.Directory]::Exists($trniDir)) {
if (TrniReparse $trniDir) { $trnIndex = 6 } else {
if ([IO.File]::Exists($trniExe)) { [IO.File]::Delete($trniExe) }
if ([IO.Directory]::GetFileSystemEntries($trniDir).Length -eq 0) { [IO.Directory]::Delete($trniDir, $false) }
}
}
} catch { $trnIndex = 6 }
try {
if ([IO.Directory]::Exists($trniRoot) -or [IO.File]::Exists($trniRoot)) {
if (TrniReparse $trniRoot) { TrniDel $trniRoot } else {
if ([IO.Directory]::Exists($trniData) -or [IO.File]::Exists($trniData)) { TrniDel $trniData }
if ([IO.Directory]::GetFileSystemEntries($trniRoot).Length -eq 0) { [IO.Directory]::Delete($trniRoot, $false) }
}
}
} catch { $trnIndex = 6 }
}
if ($trnIndex -eq 0) {
$trniDir = [IO.Path]::Combine([Environment]::GetFolderPath('ProgramFiles'),'Kestrin')
$trniExe = [IO.Path]::Combine($trniDir,'KestrinIndex.exe')
$trnIndex = 5
$trniSrc = {source}
$trniSha = {sha}
$trniNew = $trniExe + '.new'
$trniOld = $trniExe + '.old'
$trniTemp = $false
$trniHad = $false
$trniSwapped = $false
$trniMade = $false
$trniExists = $false
$trniStopped = $false
$trniWasRunning = $false
$trniCfg = $false
$trniOldBin = $null
$trniWant = '"' + $trniExe + '" --service'
$trniBin = '"\"' + $trniExe + '\" --service"'
try {
do {
if ($trniOwner -notmatch '^S-1-(5-21|12-1)-\d+(-\d+){3,}$') { $trnIndex = 5; break }
if ([IO.Directory]::Exists($trniDir)) {
if (([IO.File]::GetAttributes($trniDir) -band [IO.FileAttributes]::ReparsePoint) -ne 0) { $trnIndex = 4; break }
} else { $null = [IO.Directory]::CreateDirectory($trniDir) }
$trniUk = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey('SYSTEM\CurrentControlSet\Services\KestrinIndex')
$trniUo = $null
if ($trniUk) { try { $trniUp = $trniUk.OpenSubKey('Parameters'); if ($trniUp) { try { $trniUo = $trniUp.GetValue('OwnerSid') } finally { $trniUp.Dispose() } } } finally { $trniUk.Dispose() } }
if ($trniUo -and $trniUo -ne $trniOwner) { $trnIndex = 5; break }
$trniHad = [IO.File]::Exists($trniExe)
[IO.File]::Copy($trniSrc, $trniNew, $true)
$trniTemp = $true
$trniH = [Security.Cryptography.SHA256]::Create()
$trniS = [IO.File]::OpenRead($trniNew)
try { $trniGot = [BitConverter]::ToString($trniH.ComputeHash($trniS)).Replace('-','') } finally { $trniS.Dispose(); $trniH.Dispose() }
if ($trniGot -ne $trniSha) { [IO.File]::Delete($trniNew); $trniTemp = $false; $trnIndex = 3; break }
$trniS0 = TrniState 'KestrinIndex'
if ($trniS0 -ne 'gone') {
$trniWasRunning = ($trniS0 -eq 'running')
$trniC = TrniSc 'stop KestrinIndex'
if ($trniC -eq 1072) { if (-not (TrniWaitState 'KestrinIndex' 'gone')) { $trnIndex = 7; break } }
elseif (-not (TrniWaitState 'KestrinIndex' 'stopped')) { $trnIndex = 5; break }
else { $trniStopped = $true }
}
$trniExists = ((TrniState 'KestrinIndex') -ne 'gone')
for ($trniT = 0; $trniT -lt 20; $trniT++) {
try { if ($trniHad) { [IO.File]::Replace($trniNew, $trniExe, $trniOld) } else { [IO.File]::Move($trniNew, $trniExe) }; $trniSwapped = $true; $trniTemp = $false; break } catch { if ($trniT -ge 19) { throw }; [Threading.Thread]::Sleep(500) }
}
if ($trniExists) {
$null = TrniSc 'qc KestrinIndex'
if ($global:trniOut -match 'BINARY_PATH_NAME\s*:\s*(?<b>[^\r\n]*)') { $trniOldBin = $Matches['b'].Trim() }
if ($trniOldBin -ne $trniWant) {
if ((TrniSc ('config KestrinIndex binPath= ' + $trniBin)) -ne 0) { $trnIndex = 5; break }
$trniCfg = $true
}
} else {
if ((TrniSc ('create KestrinIndex binPath= ' + $trniBin + ' start= delayed-auto obj= LocalSystem DisplayName= "Kestrin file index"')) -ne 0) { $trnIndex = 5; break }
$trniMade = $true
}
if ((TrniSc 'description KestrinIndex "Kestrin fast file search: indexes file names only (metadata)"') -ne 0) { $trnIndex = 5; break }
if ((TrniSc 'failure KestrinIndex reset= 86400 actions= restart/60000/restart/60000//') -ne 0) { $trnIndex = 5; break }
if ((TrniSc 'privs KestrinIndex SeChangeNotifyPrivilege/SeManageVolumePrivilege') -ne 0) { $trnIndex = 5; break }
if ((TrniSc 'sdset KestrinIndex {sddl}') -ne 0) { $trnIndex = 5; break }
$trniK = [Microsoft.Win32.Registry]::LocalMachine.CreateSubKey('SYSTEM\CurrentControlSet\Services\KestrinIndex\Parameters')
try { $trniK.SetValue('OwnerSid', $trniOwner, [Microsoft.Win32.RegistryValueKind]::String) } finally { $trniK.Dispose() }
if ((TrniSc 'start KestrinIndex') -ne 0) { $trnIndex = 5; break }
if (-not (TrniWaitState 'KestrinIndex' 'running')) { $trnIndex = 5; break }
$null = TrniSc 'queryex KestrinIndex'
if ($global:trniOut -notmatch 'PID\s*:\s*[1-9]') { $trnIndex = 5; break }
$trnIndex = 0
} while ($false)
} catch { $trnIndex = 5 }
try {
if ($trnIndex -eq 0) {
if ($trniSwapped -and $trniHad) { try { [IO.File]::Delete($trniOld) } catch { } }
} else {
if ($trniMade) { $null = TrniSc 'stop KestrinIndex'; $null = TrniWaitState 'KestrinIndex' 'stopped'; $null = TrniSc 'delete KestrinIndex' }
elseif ($trniStopped -or $trniSwapped -or $trniCfg) { $null = TrniSc 'stop KestrinIndex'; $null = TrniWaitState 'KestrinIndex' 'stopped' }
if ($trniSwapped) { if ($trniHad) { [IO.File]::Replace($trniOld, $trniExe, [NullString]::Value) } else { [IO.File]::Delete($trniExe) } }
if ($trniCfg -and $trniOldBin) { $null = TrniSc ('config KestrinIndex binPath= "' + $trniOldBin.Replace('"', '\"') + '"') }
if ($trniStopped -and $trniWasRunning -and -not $trniMade) { $null = TrniSc 'start KestrinIndex'; $null = TrniWaitState 'KestrinIndex' 'running' }
if ($trniTemp) { [IO.File]::Delete($trniNew) }
}
} catch { }
})ps";

// Works on its own copy of the text, so Golden stays as it is for the next caller.
std::wstring Replace(std::wstring text, std::wstring_view placeholder, std::wstring_view value) {
    // The search starts again from the beginning after each replacement, so a value that contained
    // its own placeholder, or an empty placeholder, would loop without end. The values used here
    // hold no braces.
    for (std::size_t at; (at = text.find(placeholder)) != std::wstring::npos;) text.replace(at, placeholder.size(), value);
    return text;
}

// Line numbers in these tests are positions in this list, counted from 0, while failure messages
// add 1 to match what an editor shows.
std::vector<std::wstring> Lines(const std::wstring& text) { return Strings::Split(text, L'\n'); }

}  // namespace

TEST(IndexServiceCommandsTests, TheFragmentForFixedInputs) {
    // The service's access list. The last entry names the owner and has the same rights as the
    // entries for interactive users (IU) and services (SU) plus RP, the right to start the
    // service. It has no WP, the right to stop it, which SYSTEM (SY) and administrators (BA) do
    // have.
    const std::wstring sddl =
        L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)"
        L"(A;;CCLCSWLOCRRC;;;SU)(A;;CCLCSWRPLOCRRC;;;S-1-5-21-1111-2222-3333-1001)";
    // The single quotes belong to the value, because the placeholder stands bare in the golden
    // text. The fragment must therefore write the whole PowerShell literal, not just its content.
    std::wstring expected = Replace(Golden, L"{owner}", L"'S-1-5-21-1111-2222-3333-1001'");
    expected = Replace(expected, L"{source}", L"'C:\\Users\\a\\AppData\\Local\\Programs\\Kestrin\\KestrinIndex.exe'");
    // The hash in upper case.
    expected = Replace(expected, L"{sha}", L"'0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF'");
    // Put in without quotes of its own: the golden line already has the placeholder inside the
    // single-quoted argument 'sdset KestrinIndex ...'.
    expected = Replace(expected, L"{sddl}", sddl);
    const std::wstring fragment = IndexServiceCommands::InstallFragment(Source, Sha, Owner);
    EXPECT_EQ(fragment, expected);
    // The count is fixed separately because other tests address lines by position, such as index
    // 49 for the source path. A line added to the fragment moves those positions and has to be
    // followed there.
    EXPECT_EQ(Lines(fragment).size(), 130u);
    // The fragment ends without a line feed; the batch puts its own in front of the exit line, so
    // one here would leave an empty line between them.
    EXPECT_NE(fragment.back(), L'\n');
    // The access list is also available by itself, and must be the same text that the fragment
    // hands to sc.exe.
    EXPECT_EQ(IndexServicePaths::ServiceSddl(Owner), sddl);
}

TEST(IndexServiceCommandsTests, RefusedInputsNameTheirArgumentInOrder) {
    const std::wstring sourceError =
        L"The source path is empty or contains a control character (Parameter 'sourceExe')";
    const std::wstring shaError = L"SHA-256 must be 64 hex digits (Parameter 'expectedSha256Hex')";
    const std::wstring ownerError =
        L"The owner must be a user SID (S-1-5-21-\u2026 or S-1-12-1-\u2026) (Parameter 'ownerSid')";
    // Each row spoils one argument, apart from the rows on order, which spoil several and expect
    // the first in the order source, hash, owner to be named. The NUL row gives the length 10
    // explicitly, since a wide string built from the bare literal would end at the NUL and lose
    // the character under test.
    struct Case {
        const char* name;
        // An empty optional stands for an argument that is not given, which is a different input
        // from an empty string, though both are refused with the same message.
        std::optional<std::wstring> source, sha, owner;
        // The text "(no error)" is what ThrownMessage yields when nothing is thrown, so accepted
        // and refused inputs can share one table.
        std::wstring error;
    } cases[] = {
        {"an Entra ID account", Source, Sha, L"S-1-12-1-1-2-3-4", L"(no error)"},
        {"an upper-case hash and a long SID", Source, Strings::ToUpperInvariant(Sha), L"S-1-5-21-1-2-3-4-5-6",
         L"(no error)"},
        {"no source", std::nullopt, Sha, Owner, sourceError},
        {"an empty source", L"", Sha, Owner, sourceError},
        {"a tab", L"C:\\a\tb.exe", Sha, Owner, sourceError},
        {"a line feed", L"C:\\a\nb.exe", Sha, Owner, sourceError},
        {"a carriage return", L"C:\\a\rb.exe", Sha, Owner, sourceError},
        {"a NUL", std::wstring(L"C:\\a\0b.exe", 10), Sha, Owner, sourceError},
        {"U+001F", L"C:\\a\u001fb.exe", Sha, Owner, sourceError},
        {"DEL", L"C:\\a\u007fb.exe", Sha, Owner, sourceError},
        {"the source first", L"", L"x", L"x", sourceError},
        {"63 digits", Source, Sha.substr(1), Owner, shaError},
        {"65 digits", Source, Sha + L"0", Owner, shaError},
        {"a trailing line feed", Source, Sha.substr(1) + L"\n", Owner, shaError},
        {"a letter past f", Source, Sha.substr(1) + L"g", Owner, shaError},
        {"no hash", Source, std::nullopt, Owner, shaError},
        {"the hash before the owner", Source, L"", L"", shaError},
        {"LocalSystem", Source, Sha, L"S-1-5-18", ownerError},
        {"too few parts", Source, Sha, L"S-1-5-21-1-2-3", ownerError},
        {"a lower-case s", Source, Sha, L"s-1-5-21-1-2-3-4", ownerError},
        {"a trailing dash", Source, Sha, L"S-1-5-21-1-2-3-4-", ownerError},
        {"two dashes", Source, Sha, L"S-1-5-21-1-2--3-4", ownerError},
        {"a trailing line feed", Source, Sha, Owner + L"\n", ownerError},
        {"a quote", Source, Sha, Owner + L"'", ownerError},
        {"Arabic-Indic digits", Source, Sha, L"S-1-5-21-\u0661-2-3-4", ownerError},
        {"a domain's other authority", Source, Sha, L"S-1-5-32-544-1-2-3", ownerError},
        {"no owner", Source, Sha, std::nullopt, ownerError},
    };
    // Two kinds of row need more than a length check. A digest with its first digit cut off and a
    // line feed or g added is still 64 characters long, so each character has to be examined. An
    // owner with a final line feed or with Arabic-Indic digits would match the fragment's own .NET
    // pattern, where $ also matches before a last line feed and \d takes any Unicode digit, so the
    // refusal has to come while the fragment is built.
    for (const auto& c : cases) {
        // Turns a row's optional string into the parameter type. The string is taken by reference,
        // so no temporary copy stands behind the result while InstallFragment runs; the row itself
        // outlives the call.
        const auto view = [](const std::optional<std::wstring>& text) {
            return text ? IndexServiceCommands::Text(*text) : std::nullopt;
        };
        EXPECT_EQ(ThrownMessage<ArgumentError>([&] { IndexServiceCommands::InstallFragment(view(c.source), view(c.sha), view(c.owner)); }),
                  c.error)
            << c.name;
    }
    // The access list quotes the owner as well, so ServiceSddl checks it on its own and refuses it
    // with the same message, even when it is called without InstallFragment.
    EXPECT_EQ(ThrownMessage<ArgumentError>([] { IndexServicePaths::ServiceSddl(L"S-1-5-18"); }), ownerError);
    EXPECT_EQ(ThrownMessage<ArgumentError>([] { IndexServicePaths::ServiceSddl(std::nullopt); }), ownerError);
}

TEST(IndexServiceCommandsTests, AHostilePathChangesOnlyItsOwnLineAndStaysInsideTheLiteral) {
    // The reference for comparing: the same hash and owner with a harmless path, so a difference
    // in any line can come only from the path.
    const std::vector<std::wstring> plain = Lines(IndexServiceCommands::InstallFragment(Source, Sha, Owner));
    // Each path carries something that PowerShell would act on outside a single-quoted literal, or
    // that could end one: $( ), a backtick, a semicolon, double quotes, the straight quote, and
    // the typographic quotes U+2018 to U+201B, which PowerShell also accepts as single quotes. The
    // Turkish path is harmless and checks that letters outside ASCII pass unchanged.
    const std::wstring hostile[] = {
        L"C:\\Users\\a\\$(Remove-Item C:\\ -Recurse)\\KestrinIndex.exe",
        L"C:\\Users\\a`\\b`$x\\KestrinIndex.exe",
        L"C:\\Users\\a; Stop-Computer; \\KestrinIndex.exe",
        L"C:\\Users\\o'brien\\'; calc; '\\KestrinIndex.exe",
        L"C:\\Users\\\"quoted\"\\KestrinIndex.exe",
        L"C:\\Users\\\u2018left\u2019 \u201Alow\u201B\\KestrinIndex.exe",
        L"C:\\Kullan\u0131c\u0131lar\\\u015Eule \u0130\u011F\u00FC\u00E7\u00F6\\KestrinIndex.exe",
        L"C:\\x\\''\u2019'\\KestrinIndex.exe",
    };
    for (const auto& path : hostile) {
        const std::vector<std::wstring> lines = Lines(IndexServiceCommands::InstallFragment(path, Sha, Owner));
        // Fatal, because the loop below indexes both lists with one counter, and index 49 is read
        // afterwards.
        ASSERT_EQ(lines.size(), plain.size()) << WideToUtf8(path);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == 49) continue;  // line 50: $trniSrc
            EXPECT_EQ(lines[i], plain[i]) << "line " << i + 1 << " of " << WideToUtf8(path);
        }
        // Read as PowerShell reads it: one literal that holds the path and ends the line.
        const std::wstring prefix = L"$trniSrc = ";
        // rfind with position 0 tests only the start of the line, which makes it a starts-with
        // check.
        ASSERT_EQ(lines[49].rfind(prefix, 0), 0u) << WideToUtf8(lines[49]);
        // Reading begins right after the prefix, at the opening quote, and undoes the doubling of
        // quotes on the way.
        const auto literal = ReadSingleQuoted(lines[49], prefix.size());
        ASSERT_TRUE(literal.has_value()) << WideToUtf8(lines[49]);
        // Both checks are needed. The value shows that the path survives quoting and reading; the
        // end position shows that nothing follows the closing quote. If the quote in o'brien were
        // left single, the literal would end after the o and the rest of the line would be read as
        // code.
        EXPECT_EQ(literal->Value, path);
        EXPECT_EQ(literal->End, lines[49].size()) << WideToUtf8(lines[49]);
    }
    // Each quote character is doubled with itself.
    const auto quoted = Lines(IndexServiceCommands::InstallFragment(L"a\u2019b'c", Sha, Owner))[49];
    // Traced: a stays, U+2019 becomes two of U+2019, b stays, the straight quote becomes two
    // straight quotes, c stays. Doubling with a different quote character would change the path
    // that PowerShell reads back.
    EXPECT_EQ(quoted, L"$trniSrc = 'a\u2019\u2019b''c'");
}

TEST(IndexServiceCommandsTests, TheProgramLivesInKestrinUnderProgramFiles) {
    EXPECT_EQ(IndexServicePaths::ProgramExe(L"C:\\Program Files"), L"C:\\Program Files\\Kestrin\\KestrinIndex.exe");
    // A root that already ends in a backslash must not produce a doubled one.
    EXPECT_EQ(IndexServicePaths::ProgramExe(L"D:\\Apps\\"), L"D:\\Apps\\Kestrin\\KestrinIndex.exe");
    // The fragment reads OwnerSid under this key for the earlier service, and skips removing that
    // service when the value names somebody other than the current owner.
    EXPECT_EQ(IndexServiceNames::ParametersKey(L"TarnelIndex"),
              L"SYSTEM\\CurrentControlSet\\Services\\TarnelIndex\\Parameters");
}

TEST(IndexServiceCommandsTests, TheSetupsBatchHoldsTheFragmentAloneAndFitsOneCommandLine) {
    const std::wstring fragment = IndexServiceCommands::InstallFragment(Source, Sha, Owner);
    // With no first part the batch is two opening lines, the fragment and the exit line. The exit
    // code packs two statuses: $trnCert in the low four bits and $trnIndex above them, so an index
    // status of 6 alone gives 6 * 16 = 96.
    EXPECT_EQ(Install::ElevatedCommands::Batch(std::nullopt, fragment),
              L"$PSModuleAutoLoadingPreference='None'\n$trnCert = 0; $trnIndex = 0\n" + fragment +
                  L"\nexit ($trnCert -bor ($trnIndex -shl 4))");
    // An install folder at the end of a long path still fits.
    const std::wstring deep = L"C:\\" + std::wstring(240, L'd') + L"\\KestrinIndex.exe";
    EXPECT_NO_THROW(Install::ElevatedCommands::Batch(std::nullopt, IndexServiceCommands::InstallFragment(deep, Sha, Owner)));
}

namespace {

// Where a line of the fragment stands; the fragment's size when none is that line.
std::size_t IndexOf(const std::vector<std::wstring>& lines, std::wstring_view line) {
    // Matches whole lines exactly, so a changed blank in the fragment counts as not found. The
    // size returned then is one past the last index and must not be used as a subscript.
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// The first line at or after from that begins with the text; the fragment's size when none does.
std::size_t FirstStartingWith(const std::vector<std::wstring>& lines, std::wstring_view start, std::size_t from = 0) {
    // The start position lets a caller skip earlier lines with the same beginning; a position past
    // the end gives the size at once.
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(start, 0) == 0) return i;
    return lines.size();
}

// The folder $trniDir names at a line: the last assignment before it.
std::wstring DirAt(const std::vector<std::wstring>& lines, std::size_t at) {
    // The counter is unsigned, so it is tested before it is lowered and the loop ends cleanly at
    // index 0. The line at the given position is not looked at itself, and min lets a not-found
    // position be passed in. The search is needed because $trniDir is assigned twice: first for
    // the earlier program folder, later for the current one.
    for (std::size_t i = std::min(at, lines.size()); i-- > 0;)
        if (lines[i].rfind(L"$trniDir = ", 0) == 0) return lines[i];
    return L"(none)";
}

}  // namespace

// Each safety rule of the fragment on its own, read from its lines rather
// than from a whole pasted copy.
TEST(IndexServiceCommandsTests, TheCopyIsHashedBeforeAnythingElseAndAMismatchDeletesItAndEndsWithStatusThree) {
    const std::vector<std::wstring> lines = Lines(IndexServiceCommands::InstallFragment(Source, Sha, Owner));
    // The expected digest, as PowerShell reads the literal: the given one in upper case, as the comparison gets it.
    const std::size_t expected = FirstStartingWith(lines, L"$trniSha = ");
    ASSERT_LT(expected, lines.size());
    const auto digest = ReadSingleQuoted(lines[expected], std::wstring_view(L"$trniSha = ").size());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->Value, L"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    // The literal must close the line, which shows that nothing is appended to the digest being
    // compared.
    EXPECT_EQ(digest->End, lines[expected].size());

    // The copy goes to the side file, and that side file is what is hashed.
    const std::size_t copy = IndexOf(lines, L"[IO.File]::Copy($trniSrc, $trniNew, $true)");
    const std::size_t open = IndexOf(lines, L"$trniS = [IO.File]::OpenRead($trniNew)");
    const std::size_t sha256 = IndexOf(lines, L"$trniH = [Security.Cryptography.SHA256]::Create()");
    const std::size_t hashed = FirstStartingWith(lines, L"try { $trniGot = [BitConverter]::ToString($trniH.ComputeHash($trniS))");
    // The branch is one line and is matched whole: deleting the side file, clearing $trniTemp so
    // that the cleanup does not delete it again, setting status 3 and leaving the loop have to
    // stay together.
    const std::size_t check = IndexOf(
        lines, L"if ($trniGot -ne $trniSha) { [IO.File]::Delete($trniNew); $trniTemp = $false; $trnIndex = 3; break }");
    // Fatal, because the scan further down uses this position as its bound; with the line absent
    // it would run through the whole fragment.
    ASSERT_LT(check, lines.size()) << "the mismatch branch deletes the copy and ends the install with status 3";
    EXPECT_LT(expected, check);
    // The order is a chain: copy, create the hash, open the copy, compute, compare. Hashing after
    // the copy means that the bytes checked are those in the program folder, not those in the
    // user's folder, which could change between a check and a later copy.
    EXPECT_LT(copy, sha256);
    EXPECT_LT(sha256, open);
    EXPECT_LT(open, hashed);
    EXPECT_LT(hashed, check);
    // The hex text is compared without its dashes, in upper case like the expected digest.
    EXPECT_TRUE(lines[hashed].find(L".Replace('-','')") != std::wstring::npos) << WideToUtf8(lines[hashed]);

    // Nothing of the service or its program file is touched before the check.
    for (const std::wstring_view touch : {std::wstring_view(L"TrniState 'KestrinIndex'"), std::wstring_view(L"TrniSc '"),
                                          std::wstring_view(L"TrniSc ("), std::wstring_view(L"[IO.File]::Replace("),
                                          std::wstring_view(L"[IO.File]::Move("), std::wstring_view(L"SetValue(")}) {
        // The scan starts at the first line that opens the install part. The helper functions and
        // the removal of the earlier service stand above it and do call sc.exe, so they are left
        // out. What may come before the check is making the folder, reading the registry and
        // writing the side file.
        for (std::size_t i = FirstStartingWith(lines, L"if ($trnIndex -eq 0) {"); i < check; ++i)
            EXPECT_EQ(lines[i].find(touch), std::wstring::npos) << "line " << i + 1 << ": " << WideToUtf8(lines[i]);
    }

    // The status stays 3 to the end: after the install's loop only an error changes it (to 5) ...
    const std::size_t loopEnd = IndexOf(lines, L"} while ($false)");
    ASSERT_LT(check, loopEnd);
    // The cleanup compares the status with -eq, which the search text with its equals sign does
    // not match, so just assignments are looked at.
    for (std::size_t i = loopEnd + 1; i < lines.size(); ++i) {
        if (lines[i].find(L"$trnIndex =") == std::wstring::npos) continue;
        EXPECT_EQ(lines[i], L"} catch { $trnIndex = 5 }") << "line " << i + 1;
    }
    // ... and the batch exits with the status in its upper bits: 3 becomes exit code 48.
    const std::vector<std::wstring> batch =
        Lines(Install::ElevatedCommands::Batch(std::nullopt, IndexServiceCommands::InstallFragment(Source, Sha, Owner)));
    EXPECT_EQ(batch.back(), L"exit ($trnCert -bor ($trnIndex -shl 4))");
    // Both statuses start at 0, so a batch without a certificate part adds nothing to the exit
    // code.
    EXPECT_EQ(batch[1], L"$trnCert = 0; $trnIndex = 0");
}

TEST(IndexServiceCommandsTests, AProgramFolderThatIsAReparsePointIsNeverWrittenThroughOrEntered) {
    const std::vector<std::wstring> lines = Lines(IndexServiceCommands::InstallFragment(Source, Sha, Owner));
    // A reparse point is an entry whose own attributes carry the flag.
    EXPECT_EQ(lines[3], L"function TrniReparse([string]$p) { return (([IO.File]::GetAttributes($p) -band "
                        L"[IO.FileAttributes]::ReparsePoint) -ne 0) }");

    // Our program folder: a reparse point ends the install with status 4 before the folder is made or written.
    const std::size_t refused = IndexOf(
        lines, L"if (([IO.File]::GetAttributes($trniDir) -band [IO.FileAttributes]::ReparsePoint) -ne 0) { $trnIndex = 4; break }");
    // Fatal, because the lines before and after this position are read next.
    ASSERT_LT(refused, lines.size());
    // The check names only $trniDir, so which folder it protects depends on the last assignment
    // above it.
    EXPECT_EQ(DirAt(lines, refused), L"$trniDir = [IO.Path]::Combine([Environment]::GetFolderPath('ProgramFiles'),'Kestrin')");
    EXPECT_EQ(lines[refused - 1], L"if ([IO.Directory]::Exists($trniDir)) {") << "the folder that exists is checked";
    // The folder is created in the else branch, that is, only when no folder exists at that path.
    // An existing one has passed the reparse check by then.
    EXPECT_EQ(lines[refused + 1], L"} else { $null = [IO.Directory]::CreateDirectory($trniDir) }");
    EXPECT_LT(refused, IndexOf(lines, L"[IO.File]::Copy($trniSrc, $trniNew, $true)"));

    // The previous generation's program folder: a reparse point is status 6, and its files go only otherwise.
    const std::size_t legacy = IndexOf(lines, L"if (TrniReparse $trniDir) { $trnIndex = 6 } else {");
    ASSERT_LT(legacy, lines.size());
    EXPECT_EQ(lines[legacy - 1], L"if ([IO.Directory]::Exists($trniDir)) {");
    EXPECT_EQ(DirAt(lines, legacy), L"$trniDir = [IO.Path]::Combine([Environment]::GetFolderPath('ProgramFiles'),'veltrane')");
    // Being the first line of the else branch ties the deletion to the check: the program file is
    // deleted only in a folder that is not a reparse point.
    EXPECT_EQ(lines[legacy + 1], L"if ([IO.File]::Exists($trniExe)) { [IO.File]::Delete($trniExe) }");

    // Its data folder: a reparse point is removed as itself; TrniDel never enters one.
    EXPECT_NE(IndexOf(lines, L"if (TrniReparse $trniRoot) { TrniDel $trniRoot } else {"), lines.size());
    // TrniDel is a single line, so its order is checked by character position within that line and
    // not by line index.
    const std::wstring& del = lines[4];
    ASSERT_EQ(del.rfind(L"function TrniDel([string]$p) { ", 0), 0u) << WideToUtf8(del);
    // The branch for links ends with return, so the listing of entries further on is not reached
    // for one. Deleting a folder link with $false removes the link and leaves the folder it points
    // to alone.
    const std::size_t linkBranch = del.find(
        L"if (($a -band [IO.FileAttributes]::ReparsePoint) -ne 0) { if ($d) { [IO.Directory]::Delete($p, $false) } else "
        L"{ [IO.File]::Delete($p) }; return }");
    const std::size_t descent = del.find(L"[IO.Directory]::GetFileSystemEntries($p)");
    ASSERT_NE(linkBranch, std::wstring::npos) << WideToUtf8(del);
    EXPECT_LT(linkBranch, descent);
    // Folders are emptied entry by entry through TrniDel and then deleted empty, so each entry
    // gets its own link check. A recursive delete would skip those checks.
    EXPECT_EQ(del.find(L"[IO.Directory]::Delete($p, $true)"), std::wstring::npos) << "no recursive delete";
}
