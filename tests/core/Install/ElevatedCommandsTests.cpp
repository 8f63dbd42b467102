// The administrator scripts as golden texts for fixed inputs (written out by
// hand), the refused values, the batch's parts and the encoded form.
#include <gtest/gtest.h>

#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Utf.h"
#include "core/Install/ElevatedCommands.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;

namespace {

// The DER bytes 30 03 02 01 05; Base64 "MAMCAQU=".
const std::string Der("\x30\x03\x02\x01\x05", 5);
// Forty hex digits in mixed case. The expected scripts contain them unchanged, so the builder must
// not normalise the letters.
const std::wstring Thumbprint = L"0123456789abcdef0123456789ABCDEF01234567";
const std::wstring Marker = L"Kestrin 0123456789abcdef0123456789abcdef";

// Turns the outcome of a call into text, so that table rows can hold success and failure alike.
// Handlers are tried in order, so the one for null stands first; behind a handler for its base
// class it would not be reached. Exceptions of other kinds pass through and fail the test.
std::wstring ArgumentMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const ArgumentNullError& e) {
        return L"null: " + e.Message();
    } catch (const ArgumentError& e) {
        return e.Message();
    }
    return L"(no error)";
}

}  // namespace

// The script checks the certificate before it opens the store: exact subject, code signing as the
// only enhanced key usage, no certificate authority, then the thumbprint. Each mismatch ends it
// with code 3. The thumbprint is compared with -ne, which ignores case, the subject with -cne,
// which does not.
TEST(ElevatedCommandsTests, TheStandaloneImportScript) {
    // The raw literal is compared character by character, so its line ends, its quotes and the
    // missing line end after "exit 0" all count.
    const std::wstring expected =
        LR"ps($PSModuleAutoLoadingPreference='None'
$ErrorActionPreference='Stop'
$c=[System.Security.Cryptography.X509Certificates.X509Certificate2]::new([System.Convert]::FromBase64String('MAMCAQU='))
if($c.Subject -cne 'CN=Morvik'){exit 3}
$u=@();foreach($e in $c.Extensions){if($e -is [System.Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension]){foreach($o in $e.EnhancedKeyUsages){$u+=$o.Value}}}
if($u.Count -ne 1 -or $u[0] -ne '1.3.6.1.5.5.7.3.3'){exit 3}
foreach($e in $c.Extensions){if($e -is [System.Security.Cryptography.X509Certificates.X509BasicConstraintsExtension] -and $e.CertificateAuthority){exit 3}}
if($c.Thumbprint -ne '0123456789abcdef0123456789ABCDEF01234567'){exit 3}
$c.FriendlyName='Kestrin 0123456789abcdef0123456789abcdef'
$s=[System.Security.Cryptography.X509Certificates.X509Store]::new('TrustedPeople','LocalMachine')
$s.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadWrite)
try{$s.Add($c)}finally{$s.Close()}
exit 0)ps";
    EXPECT_EQ(ElevatedCommands::Import(Der, Thumbprint, Marker, L"TrustedPeople"), expected);
}

// The fragment reports through $trnCert, because an exit would end the batch before its second
// part. A break leaves the do block that runs once. Inside a foreach it would only leave that
// loop, so the authority check sets $trnCA first and breaks afterwards. The status starts at 1 and
// becomes 0 only once the certificate is added.
TEST(ElevatedCommandsTests, TheImportFragment) {
    const std::wstring expected =
        LR"ps($trnCert=1
try{do{
$c=[System.Security.Cryptography.X509Certificates.X509Certificate2]::new([System.Convert]::FromBase64String('MAMCAQU='))
if($c.Subject -cne 'CN=Morvik'){$trnCert=3;break}
$u=@();foreach($e in $c.Extensions){if($e -is [System.Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension]){foreach($o in $e.EnhancedKeyUsages){$u+=$o.Value}}}
if($u.Count -ne 1 -or $u[0] -ne '1.3.6.1.5.5.7.3.3'){$trnCert=3;break}
$trnCA=$false;foreach($e in $c.Extensions){if($e -is [System.Security.Cryptography.X509Certificates.X509BasicConstraintsExtension] -and $e.CertificateAuthority){$trnCA=$true}}
if($trnCA){$trnCert=3;break}
if($c.Thumbprint -ne '0123456789abcdef0123456789ABCDEF01234567'){$trnCert=3;break}
$c.FriendlyName='Kestrin 0123456789abcdef0123456789abcdef'
$s=[System.Security.Cryptography.X509Certificates.X509Store]::new('My','LocalMachine')
$s.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadWrite)
try{$s.Add($c)}finally{$s.Close()}
$trnCert=0
}while($false)}catch{$trnCert=1})ps";
    EXPECT_EQ(ElevatedCommands::ImportFragment(Der, Thumbprint, Marker, L"My"), expected);
}

TEST(ElevatedCommandsTests, TheBatchJoinsItsPartsCertificateFirstAndPacksBothStatuses) {
    // Both statuses start at 0, so a part that is left out reports 0.
    const std::wstring header = L"$PSModuleAutoLoadingPreference='None'\n$trnCert = 0; $trnIndex = 0\n";
    // The certificate status takes the low four bits and the index status the bits above them.
    // With 3 and 5 the exit code is 3 + 5 * 16 = 83. The certificate status must stay below 16 or
    // it would run into the other.
    const std::wstring exit = L"\nexit ($trnCert -bor ($trnIndex -shl 4))";
    // The service fragment alone: four lines.
    EXPECT_EQ(ElevatedCommands::Batch(std::nullopt, L"$trnIndex = 5"), header + L"$trnIndex = 5" + exit);
    EXPECT_EQ(ElevatedCommands::Batch(L"$trnCert=3", std::nullopt), header + L"$trnCert=3" + exit);
    // A fragment of several lines stays as it is.
    EXPECT_EQ(ElevatedCommands::Batch(L"$trnCert=1\n$trnCert=0", L"$trnIndex = 3"),
              header + L"$trnCert=1\n$trnCert=0\n$trnIndex = 3" + exit);
    EXPECT_EQ(ArgumentMessage([] { ElevatedCommands::Batch(std::nullopt, std::nullopt); }),
              L"At least one part is required");
}

// The values end up inside single-quoted script literals, so an apostrophe would end the text
// early; PowerShell also reads the right single quotation mark as a quote. A name may have 1 to
// 128 characters and a store name 1 to 64, and the rows test both sides of the upper limits.
TEST(ElevatedCommandsTests, TheChecksRefuseEveryValueOutsideItsPatternInTheirOrder) {
    const std::wstring thumbprintError = L"The thumbprint must be 40 hex digits (Parameter 'thumbprint')";
    const std::wstring nameError =
        L"The friendly name may only contain letters, digits, spaces, dots, hyphens or underscores (Parameter "
        L"'friendlyName')";
    const std::wstring storeError = L"The store name may only contain letters and digits (Parameter 'storeName')";
    const std::wstring forty(40, L'a');
    struct Case {
        const char* name;
        // Owned: the table outlives the temporaries it is built from.
        std::optional<std::wstring> thumbprint, friendlyName, storeName;
        std::wstring error;

        // Keeps a missing value missing, so that the rows without a thumbprint, name or store name
        // really pass none and not an empty text.
        static ElevatedCommands::Text View(const std::optional<std::wstring>& text) {
            return text ? ElevatedCommands::Text(*text) : std::nullopt;
        }
    } cases[] = {
        {"lower-case thumbprint and the certificate marker", forty, Marker, L"TrustedPeople", L"(no error)"},
        {"a name of 128 characters", Thumbprint, std::wstring(128, L'x'), L"My", L"(no error)"},
        {"every allowed character", Thumbprint, L"Az09 ._-", std::wstring(64, L'S'), L"(no error)"},
        {"39 digits", std::wstring(39, L'a'), Marker, L"My", thumbprintError},
        {"41 digits", std::wstring(41, L'a'), Marker, L"My", thumbprintError},
        {"a trailing line feed", forty + L"\n", Marker, L"My", thumbprintError},
        {"a letter past F", std::wstring(39, L'a') + L"g", Marker, L"My", thumbprintError},
        {"no thumbprint", std::nullopt, Marker, L"My", thumbprintError},
        {"the thumbprint first", L"x", L"'", L"a b", thumbprintError},
        {"an empty name", forty, L"", L"My", nameError},
        {"129 characters", forty, std::wstring(129, L'x'), L"My", nameError},
        {"an apostrophe", forty, L"Kestrin's", L"My", nameError},
        {"a right single quotation mark", forty, L"Kestrin\u2019s", L"My", nameError},
        {"a dotless i", forty, L"Kestr\u0131n", L"My", nameError},
        {"a line feed", forty, L"Kestrin\n", L"My", nameError},
        {"no name", forty, std::nullopt, L"My", nameError},
        {"a store name with a space", forty, Marker, L"Trusted People", storeError},
        {"an empty store name", forty, Marker, L"", storeError},
        {"65 characters", forty, Marker, std::wstring(65, L'S'), storeError},
        {"a store name with a dot", forty, Marker, L"My.Store", storeError},
        {"no store name", forty, Marker, std::nullopt, storeError},
    };
    for (const auto& c : cases) {
        // These views point into the table row, which stays alive through all the calls below.
        const auto thumbprint = Case::View(c.thumbprint), name = Case::View(c.friendlyName),
                   store = Case::View(c.storeName);
        EXPECT_EQ(ArgumentMessage([&] { ElevatedCommands::Check(thumbprint, name, store); }),
                  c.error)
            << c.name;
        // Both import scripts check the same way.
        if (c.error != L"(no error)") {
            EXPECT_EQ(ArgumentMessage([&] { ElevatedCommands::Import(Der, thumbprint, name, store); }),
                      c.error)
                << c.name;
            EXPECT_EQ(ArgumentMessage(
                          [&] { ElevatedCommands::ImportFragment(Der, thumbprint, name, store); }),
                      c.error)
                << c.name;
        }
    }
}

// Both builders have the same signature, so one loop can call them through pointers. A missing
// certificate and an empty one are told apart by their errors.
TEST(ElevatedCommandsTests, TheCertificateIsCheckedBeforeTheOtherValues) {
    for (const auto import : {&ElevatedCommands::Import, &ElevatedCommands::ImportFragment}) {
        EXPECT_EQ(ArgumentMessage([&] { import(std::nullopt, Thumbprint, Marker, L"My"); }), L"null: der");
        // The other three values are wrong as well, so this message can only appear if the
        // certificate is looked at first.
        EXPECT_EQ(ArgumentMessage([&] { import(std::string_view(), L"bad", L"'", L" "); }),
                  L"The certificate is empty (Parameter 'der')");
    }
}

TEST(ElevatedCommandsTests, EncodeGivesBase64OfTheLittleEndianUtf16Bytes) {
    // Derived with an independent encoder: "a" is 61 00, dotless i and "$" are 31 01 24 00.
    EXPECT_EQ(ElevatedCommands::Encode(L"a"), L"YQA=");
    // Four bytes make one full group of three and one byte over, hence eight characters with two
    // padding signs.
    EXPECT_EQ(ElevatedCommands::Encode(L"\u0131$"), L"MQEkAA==");
    // An empty script is valid and gives an empty text, whereas a missing one is an error.
    EXPECT_EQ(ElevatedCommands::Encode(L""), L"");
    EXPECT_EQ(ArgumentMessage([] { ElevatedCommands::Encode(std::nullopt); }), L"null: script");
}

TEST(ElevatedCommandsTests, ABatchWhoseCommandLineWouldPassTheLimitIsRefusedNeverCut) {
    // The command line: the quoted program, a space, the options (51
    // characters), four characters of Base64 per three bytes, the null.
    const std::size_t options = std::wstring_view(L"-NoProfile -NonInteractive -NoLogo -EncodedCommand ").size();
    // The second argument counts UTF-16 units: 3 units are 6 bytes, so 8 characters of Base64. The
    // 3 in the sum is two quotes and a space, and the total is 57 + 3 + 51 + 8 + 1 = 120.
    EXPECT_EQ(ElevatedCommands::CommandLineLength(57, 3), 57u + 3 + options + 8 + 1);
    EXPECT_EQ(ElevatedCommands::CommandLineLength(57, 0), 57u + 3 + options + 1);

    // The longest batch that fits: its encoded form must leave room for a
    // program path of 260 characters.
    const auto base64 = [](std::size_t units) { return (units * 2 + 2) / 3 * 4; };
    // The length of the header and the exit line alone, which every batch carries besides its
    // parts.
    const std::size_t fixed = ElevatedCommands::Batch(std::nullopt, L"").size();
    // Grows while one more character would still fit. Base64 may take 32767 - 260 - 3 - 51 - 1 =
    // 32452 characters, which is 8113 groups, so the whole script may have 12169 characters.
    std::size_t fits = 0;
    while (260 + 3 + options + base64(fixed + fits + 1) + 1 <= 32767) ++fits;
    const std::wstring longest(fits, L'#');
    EXPECT_NO_THROW(ElevatedCommands::Batch(std::nullopt, longest));
    // One character more needs another group of Base64 and passes the limit, so the batch must
    // throw and not return a shortened script.
    const std::wstring message = ArgumentMessage([&] { ElevatedCommands::Batch(std::nullopt, longest + L"#"); });
    // Only the start of the message and the limit are compared; the text between them is left
    // open.
    EXPECT_EQ(message.rfind(L"The administrator script is too long for one command line (", 0), 0u)
        << WideToUtf8(message);
    EXPECT_NE(message.find(L"the limit is 32767)"), std::wstring::npos) << WideToUtf8(message);
}
