/*
 * Reads the setup's arguments once from left to right into a record, then checks the combinations
 * that need the whole line. Options with a value take the next argument; the sandbox folder and
 * the pack path are cleaned of blanks and quotes, and the folder is also resolved and checked. A
 * bad argument leaves as an ArgumentError, so a caller gets either a complete record or none.
 * ToString and Hash walk the finished record for logging and for hashed containers.
 */
#include "core/Install/SetupArgs.h"

#include <functional>

#include "core/Common/Errors.h"
#include "core/Common/HashCombine.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"

namespace Veltrane::Core::Install {
namespace {

// Trims white space, then double quotes when the text begins or ends with one.
std::wstring Clean(std::wstring_view text) {
    std::wstring_view t = Strings::Trim(text);
    // One quote at either end is enough, because a quoted folder typed with a trailing backslash
    // can arrive with only its closing quote. Blanks inside the quotes stay, since white space is
    // trimmed before the quotes are.
    if (!t.empty() && (t.front() == L'"' || t.back() == L'"')) t = Strings::TrimChar(t, L'"');
    return std::wstring(t);
}

// A bare "--" counts as an option too, while "-x" does not and can serve as a value.
bool LooksLikeOption(const std::wstring& arg) { return arg.size() >= 2 && arg[0] == L'-' && arg[1] == L'-'; }

}  // namespace

std::wstring SetupArgs::SandboxRootOf(std::wstring_view text) {
    const std::wstring cleaned = Clean(text);
    std::wstring full;
    try {
        // The ways in which resolving can fail leave as one error type that shows the text as
        // typed and carries the original error as its cause.
        full = Paths::FullPath(cleaned);
    } catch (const ArgumentError&) {
        throw ArgumentError(L"--sandbox: invalid folder: " + std::wstring(text), 0, std::current_exception());
    } catch (const NotSupportedError&) {
        throw ArgumentError(L"--sandbox: invalid folder: " + std::wstring(text), 0, std::current_exception());
    } catch (const PathTooLongError&) {
        throw ArgumentError(L"--sandbox: invalid folder: " + std::wstring(text), 0, std::current_exception());
    }
    // A character no folder name may hold (a control character such as a line
    // break among them) would fail only later, half-way through the run.
    const std::wstring_view below = std::wstring_view(full).substr(Paths::PathRoot(full).size());
    // The root is left out of this check because the colon of a drive would be refused. In C:\a:b
    // only "a:b" is looked at, and its colon raises the error.
    for (const wchar_t c : below)
        if (c < 0x20 || std::wstring_view(L"\"<>|?*:").find(c) != std::wstring_view::npos)
            throw ArgumentError(L"--sandbox: invalid folder: " + std::wstring(text));
    const std::wstring result(Paths::TrimTrailingSeparators(full));
    // Both sides lose their trailing separators before they are compared. A share root such as
    // \\server\share has a last part that is not blank, so the comparison has to catch it.
    const std::wstring root(Paths::TrimTrailingSeparators(Paths::PathRoot(full)));
    if (Strings::IsBlank(Paths::FileName(result)) || Strings::EqualsIgnoreCase(root, result))
        throw ArgumentError(L"--sandbox cannot be a drive root: " + std::wstring(text));
    return result;
}

SetupArgs SetupArgs::Parse(const std::vector<std::wstring>& args) {
    SetupArgs r;
    auto valueAfter = [&](std::size_t& i, const wchar_t* missing) -> const std::wstring& {
        // A following option is not swallowed as a value: "--sandbox --quiet" raises the error
        // instead of naming a folder "--quiet". On success i moves onto the value, so the loop
        // does not read it again as an option. The reference points into args.
        if (i + 1 >= args.size() || LooksLikeOption(args[i + 1])) throw ArgumentError(missing);
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // Only this copy is lowered; values and the unknown option's message use the text as
        // typed.
        const std::wstring option = Strings::ToLowerInvariant(arg);
        if (option == L"--sandbox") {
            constexpr const wchar_t* missing = L"--sandbox needs a folder: --sandbox <root>";
            const std::wstring& value = valueAfter(i, missing);
            if (Strings::IsBlank(value)) throw ArgumentError(missing);
            r.SandboxRoot = SandboxRootOf(value);
        } else if (option == L"--dry-run") {
            r.DryRun = true;
        } else if (option == L"--quiet") {
            r.Quiet = true;
        } else if (option == L"--identity") {
            // The later of --identity and --no-identity counts. When neither is given the field
            // stays empty, which a caller can tell from a no.
            r.Identity = true;
        } else if (option == L"--no-identity") {
            r.Identity = false;
        } else if (option == L"--fast-search" || option == L"--no-fast-search") {
            const bool wanted = option == L"--fast-search";
            // Repeating the same option is accepted. After --fast-search the field holds true, so
            // a later --no-fast-search finds true against false and raises the error.
            if (r.FastSearch && *r.FastSearch != wanted)
                throw ArgumentError(L"--fast-search ile --no-fast-search birlikte verilemez");
            r.FastSearch = wanted;
        } else if (option == L"--no-start") {
            r.NoStart = true;
        } else if (option == L"--real-install") {
            // Stored exactly as given, without trimming or removing quotes, because SetupGuard
            // compares the token exactly.
            r.RealInstallToken = valueAfter(i, L"--real-install needs a token: --real-install <token>");
        } else if (option == L"--upgrade") {
            r.Upgrade = true;
        } else if (option == L"--from-app") {
            r.FromApp = true;
        } else if (option == L"--no-rooms") {
            r.NoRooms = true;
        } else if (option == L"--rooms-pack") {
            const std::wstring cleaned =
                Clean(valueAfter(i, L"--rooms-pack needs the zip: --rooms-pack <zozuve-pack.zip>"));
            // A relative path would change its meaning with the current folder. Whether the
            // archive exists is not tested here.
            if (!Paths::IsFullyQualified(cleaned)) throw ArgumentError(L"--rooms-pack needs a full path: " + cleaned);
            r.RoomsPack = cleaned;
        } else {
            throw ArgumentError(L"Bilinmeyen bayrak: " + arg);
        }
    }
    // These rules wait until the loop has ended so that the order of the options does not matter:
    // "--from-app --upgrade" is valid.
    if (r.FromApp && !r.Upgrade) throw ArgumentError(L"--from-app is only valid with --upgrade");
    if (r.NoRooms && r.RoomsPack) throw ArgumentError(L"--no-rooms ile --rooms-pack birlikte verilemez");
    return r;
}

std::wstring SetupArgs::ToString() const {
    auto text = [](const std::optional<std::wstring>& v) { return v ? *v : std::wstring(); };
    auto flag = [](bool v) { return std::wstring(v ? L"True" : L"False"); };
    // A choice that was not given prints as nothing, which keeps it apart from False.
    auto maybe = [&](const std::optional<bool>& v) { return v ? flag(*v) : std::wstring(); };
    return L"SetupArgs { SandboxRoot = " + text(SandboxRoot) + L", DryRun = " + flag(DryRun) + L", Quiet = " +
           flag(Quiet) + L", Identity = " + maybe(Identity) + L", NoStart = " + flag(NoStart) +
           L", FastSearch = " + maybe(FastSearch) + L", RealInstallToken = " + text(RealInstallToken) +
           L", Upgrade = " + flag(Upgrade) + L", FromApp = " + flag(FromApp) + L", NoRooms = " + flag(NoRooms) +
           L", RoomsPack = " + text(RoomsPack) + L" }";
}

std::size_t SetupArgs::Hash() const noexcept {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { HashCombine(h, v); };
    auto text = [&](const std::optional<std::wstring>& v) { mix(v ? std::hash<std::wstring>{}(*v) : 1); };
    // Yes, no and not given go in as 2, 3 and 4, so the three states feed different numbers into
    // the hash. Only fields that equality compares may be mixed in, or equal records could hash
    // differently.
    auto maybe = [&](const std::optional<bool>& v) { mix(v ? (*v ? 2 : 3) : 4); };
    text(SandboxRoot);
    mix(DryRun);
    mix(Quiet);
    maybe(Identity);
    mix(NoStart);
    maybe(FastSearch);
    text(RealInstallToken);
    mix(Upgrade);
    mix(FromApp);
    mix(NoRooms);
    text(RoomsPack);
    return h;
}

}  // namespace Veltrane::Core::Install
