// Benchmark of the change journal over a real file: Record into journals of
// 100, 1,000 and 10,000 entries (an append, so its cost must not grow with
// the journal), one rewrite of each (linear in the file), and a restore of
// 1,000 entries (one rewrite per undone entry). Run by hand, never by CTest:
//   build/wine-run build/bin/JournalBenchmark.exe [folder]
// The folder (default: a new one under the temporary folder) is emptied of
// the benchmark's files at the end.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/Common/Console.h"
#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "core/Journal/ChangeJournal.h"
#include "core/Journal/FileJournalStore.h"

using namespace Veltrane::Core;
using namespace Veltrane::Core::Journal;
using Clock = std::chrono::steady_clock;

namespace {

// A mix of kinds, of the sizes the product writes.
JournalEntry Sample(int n) {
    const DateTimeOffset at = DateTimeOffset::Now();
    // The remainder deals the four kinds out evenly, so a journal of 100 gets 25 of each and n = 6
    // gives a tweak. The Id is asked for anew in each call, so a later Sample(0) is another entry
    // than the Sample(0) already in the file.
    switch (n % 4) {
        case 0:
            return InstallFolderCreated{
                .Path = L"C:\\Users\\\u015Fule\\AppData\\Local\\Programs\\Kestrin\\" + std::to_wstring(n),
                .Id = Guid::New(),
                .At = at};
        case 1:
            return AutostartRegistered{
                .RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                .ValueName = L"Kestrin",
                .PreviousCommand = L"\"C:\\Old\\Kestrin.exe\" --autostart",
                .ApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
                .PreviousApprovedHex = L"020000000000000000000000",
                .Id = Guid::New(),
                .At = at};
        case 2:
            return TweakApplied{.TweakId = L"visual.animations",
                                .Title = L"Animations off",
                                .Group = Guid::New(),
                                .GroupName = L"G\u00f6r\u00fcn\u00fcm",
                                .Registry = MakeList<std::optional<RegistryPrior>>({RegistryPrior{
                                    Tweaks::RegHive::CurrentUser, L"Control Panel\\Desktop", L"UserPreferencesMask",
                                    Tweaks::RegType::Binary, L"9012038010000000", std::nullopt}}),
                                .Id = Guid::New(),
                                .At = at};
        default:
            return CleanupDone{.Item = L"RecycleBin", .Bytes = 123456789, .Files = n, .Id = Guid::New(), .At = at};
    }
}

// Converting to a floating-point duration keeps the fraction: 1,500 microseconds give 1.5, where
// an integer cast to milliseconds would give 1.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Print(const std::wstring& line) { Console::WriteLine(Console::Stream::Output, line); }

// Both arguments go through as doubles, so the format may use floating-point conversions only. A
// format with a single conversion leaves b unused, which the language allows. The text and its
// terminator have to fit into 200 wide characters.
std::wstring Format(const wchar_t* format, double a, double b = 0) {
    wchar_t buffer[200];
    std::swprintf(buffer, 200, format, a, b);
    return buffer;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        // Eight random hex digits in the default name keep separate runs from sharing journal
        // files.
        const std::wstring folder =
            argc > 1
                ? Paths::FullPath(argv[1])
                : Paths::Combine(Files::TempDirectory(), L"kestrin-journal-benchmark-" + RandomHex32().substr(0, 8));
        Files::CreateDirectories(folder);
        std::vector<std::wstring> files;
        NoUndo none;

        Print(L"entries  file KB  Record ms (mean of 50)  Load ms  rewrite ms");
        for (const int size : {100, 1000, 10000}) {
            const std::wstring path = Paths::Combine(folder, L"journal-" + std::to_wstring(size) + L".jsonl");
            files.push_back(path);
            auto store = std::make_shared<FileJournalStore>(path);
            std::vector<JournalEntry> entries;
            for (int i = 0; i < size; ++i) entries.push_back(Sample(i));
            // The journal is seeded by one rewrite before any clock starts, so building it is in
            // none of the figures. The ChangeJournal below works on the same store and therefore
            // on this file.
            store->Rewrite(entries, {});
            ChangeJournal journal(store);

            constexpr int Records = 50;
            const auto recordStart = Clock::now();
            // The mean includes making each sample, not just the append. The 50 records stay in
            // the file, so the load and the rewrite that follow work on 150 entries for the row
            // labelled 100.
            for (int i = 0; i < Records; ++i) journal.Record(Sample(i));
            const double record = Ms(Clock::now() - recordStart) / Records;

            const auto loadStart = Clock::now();
            const auto loaded = journal.Pending();
            const double load = Ms(Clock::now() - loadStart);

            // One rewrite that removes one entry: read, merge, write the temporary file, move.
            std::vector<JournalEntry> shorter(loaded.begin() + 1, loaded.end());
            // The clock starts after the shortened copy exists, so that copy is not counted, while
            // IdsOf in the call below is.
            const auto rewriteStart = Clock::now();
            // The first loaded entry is among the ids but not in the shortened list, and that
            // difference is what marks it as removed.
            const auto error = journal.TryRewrite(shorter, IdsOf(loaded));
            const double rewrite = Ms(Clock::now() - rewriteStart);
            if (error) Print(L"rewrite failed: " + *error);

            // Measured after the rewrite, so the size is that of the shortened file; a length that
            // can't be had counts as 0.
            const auto kb = static_cast<double>(Files::Length(path).value_or(0)) / 1024.0;
            wchar_t line[200];
            std::swprintf(line, 200, L"%7d  %7.0f  %22.2f  %7.1f  %10.1f", size, kb, record, load, rewrite);
            Print(line);
        }

        const std::wstring path = Paths::Combine(folder, L"journal-restore.jsonl");
        files.push_back(path);
        auto store = std::make_shared<FileJournalStore>(path);
        std::vector<JournalEntry> entries;
        for (int i = 0; i < 1000; ++i) entries.push_back(Sample(i));
        store->Rewrite(entries, {});
        ChangeJournal journal(store);
        const auto restoreStart = Clock::now();
        const auto report = journal.Restore(none);
        const double restore = Ms(Clock::now() - restoreStart);
        // With nothing undone the divisor becomes 1, which avoids dividing by zero and prints the
        // total as the mean. With 1,000 undone in 5,000 ms the line shows 5.00 ms.
        Print(Format(L"restore of 1000 entries: %.0f ms in all, %.2f ms per undone entry", restore,
                     restore / (report.Undone ? report.Undone : 1)));
        Print(L"report: " + report.ToString());

        for (const auto& file : files) Files::DeleteIfExists(file);
        // Only a folder this run named itself is removed; one given as argument stays.
        // RemoveDirectoryW takes empty folders only, so the files have to be deleted first.
        if (argc <= 1) ::RemoveDirectoryW(folder.c_str());
        return report.Ok() ? 0 : 1;
    } catch (const std::exception& error) {
        Console::WriteLine(Console::Stream::Error, MessageOf(error));
        return 1;
    }
}
