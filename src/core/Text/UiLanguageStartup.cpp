/*
 * Turns a saved choice, an environment variable or Windows' language list into one language and
 * hands it to Tx. Apply is the common end of these paths: ApplyFromSettings finds the saved choice
 * and passes it on, and the preferred languages are read only when the normalized choice is the
 * automatic one.
 */
#include "core/Text/UiLanguageStartup.h"

#include <windows.h>

#include <algorithm>

#include "core/Common/Environment.h"
#include "core/Common/Errors.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Settings/ToolSettings.h"
#include "core/Text/LanguageChoice.h"
#include "core/Text/Tx.h"

namespace Veltrane::Core::Text {
namespace {

std::vector<std::wstring> AskWindows() {
    ULONG count = 0;
    ULONG length = 0;
    // The first call has no buffer and only reports the needed length in characters; the second
    // fills the buffer. A failure of either gives an empty list, not an error.
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0) return {};
    std::wstring buffer(length, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &length)) return {};
    // Cuts the buffer to the length the second call reports; the minimum keeps resize from ever
    // growing it.
    buffer.resize(std::min<std::size_t>(length, buffer.size()));
    return UiLanguageStartup::SplitNulList(buffer);
}

}  // namespace

std::vector<std::wstring> UiLanguageStartup::WindowsPreferred() {
    const std::optional<std::wstring> value = Environment::Get(LanguagesVariable);
    if (value && !value->empty()) return SplitList(*value);
    return AskWindows();
}

std::wstring UiLanguageStartup::Apply(const std::optional<std::wstring>& choice) {
    const std::wstring normalized = LanguageChoice::Normalize(choice);
    const std::vector<std::wstring> tags =
        normalized == LanguageChoice::Auto ? WindowsPreferred() : std::vector<std::wstring>();
    const std::wstring language = LanguageChoice::Resolve(normalized, tags);
    Tx::Use(language, Tx::CaptureRegional());
    return language;
}

std::optional<std::wstring> UiLanguageStartup::SavedChoice(std::wstring_view path) {
    // These three errors count as "no saved choice"; any other exception reaches the caller.
    try {
        return Settings::ToolSettings::Read(path).Language();
    } catch (const IoError&) {
    } catch (const AccessDeniedError&) {
    } catch (const InvalidOperationError&) {
    }
    return std::nullopt;
}

std::wstring UiLanguageStartup::ApplyFromSettings() {
    const std::wstring path = Paths::Combine(Diagnostics::AppPaths::PeekDataDir(), L"settings.json");
    return Apply(SavedChoice(path));
}

std::vector<std::wstring> UiLanguageStartup::SplitList(std::wstring_view value) {
    return Strings::SplitTrimmed(value, L';');
}

std::vector<std::wstring> UiLanguageStartup::SplitNulList(std::wstring_view buffer) {
    std::vector<std::wstring> tags;
    // The platform closes its list with an extra NUL, so "de-DE", NUL, "tr-TR", NUL, NUL yields
    // two tags and empty parts.
    for (std::wstring& part : Strings::Split(buffer, L'\0'))
        if (!part.empty()) tags.push_back(std::move(part));
    return tags;
}

}  // namespace Veltrane::Core::Text
