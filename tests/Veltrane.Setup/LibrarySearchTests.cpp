// The setup runs from the user's downloads folder, where any other download
// can stand beside it: it must take every system library from System32 and
// never a library of the same name from its own folder.
//
// Windows takes its known DLLs from System32 whatever stands beside a
// program, so the setup's load-time imports must all be known DLLs (or API
// sets); every other library is bound later, after the setup has limited
// the library search to System32. Wine prefers its own built-in libraries,
// which hides a library beside the program; an override that asks for
// native ones first makes it search the way Windows does. Wine does not
// keep known DLLs to System32, so those names are not placed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Utf.h"
#include "core/Install/InstallNames.h"
#include "support/SandboxInstall.h"
#include "support/SetupRuns.h"
#include "support/TestSupport.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Install;
using namespace Veltrane::Tests;

namespace {

// The known DLLs of Windows 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs).
const std::set<std::string> KnownLibraries = {
    "advapi32.dll", "clbcatq.dll", "combase.dll",  "comdlg32.dll", "coml2.dll",    "difxapi.dll",  "gdi32.dll",
    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",   "kernel32.dll", "msctf.dll",    "msvcrt.dll",   "normaliz.dll",
    "nsi.dll",      "ole32.dll",    "oleaut32.dll", "psapi.dll",   "rpcrt4.dll",   "sechost.dll",  "setupapi.dll",
    "shcore.dll",   "shell32.dll",  "shlwapi.dll", "user32.dll",   "wldap32.dll",  "ws2_32.dll",
};

bool TakenFromSystem32Only(const std::string& library) {
    return KnownLibraries.contains(library) || library.starts_with("api-ms-win-") || library.starts_with("ext-ms-win-");
}

// The libraries the setup binds on first use (the GNU linker leaves them out
// of the image's table of delayed imports) and those it loads by name.
const std::vector<std::string> BoundLater = {
    "bcrypt.dll", "crypt32.dll", "ncrypt.dll", "winhttp.dll", "wintrust.dll", "comctl32.dll", "mssign32.dll",
    "powrprof.dll",
};

// The names of the libraries an image imports when it is loaded, in lower case.
std::vector<std::string> LoadTimeImportsOf(const std::wstring& program) {
    const std::string image = ReadFileBytes(program);
    const auto at = [&](std::size_t offset, std::size_t size) {
        if (offset > image.size() || size > image.size() - offset) throw std::runtime_error("image cut short");
        return image.data() + offset;
    };
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, at(0, sizeof dos), sizeof dos);
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, at(static_cast<std::size_t>(dos.e_lfanew), sizeof nt), sizeof nt);
    if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) throw std::runtime_error("not a 64-bit image");
    const std::size_t sections = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                 nt.FileHeader.SizeOfOptionalHeader;
    const auto offsetOf = [&](DWORD rva) -> std::size_t {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section;
            std::memcpy(&section, at(sections + i * sizeof section, sizeof section), sizeof section);
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        throw std::runtime_error("address outside every section");
    };
    const auto nameAt = [&](DWORD rva) {
        const std::size_t offset = offsetOf(rva);
        const char* start = at(offset, 1);
        std::string name(start, ::strnlen(start, image.size() - offset));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return name;
    };

    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (std::size_t i = 0; imports.VirtualAddress != 0; ++i) {
        IMAGE_IMPORT_DESCRIPTOR entry;
        std::memcpy(&entry, at(offsetOf(imports.VirtualAddress) + i * sizeof entry, sizeof entry), sizeof entry);
        if (entry.Name == 0) break;
        names.push_back(nameAt(entry.Name));
    }
    return names;
}

template <class Names>
std::string Listed(const Names& names) {
    std::string text;
    for (const auto& name : names) text += name + " ";
    return text;
}

}  // namespace

TEST(LibrarySearchTests, EverySetupBuildImportsAtLoadOnlyLibrariesWindowsTakesFromSystem32) {
    for (const wchar_t* build : {L"KestrinSetup.exe", L"KestrinSetupRooms.exe", L"KestrinSetupFastSearch.exe",
                                 L"KestrinSetupDamaged.exe"}) {
        const std::vector<std::string> imports = LoadTimeImportsOf(BinFile(build));
        ASSERT_FALSE(imports.empty()) << WideToUtf8(build);
        for (const auto& library : imports)
            EXPECT_TRUE(TakenFromSystem32Only(library))
                << WideToUtf8(build) << " imports " << library << " when it is loaded: " << Listed(imports);
    }
}

TEST(LibrarySearchTests, LibrariesOfTheSetupsOwnNamesBesideItAreNeverLoaded) {
    // The setup in a downloads folder, with a library beside it under the name of every library it uses
    // that Windows would look for there.
    TestFolder downloads(L"downloads");
    const std::wstring setup = downloads / L"KestrinSetup.exe";
    ASSERT_TRUE(::CopyFileW(BinFile(L"KestrinSetup.exe").c_str(), setup.c_str(), TRUE));
    std::set<std::string> planted(BoundLater.begin(), BoundLater.end());
    for (const auto& library : LoadTimeImportsOf(setup))
        if (!TakenFromSystem32Only(library)) planted.insert(library);
    std::string overrides;
    for (const auto& library : planted) {
        ASSERT_TRUE(::CopyFileW(BinFile(L"PlantedLibrary.dll").c_str(), (downloads / Utf8ToWide(library)).c_str(), TRUE))
            << library;
        overrides += (overrides.empty() ? "" : ",") + library.substr(0, library.size() - 4);
    }
    // Wine then looks for these as Windows does: the program's folder first.
    const SetupRunOptions run{.Exe = setup, .Environment = {{L"WINEDLLOVERRIDES", Utf8ToWide(overrides + "=n,b")}}};
    const auto loaded = [&] {
        std::string names;
        for (const auto& name : FolderEntries(downloads.Path()))
            if (name.ends_with(L".loaded")) names += WideToUtf8(name) + " ";
        return names;
    };

    SandboxInstall place(L"planted");
    const ProcessResult dry = RunSetup({L"--dry-run", L"--sandbox", place.Root()}, run);
    EXPECT_EQ(dry.ExitCode, 0u) << dry.StdOut << dry.StdErr;
    EXPECT_NE(dry.StdOut.find("Create folder: "), std::string::npos) << dry.StdOut;
    EXPECT_EQ(loaded(), "") << "planted: " << Listed(planted);

    const ProcessResult quiet = RunSetup({L"--quiet", L"--sandbox", place.Root()}, run);
    EXPECT_EQ(quiet.ExitCode, 0u) << quiet.StdOut << quiet.StdErr;
    for (const auto name : InstallNames::PayloadFiles)
        EXPECT_TRUE(Files::FileExists(Paths::Combine(place.Current.InstallDir, name))) << WideToUtf8(name);
    EXPECT_EQ(loaded(), "") << "planted: " << Listed(planted);
}
