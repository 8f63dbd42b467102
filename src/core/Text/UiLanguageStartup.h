// Chooses the UI language at start-up: from QVRN_UI_LANGS when it is set,
// else from Windows' preferred UI languages, and later from the choice saved
// in the settings file (it replaces the first choice). Called by the main
// thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Core::Text {

class UiLanguageStartup {
public:
    static constexpr const wchar_t* LanguagesVariable = L"QVRN_UI_LANGS";

    // QVRN_UI_LANGS split at ";" when it is set and not empty (even when no
    // entry is left, Windows is then not asked); otherwise Windows' list.
    static std::vector<std::wstring> WindowsPreferred();
    // Applies a choice (none or "auto": the preferred languages decide) with
    // the regional formats captured at start-up; returns the language.
    static std::wstring Apply(const std::optional<std::wstring>& choice);
    // The Language member of the settings file, read by the tolerant reader;
    // none when the file cannot be read.
    static std::optional<std::wstring> SavedChoice(std::wstring_view path);
    // Applies the saved choice of "settings.json" in the data folder (not
    // created); a missing file or a choice other than "tr" or "en" applies
    // the automatic choice again. Returns the language.
    static std::wstring ApplyFromSettings();

    // "de-DE; tr ;;" -> {"de-DE", "tr"}.
    static std::vector<std::wstring> SplitList(std::wstring_view value);
    // The platform's NUL-separated list, empty entries dropped.
    static std::vector<std::wstring> SplitNulList(std::wstring_view buffer);
};

}  // namespace Veltrane::Core::Text
