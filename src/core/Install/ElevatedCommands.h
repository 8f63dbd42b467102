// The Windows PowerShell scripts the setup runs with administrator rights,
// as plain text: a standalone certificate import, the same import as a
// fragment that sets $trnCert instead of exiting, and the batch that joins a
// certificate fragment and the file index service fragment into one script,
// and so one administrator prompt, whose exit code packs both statuses:
// $trnCert in the low four bits, $trnIndex in the bits above.
//
// Every outside value is checked against a whole-text pattern before it is
// placed inside single quotes, so no value needs escaping. Lines are joined
// with single line feeds, with none after the last line. Encode gives the
// text PowerShell takes after "-EncodedCommand"; a script whose command line
// would pass the platform's limit is refused, never cut.
//
// Pure rules; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Veltrane::Core::Install {

class ElevatedCommands {
public:
    // Absent stands for a value the caller does not have.
    using Text = std::optional<std::wstring_view>;
    using Bytes = std::optional<std::string_view>;

    // The options before the encoded script on PowerShell's command line.
    static constexpr std::wstring_view EncodedCommandOptions = L"-NoProfile -NonInteractive -NoLogo -EncodedCommand ";
    // The platform's limit of one command line, its terminating null included.
    static constexpr std::size_t CommandLineLimit = 32767;
    // What a batch leaves for the program's path on the command line.
    static constexpr std::size_t ProgramPathAllowance = 260;

    // The standalone import script (13 lines): exit 0 when the certificate
    // was added to the machine's store, 3 when one of its checks refused it.
    // ArgumentNullError "der" when der is absent, ArgumentError "The
    // certificate is empty" when it is empty, then Check's errors.
    static std::wstring Import(Bytes der, Text thumbprint, Text friendlyName, Text storeName);
    // The same import as a fragment of a batch (15 lines) that sets $trnCert
    // (0 added, 1 an error was caught, 3 refused) and never exits.
    static std::wstring ImportFragment(Bytes der, Text thumbprint, Text friendlyName, Text storeName);
    // The batch of a certificate fragment and a file index service fragment,
    // either of them absent, in this order. ArgumentError "At least one part
    // is required" when both are absent; ArgumentError when its command line
    // with a program path of ProgramPathAllowance characters would pass the
    // limit.
    static std::wstring Batch(Text certificateFragment, Text serviceFragment);
    // Base64 of the script's UTF-16 little-endian bytes, without a byte-order
    // mark. ArgumentNullError "script" when absent.
    static std::wstring Encode(Text script);
    // Validates the thumbprint (40 hexadecimal digits), the friendly name (1
    // to 128 ASCII letters, digits, spaces, ".", "_" or "-") and the store
    // name (1 to 64 ASCII letters or digits), in this order; the first
    // failure is an ArgumentError naming its argument.
    static void Check(Text thumbprint, Text friendlyName, Text storeName);

    // The characters of the command line that runs the script: the program
    // in double quotes, a space, the options, the encoded script and the
    // terminating null.
    static std::size_t CommandLineLength(std::size_t programPathLength, std::size_t scriptLength) noexcept;
    // ArgumentError "The administrator script is too long for one command
    // line (...)" when CommandLineLength passes CommandLineLimit.
    static void CheckCommandLine(std::size_t programPathLength, std::wstring_view script);
};

}  // namespace Veltrane::Core::Install
