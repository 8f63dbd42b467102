/*
 * Keeps the string table and the current language with its culture as process-wide state, and
 * answers text lookups from both. The table is loaded once, while language and culture sit
 * together in a read-only snapshot that Use replaces atomically. Loading collects the resources of
 * each supported language, joins their decoded text and hands it to StringTable. Each route to the
 * table or the snapshot captures the user's regional formats first.
 */
#include "core/Text/Tx.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "core/Common/Errors.h"
#include "core/Common/Lazy.h"
#include "core/Common/ModuleResources.h"
#include "core/Common/Strings.h"
#include "core/Common/Utf.h"
#include "core/Text/LanguageChoice.h"
#include "core/Text/UiLanguages.h"

namespace Veltrane::Core::Text {
namespace {

struct UiState {
    std::wstring Language;
    Culture Culture;
};

// Readers on other threads take a snapshot of the whole state, so a switch
// never shows them a half-written language or culture.
std::atomic<std::shared_ptr<const UiState>>& State() {
    // Built at the first call, so it does not depend on the order in which globals of other files
    // are initialised. Until Use is called the state is Turkish without regional formats.
    static std::atomic<std::shared_ptr<const UiState>> state{std::make_shared<const UiState>(
        UiState{L"tr", LanguageChoice::CultureFor(L"tr", std::nullopt)})};
    return state;
}

std::shared_ptr<const UiState> Current() {
    Tx::CaptureRegional();
    return State().load();
}

}  // namespace

TableSource TableSource::Of(const ModuleResources& module) {
    // The module is captured by value, so the reader does not refer to the caller's object after
    // Of has returned.
    return TableSource{module.Names(), [module](std::wstring_view name) { return module.Data(name); }};
}

std::wstring Tx::Get(std::wstring_view key) {
    const StringTable& table = Table();
    return table.Get(key, Current()->Language);
}

std::wstring Tx::FormatList(std::wstring_view key, std::span<const FormatArg> args) {
    const StringTable& table = Table();
    // One snapshot serves both the lookup and the formatting; two calls of Current could straddle
    // a switch and fill a Turkish text in the English culture.
    const std::shared_ptr<const UiState> state = Current();
    const std::wstring* text = table.Find(key, state->Language);
    if (!text) return L"?" + std::wstring(key);
    return CompositeFormat::Format(*text, args, state->Culture);
}

void Tx::Use(std::wstring_view language, const std::optional<Culture>& regional) {
    CaptureRegional();
    const std::wstring chosen = UiLanguages::IsSupported(language) ? std::wstring(language) : L"en";
    State().store(std::make_shared<const UiState>(UiState{chosen, LanguageChoice::CultureFor(chosen, regional)}));
}

void Tx::Use(bool english) { Use(english ? L"en" : L"tr", std::nullopt); }

bool Tx::English() { return Current()->Language == L"en"; }

std::wstring Tx::Language() { return Current()->Language; }

std::shared_ptr<const Culture> Tx::CurrentCulture() {
    std::shared_ptr<const UiState> state = Current();
    // The pointer addresses the Culture member but shares ownership of the whole UiState, so the
    // caller's culture stays valid after a later Use.
    return std::shared_ptr<const Culture>(state, &state->Culture);
}

const std::optional<Culture>& Tx::CaptureRegional() {
    static const std::optional<Culture> regional = Culture::UserRegional();
    return regional;
}

const StringTable& Tx::Table() {
    static Lazy<StringTable> table;
    // Comes before the load, so the regional formats are captured even when loading throws.
    CaptureRegional();
    return table.Get([] { return Load(); });
}

StringTable Tx::Load() { return Load(TableSource::Of(ModuleResources::OfThisCode())); }

StringTable Tx::Load(const TableSource& source) {
    std::map<std::wstring, std::wstring> texts;
    for (std::wstring_view language : UiLanguages::Supported) texts.emplace(language, ReadAll(source, language));
    return StringTable(texts);
}

std::wstring Tx::ReadAll(const TableSource& source, std::wstring_view language) {
    // The closing dot keeps out longer codes that begin with the same letters. In the main table's
    // name, "strings.en.tsv", this one dot belongs to both the prefix and the ".tsv" ending.
    const std::wstring prefix = std::wstring(ResourcePrefix) + std::wstring(language) + L".";
    // Sorted by the upper-case form, the one the platform gives back, so the
    // order never depends on how a resource script spelled a name.
    std::vector<std::pair<std::wstring, std::wstring>> names;
    for (const std::wstring& name : source.Names)
        if (Strings::StartsWithIgnoreCase(name, prefix) && Strings::EndsWithIgnoreCase(name, L".tsv"))
            names.emplace_back(Strings::ToUpperInvariant(name), name);
    std::sort(names.begin(), names.end());
    std::wstring text;
    for (const auto& [sortKey, name] : names) {
        text += Read(source, name);
        // Without this break, a resource that lacks a final line end would run its last line into
        // the next resource's first. The empty line it may add is skipped by StringTable::Parse.
        text += L"\r\n";
    }
    return text;
}

std::wstring Tx::Read(const TableSource& source, std::wstring_view name) {
    // An empty reader counts as a missing resource; calling it would throw std::bad_function_call
    // instead.
    std::optional<std::string_view> bytes = source.Read ? source.Read(name) : std::nullopt;
    if (!bytes) throw InvalidOperationError(L"Missing embedded resource " + std::wstring(name));
    return DecodeWithByteOrderMark(*bytes);
}

}  // namespace Veltrane::Core::Text
