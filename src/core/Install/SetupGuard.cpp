/*
 * Decides from the command line and the program's own location whether a quiet or upgrade run is
 * refused. QuietRefusal goes through the exemptions first and only then has the folders above the
 * program searched for signs of a build tree. A program path that cannot be resolved counts
 * against the run in both path tests: it is no app upgrade, and it is a development build.
 */
#include "core/Install/SetupGuard.h"

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"

namespace Veltrane::Core::Install {
namespace {

// The full path; none where resolving it fails as a bad argument, an unsupported form or a too long path.
std::optional<std::wstring> TryFullPath(std::wstring_view path) {
    try {
        return Paths::FullPath(path);
    } catch (const ArgumentError&) {
    } catch (const NotSupportedError&) {
    } catch (const PathTooLongError&) {
    }
    return std::nullopt;
}

}  // namespace

std::wstring SetupGuard::RefusalText() {
    return L"This development build would do a real install; for a silent setup pass --real-install " +
           std::wstring(ConfirmationToken) + L" or use --sandbox <root> / --dry-run.";
}

std::optional<std::wstring> SetupGuard::QuietRefusal(const SetupArgs& args, std::wstring_view programPath,
                                                     const ExistsTest& exists,
                                                     const std::optional<std::wstring>& tempDir) {
    // An upgrade run is held to the rule even without --quiet; a run with neither flag is not
    // refused here.
    if (!args.Quiet && !args.Upgrade) return std::nullopt;
    if (args.DryRun || args.SandboxRoot) return std::nullopt;
    if (args.RealInstallToken && *args.RealInstallToken == ConfirmationToken) return std::nullopt;
    const std::wstring temp = tempDir ? *tempDir : Files::TempDirectory();
    // Asked before the folder search, so the product's own update passes even when the temporary
    // folder lies below one named "bin".
    if (IsAppUpgrade(args, programPath, temp)) return std::nullopt;
    if (IsDevelopmentBuild(programPath, exists ? exists : ExistsTest(DefaultExists))) return RefusalText();
    return std::nullopt;
}

bool SetupGuard::IsAppUpgrade(const SetupArgs& args, std::wstring_view programPath, std::wstring_view tempDir) {
    if (!args.Upgrade || !args.FromApp || Strings::IsBlank(programPath)) return false;
    const auto program = TryFullPath(programPath);
    if (!program) return false;
    // A program path without a folder compares as the empty text.
    const std::wstring folder = Paths::Parent(*program);
    const auto update = TryFullPath(Paths::Combine(tempDir, L"Kestrin-update"));
    if (!update) return false;
    // Only the program's direct folder counts: Kestrin-update\setup.exe matches,
    // Kestrin-update\x\setup.exe does not.
    return Strings::EqualsIgnoreCase(Paths::TrimTrailingSeparators(folder), Paths::TrimTrailingSeparators(*update));
}

bool SetupGuard::IsDevelopmentBuild(std::wstring_view programPath, const ExistsTest& exists) {
    if (Strings::IsBlank(programPath)) return true;
    const auto program = TryFullPath(programPath);
    if (!program) return true;
    // Walks from the program's folder up to the root; the program's own file name is not tested.
    // For C:\src\bin\x\setup.exe the folder x gives no name match, then "bin" answers true.
    for (std::wstring folder = Paths::Parent(*program); !folder.empty();) {
        const std::wstring_view name = Paths::FileName(Paths::TrimTrailingSeparators(folder));
        for (const wchar_t* build : {L"artifacts", L"bin", L"obj"})
            if (Strings::EqualsIgnoreCase(name, build)) return true;
        if (exists(Paths::Combine(folder, L"veltrane.slnx"))) return true;
        if (exists(Paths::Combine(folder, L".git"))) return true;
        std::wstring parent = Paths::Parent(folder);
        // A parent that is not shorter means the walk has reached the top; without this stop the
        // loop could run forever there.
        if (parent.size() >= folder.size()) break;
        folder = std::move(parent);
    }
    return false;
}

bool SetupGuard::DefaultExists(const std::wstring& path) {
    return Files::FileExists(path) || Files::DirectoryExists(path);
}

}  // namespace Veltrane::Core::Install
