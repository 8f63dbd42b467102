/*
 * Assembles PowerShell text that imports a certificate, either as a script of its own or as a part
 * of a batch, and prepares such text for a command line. Both import forms pass through
 * CheckedDer64, which validates all inputs before any of them is placed in the script. Batch joins
 * the finished fragments and measures the result with CheckCommandLine; Encode is a separate step
 * for the caller. Nothing is run here.
 */
#include "core/Install/ElevatedCommands.h"

#include <string>
#include <vector>

#include "core/Common/Base64.h"
#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Strings.h"

namespace Veltrane::Core::Install {
namespace {

constexpr std::wstring_view X509 = L"System.Security.Cryptography.X509Certificates.";

// Plain ASCII ranges, because PowerShell also takes typographic quotes as single quotes; a wider
// letter or symbol test could let a value end its quoted text.
bool IsAsciiLetterOrDigit(wchar_t c) noexcept {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
}

// Whole-text patterns: every character allowed, a length within the bounds.
template <class Allowed>
bool Matches(const ElevatedCommands::Text& text, std::size_t minLength, std::size_t maxLength, Allowed allowed) {
    if (!text || text->size() < minLength || text->size() > maxLength) return false;
    for (const wchar_t c : *text)
        if (!allowed(c)) return false;
    return true;
}

// The checks of both import scripts; the certificate's Base64 text.
std::wstring CheckedDer64(const ElevatedCommands::Bytes& der, const ElevatedCommands::Text& thumbprint,
                          const ElevatedCommands::Text& friendlyName, const ElevatedCommands::Text& storeName) {
    // An absent certificate and an empty one raise different errors, and both come before any
    // complaint about the names.
    if (!der) throw ArgumentNullError(L"der");
    if (der->empty()) throw ArgumentErrorFor(L"der", L"The certificate is empty");
    ElevatedCommands::Check(thumbprint, friendlyName, storeName);
    return Base64::Encode(*der);
}

std::wstring NewCertificate(const std::wstring& der64) {
    // The Base64 alphabet has no quote character, so the text fits between single quotes as it is.
    return L"$c=[" + std::wstring(X509) + L"X509Certificate2]::new([System.Convert]::FromBase64String('" + der64 +
           L"'))";
}
// Gathers the usages of all such extensions in $u, so the later count test refuses a certificate
// with none as well as one with several.
std::wstring CollectUsages() {
    return L"$u=@();foreach($e in $c.Extensions){if($e -is [" + std::wstring(X509) +
           L"X509EnhancedKeyUsageExtension]){foreach($o in $e.EnhancedKeyUsages){$u+=$o.Value}}}";
}
std::wstring OpenStore(std::wstring_view storeName) {
    return L"$s=[" + std::wstring(X509) + L"X509Store]::new('" + std::wstring(storeName) + L"','LocalMachine')";
}
std::wstring OpenReadWrite() { return L"$s.Open([" + std::wstring(X509) + L"OpenFlags]::ReadWrite)"; }

}  // namespace

void ElevatedCommands::Check(Text thumbprint, Text friendlyName, Text storeName) {
    if (!Matches(thumbprint, 40, 40, Hex::IsDigit))
        throw ArgumentErrorFor(L"thumbprint", L"The thumbprint must be 40 hex digits");
    if (!Matches(friendlyName, 1, 128, [](wchar_t c) {
            return IsAsciiLetterOrDigit(c) || c == L' ' || c == L'.' || c == L'_' || c == L'-';
        }))
        throw ArgumentErrorFor(L"friendlyName",
                               L"The friendly name may only contain letters, digits, spaces, dots, hyphens or underscores");
    if (!Matches(storeName, 1, 64, IsAsciiLetterOrDigit))
        throw ArgumentErrorFor(L"storeName", L"The store name may only contain letters and digits");
}

std::wstring ElevatedCommands::Import(Bytes der, Text thumbprint, Text friendlyName, Text storeName) {
    const std::wstring der64 = CheckedDer64(der, thumbprint, friendlyName, storeName);
    // The order matters: each refusal exits before the store is opened. With 'Stop', an error ends
    // the script before "exit 0". The subject test uses -cne and minds case; the thumbprint test
    // uses -ne, so lower-case hex digits match too. The friendly name is set before Add, so that
    // the certificate goes in with it.
    return Strings::Join({
        L"$PSModuleAutoLoadingPreference='None'",
        L"$ErrorActionPreference='Stop'",
        NewCertificate(der64),
        L"if($c.Subject -cne 'CN=Morvik'){exit 3}",
        CollectUsages(),
        L"if($u.Count -ne 1 -or $u[0] -ne '1.3.6.1.5.5.7.3.3'){exit 3}",
        L"foreach($e in $c.Extensions){if($e -is [" + std::wstring(X509) +
            L"X509BasicConstraintsExtension] -and $e.CertificateAuthority){exit 3}}",
        L"if($c.Thumbprint -ne '" + std::wstring(*thumbprint) + L"'){exit 3}",
        L"$c.FriendlyName='" + std::wstring(*friendlyName) + L"'",
        OpenStore(*storeName),
        OpenReadWrite(),
        L"try{$s.Add($c)}finally{$s.Close()}",
        L"exit 0",
    }, L"\n");
}

std::wstring ElevatedCommands::ImportFragment(Bytes der, Text thumbprint, Text friendlyName, Text storeName) {
    const std::wstring der64 = CheckedDer64(der, thumbprint, friendlyName, storeName);
    // A loop that runs once, so that "break" leaves it with the rejection status.
    const std::wstring reject = L"$trnCert=3;break";
    // $trnCert starts at 1 and becomes 0 only after Add. The authority check sets $trnCA instead
    // of rejecting on the spot, because a "break" inside foreach would leave just that foreach and
    // the import would carry on. The other rejections sit directly in the do loop, where "break"
    // skips the rest and keeps 3.
    return Strings::Join({
        L"$trnCert=1",
        L"try{do{",
        NewCertificate(der64),
        L"if($c.Subject -cne 'CN=Morvik'){" + reject + L"}",
        CollectUsages(),
        L"if($u.Count -ne 1 -or $u[0] -ne '1.3.6.1.5.5.7.3.3'){" + reject + L"}",
        L"$trnCA=$false;foreach($e in $c.Extensions){if($e -is [" + std::wstring(X509) +
            L"X509BasicConstraintsExtension] -and $e.CertificateAuthority){$trnCA=$true}}",
        L"if($trnCA){" + reject + L"}",
        L"if($c.Thumbprint -ne '" + std::wstring(*thumbprint) + L"'){" + reject + L"}",
        L"$c.FriendlyName='" + std::wstring(*friendlyName) + L"'",
        OpenStore(*storeName),
        OpenReadWrite(),
        L"try{$s.Add($c)}finally{$s.Close()}",
        L"$trnCert=0",
        L"}while($false)}catch{$trnCert=1}",
    }, L"\n");
}

std::wstring ElevatedCommands::Batch(Text certificateFragment, Text serviceFragment) {
    if (!certificateFragment && !serviceFragment) throw ArgumentError(L"At least one part is required");
    // Both statuses start at 0, so a part that is absent reads as success in the exit code.
    std::vector<std::wstring> lines{L"$PSModuleAutoLoadingPreference='None'", L"$trnCert = 0; $trnIndex = 0"};
    if (certificateFragment) lines.emplace_back(*certificateFragment);
    if (serviceFragment) lines.emplace_back(*serviceFragment);
    // For example, $trnCert 3 and $trnIndex 2 give 3 + 32 = 35. $trnCert has to stay below 16, or
    // it would run into the other status.
    lines.emplace_back(L"exit ($trnCert -bor ($trnIndex -shl 4))");
    std::wstring batch = Strings::Join(lines, L"\n");
    // The real program path is not known here, so the allowance stands in for its length.
    CheckCommandLine(ProgramPathAllowance, batch);
    return batch;
}

std::wstring ElevatedCommands::Encode(Text script) {
    if (!script) throw ArgumentNullError(L"script");
    std::string bytes;
    bytes.reserve(script->size() * 2);
    for (const wchar_t unit : *script) {
        // Low byte first: "A" (0x41) becomes the bytes 41 00. Units are taken one by one, so
        // surrogate pairs pass through unchanged.
        bytes += static_cast<char>(static_cast<unsigned>(unit) & 0xFF);
        bytes += static_cast<char>((static_cast<unsigned>(unit) >> 8) & 0xFF);
    }
    return Base64::Encode(bytes);
}

std::size_t ElevatedCommands::CommandLineLength(std::size_t programPathLength, std::size_t scriptLength) noexcept {
    // Two bytes a unit, rounded up to groups of three, four characters a group: 10 units are 20
    // bytes, 7 groups, 28 characters.
    const std::size_t encoded = (scriptLength * 2 + 2) / 3 * 4;
    // The 3 is two quotes and a space, the 1 the terminating null. With a path of 260 and the 51
    // option characters, 32452 remain, which holds a script of at most 12169 units.
    return programPathLength + 3 + EncodedCommandOptions.size() + encoded + 1;
}

void ElevatedCommands::CheckCommandLine(std::size_t programPathLength, std::wstring_view script) {
    const std::size_t length = CommandLineLength(programPathLength, script.size());
    // A length equal to the limit still passes, as the null is already counted.
    if (length > CommandLineLimit)
        throw ArgumentError(L"The administrator script is too long for one command line (" + std::to_wstring(length) +
                            L" characters, the limit is " + std::to_wstring(CommandLineLimit) + L")");
}

}  // namespace Veltrane::Core::Install
