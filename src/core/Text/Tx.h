// The user-visible texts of the program: looked up by key in one
// process-wide UI language, filled with arguments in that language's culture.
//
// The tables are the program's embedded data resources named
// "Veltrane.Core.Text.strings.<language>.tsv" (the main table) and
// "Veltrane.Core.Text.strings.<language>.<area>.tsv". They are read and
// parsed once, at the first lookup; a load that fails keeps its error and
// every later lookup raises it again (there is never a partial table).
//
// The language and culture are set by the main thread (start-up, the first
// page's language button) and read from any thread; a switch holds for every
// later lookup. The culture is Tx's own: the C and C++ locale of the process
// is never changed, and code that writes numbers for the user takes
// Tx::CurrentCulture().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Text/CompositeFormat.h"
#include "core/Text/Culture.h"
#include "core/Text/StringTable.h"

namespace Veltrane::Core {
class ModuleResources;
}

namespace Veltrane::Core::Text {

// Where the tables are read from: the names of the data resources and a
// reader of one of them (none when it cannot be opened).
struct TableSource {
    std::vector<std::wstring> Names;
    std::function<std::optional<std::string_view>(std::wstring_view name)> Read;

    static TableSource Of(const ModuleResources& module);
};

class Tx {
public:
    static constexpr std::wstring_view ResourcePrefix = L"Veltrane.Core.Text.strings.";

    // The key's text in the current language (with the table's fallbacks).
    static std::wstring Get(std::wstring_view key);
    // The key's text filled with the arguments in the current culture.
    template <typename... Args>
    static std::wstring Format(std::wstring_view key, const Args&... args) {
        const FormatArg list[] = {FormatArg(args)..., FormatArg()};
        return FormatList(key, std::span<const FormatArg>(list, sizeof...(Args)));
    }
    static std::wstring FormatList(std::wstring_view key, std::span<const FormatArg> args);

    // Switches to the language ("en" when it is not supported) with the
    // culture LanguageChoice::CultureFor gives for it and the regional formats.
    static void Use(std::wstring_view language, const std::optional<Culture>& regional);
    // English or Turkish with the language's own culture, without the user's
    // regional formats (the first page's language button).
    static void Use(bool english);
    static bool English();
    static std::wstring Language();
    static std::shared_ptr<const Culture> CurrentCulture();

    // The user's regional formats, captured once when Tx is first touched.
    static const std::optional<Culture>& CaptureRegional();

    // The tables, loaded at the first call from this program's resources.
    static const StringTable& Table();
    static StringTable Load();
    static StringTable Load(const TableSource& source);
    // The text of one language: its resources in ordinal order of their
    // names, each followed by CR LF. Names are matched ignoring case, as the
    // platform returns them in upper case.
    static std::wstring ReadAll(const TableSource& source, std::wstring_view language);
    // One resource as text (UTF-8; a leading byte-order mark is honoured and dropped);
    // InvalidOperationError "Missing embedded resource <name>" when it
    // cannot be opened.
    static std::wstring Read(const TableSource& source, std::wstring_view name);
};

}  // namespace Veltrane::Core::Text
