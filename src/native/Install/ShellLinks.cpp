#include "native/Install/ShellLinks.h"

#include <atomic>
#include <memory>

#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Win32Error.h"
#include "core/Text/Tx.h"

namespace Veltrane::Native::Install {
namespace {

// The target path is asked with this many characters, more than MAX_PATH.
constexpr int TargetBufferChars = 4096;

// Asks the link object for its file interface; both pointers refer to the same object, so
// properties set through the link are what Save writes.
Core::ComPtr<IPersistFile> PersistFileOf(IShellLinkW* link, std::wstring_view path) {
    Core::ComPtr<IPersistFile> file;
    Core::ThrowIfFailed(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())),
                        L"shortcut " + std::wstring(path) + L": IPersistFile");
    return file;
}

}  // namespace

void ShellLinks::Create(std::wstring_view linkPath, std::wstring_view target, std::wstring_view workingDir,
                        std::wstring_view description, std::wstring_view iconPath,
                        const std::optional<std::wstring>& arguments) {
    const std::wstring path = Core::Paths::Normalize(linkPath);
    const std::wstring folder = Core::Paths::Parent(path);
    if (!folder.empty()) Core::Files::CreateDirectories(folder);
    // Saving over a link would write the shortcut into the file it leads to.
    if (Core::Files::LeadsElsewhere(path)) Core::Files::RefuseAsLink(path);

    // Set once the caller has stopped waiting, so that late work saves nothing.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    try {
        OnSta([abandoned, path, target = std::wstring(target), workingDir = std::wstring(workingDir),
               description = std::wstring(description), iconPath = std::wstring(iconPath), arguments] {
            const std::wstring context = L"shortcut " + path;
            Core::ComPtr<IShellLinkW> link = NewLink();
            Core::ThrowIfFailed(link.get()->SetPath(target.c_str()), context + L": target");
            Core::ThrowIfFailed(link.get()->SetWorkingDirectory(workingDir.c_str()), context + L": working folder");
            Core::ThrowIfFailed(link.get()->SetDescription(description.c_str()), context + L": description");
            Core::ThrowIfFailed(link.get()->SetIconLocation(iconPath.c_str(), 0), context + L": icon");
            if (arguments && !arguments->empty())
                Core::ThrowIfFailed(link.get()->SetArguments(arguments->c_str()), context + L": arguments");
            Core::ComPtr<IPersistFile> file = PersistFileOf(link.get(), path);
            if (abandoned->load()) return;
            Core::ThrowIfFailed(file.get()->Save(path.c_str(), TRUE), context + L": save");
        });
    } catch (const Core::TimeoutError&) {
        abandoned->store(true);
        throw;
    }
}

std::optional<std::wstring> ShellLinks::TargetOf(std::wstring_view linkPath) {
    const std::wstring path = Core::Paths::Normalize(linkPath);
    if (!Core::Files::FileExists(path)) return std::nullopt;
    // No abandon flag is needed here: the work only reads, so a late result can simply be dropped.
    return OnSta([path]() -> std::optional<std::wstring> {
        Core::ComPtr<IShellLinkW> link = NewLink();
        Core::ComPtr<IPersistFile> file;
        if (FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))))
            return std::nullopt;
        if (FAILED(file.get()->Load(path.c_str(), STGM_READ))) return std::nullopt;
        std::wstring target(TargetBufferChars, L'\0');
        // GetPath may succeed with S_FALSE and an empty string when the link has no path, which
        // FAILED does not catch; the empty check below turns that into none.
        if (FAILED(link.get()->GetPath(target.data(), TargetBufferChars, nullptr, 0))) return std::nullopt;
        // The buffer keeps its full 4096 characters after the call, so it is cut at the first
        // null: "C:\App\a.exe" leaves 12.
        target.resize(target.find(L'\0') == std::wstring::npos ? target.size() : target.find(L'\0'));
        if (target.empty()) return std::nullopt;
        return target;
    });
}

// COM must already be initialized on the calling thread, which is why Create and TargetOf call
// this inside OnSta.
Core::ComPtr<IShellLinkW> ShellLinks::NewLink() {
    Core::ComPtr<IShellLinkW> link;
    Core::ThrowIfFailed(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(link.put())),
                        L"create the shell link object");
    return link;
}

std::wstring ShellLinks::TimeoutText() { return Core::Text::Tx::Get(L"setup.install.shortcutTimeout"); }

}  // namespace Veltrane::Native::Install
