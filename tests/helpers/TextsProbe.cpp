// Test helper: chooses the UI language as the setup does at start-up, then
// prints what a user would read and checks it against the expectations.
// Usage: TextsProbe [--langs <value>|--langs-empty|--langs-unset]
//                   [--saved <choice>] [--english-button] [name=value ...]
// --saved writes a settings file holding the choice into a fresh data folder
// and applies it after the first choice, as the setup does.
// In a --langs value a comma stands for ";" (a CTest list cannot carry one).
// It prints "name=value" lines for language, culture, decimal, n0, size1536,
// size1023 and auto; exit code 0 when every expectation holds, 1 otherwise,
// 2 for a bad command line.
#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Common/Console.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/QuickLook/FileFacts.h"
#include "core/Text/CompositeFormat.h"
#include "core/Text/LanguageChoice.h"
#include "core/Text/Tx.h"
#include "core/Text/UiLanguageStartup.h"
#include "native/Text/UiLanguage.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Text;
using Console::Stream;

int wmain(int argc, wchar_t** argv) {
    try {
        bool englishButton = false;
        std::optional<std::wstring> saved;
        std::vector<std::pair<std::wstring, std::wstring>> expected;
        for (int i = 1; i < argc; ++i) {
            const std::wstring arg = argv[i];
            if (arg == L"--langs" && i + 1 < argc) {
                std::wstring value = argv[++i];
                std::replace(value.begin(), value.end(), L',', L';');
                Environment::Set(UiLanguageStartup::LanguagesVariable, value);
            } else if (arg == L"--langs-empty") {
                Environment::Set(UiLanguageStartup::LanguagesVariable, std::wstring());
            } else if (arg == L"--langs-unset") {
                Environment::Set(UiLanguageStartup::LanguagesVariable, std::nullopt);
            } else if (arg == L"--saved" && i + 1 < argc) {
                saved = argv[++i];
            } else if (arg == L"--english-button") {
                englishButton = true;
            } else if (const std::size_t eq = arg.find(L'='); eq != std::wstring::npos) {
                expected.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
            } else {
                Console::WriteLine(Stream::Error, L"bad argument: " + arg);
                return 2;
            }
        }

        Veltrane::Native::Text::UiLanguage::Apply();
        if (saved) {
            wchar_t temp[MAX_PATH + 1];
            const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
            const std::wstring dir = Paths::Combine(std::wstring(temp, n), L"kestrin-texts-probe-" + RandomHex32());
            Files::CreateDirectories(dir);
            const std::wstring file = Paths::Combine(dir, L"settings.json");
            Files::ReplaceAtomically(file, "{\"language\":\"" + WideToUtf8(*saved) + "\"}");
            Environment::Set(Diagnostics::AppPaths::DataDirVariable, dir);
            UiLanguageStartup::ApplyFromSettings();
            Files::DeleteIfExists(file);
            ::RemoveDirectoryW(dir.c_str());
        }
        if (englishButton) Tx::Use(true);

        const std::shared_ptr<const Culture> culture = Tx::CurrentCulture();
        const FormatArg number[] = {FormatArg(1234567)};
        std::map<std::wstring, std::wstring> actual{
            {L"language", Tx::Language()},
            {L"culture", culture->Name},
            {L"decimal", culture->Number.DecimalSeparator},
            {L"n0", CompositeFormat::Format(L"{0:N0}", number, *culture)},
            {L"size1536", QuickLook::FileFacts::Size(1536)},
            {L"size1023", QuickLook::FileFacts::Size(1023)},
            {L"auto", LanguageChoice::Name(std::nullopt)},
        };
        for (const auto& [name, value] : actual) Console::WriteLine(Stream::Output, name + L"=" + value);
        int failures = 0;
        for (const auto& [name, value] : expected) {
            const auto it = actual.find(name);
            if (it == actual.end() || it->second != value) {
                Console::WriteLine(Stream::Error, L"expected " + name + L"=" + value);
                ++failures;
            }
        }
        return failures == 0 ? 0 : 1;
    } catch (...) {
        Console::WriteLine(Stream::Error, L"unexpected error: " + DescribeCurrentException().Message);
        return 3;
    }
}
