// Loads and saves the product's settings record in one settings file
// ("settings.json" in the data folder), for the setup's reads and writes.
//
// Readers want a record whatever state the file is in: Load gives the
// default record for a missing, locked, unreadable or malformed file.
// Writers change one member and must never destroy a file they could not
// read, so they follow this order:
//
//     SettingsLoad loaded = store.LoadForUpdate();
//     if (loaded.Unreadable) { log that the member was not written; stop; }
//     store.Save(loaded.Settings.WithLanguage(L"tr"));
//
// Save replaces the file atomically through "<name>.<32 hex>.tmp" in the same
// folder (a reader sees the whole old file or the whole new one) and raises
// the failure of any step. Members of the file that the record does not know
// are not written back.
//
// No cache, handle or lock: every call works on the file afresh. Two saves
// that overlap both complete and the later rename wins; a load-change-save
// sequence is not atomic across processes. The store logs nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/Settings/ShellSettings.h"

namespace Veltrane::Core::Settings {

struct SettingsLoad {
    // The record read, or the default record.
    ShellSettings Settings;
    // A file exists at the path but could not be read or parsed.
    bool Unreadable = false;

    bool operator==(const SettingsLoad&) const = default;
};

class SettingsStore {
public:
    static constexpr const wchar_t* FileName = L"settings.json";
    // A settings file holds a few kilobytes; a larger one than this is damage,
    // and is unreadable rather than read whole into memory.
    static constexpr std::uint64_t MaxFileBytes = 64ull << 20;

    explicit SettingsStore(std::wstring path) : path_(std::move(path)) {}

    const std::wstring& Path() const noexcept { return path_; }

    // Never fails for a missing, locked, unreadable or malformed file; other
    // failures (running out of memory) reach the caller.
    ShellSettings Load() const;
    // As Load; a missing file or folder is readable (there is nothing to
    // protect), any other failure to read or parse sets Unreadable.
    SettingsLoad LoadForUpdate() const;
    // Creates the folder with its parents when missing, then replaces the
    // file. Raises IoError or AccessDeniedError when the folder, the
    // temporary file or the move fails (a move that keeps failing is raised
    // as IoError, an access denial carried inside it); the old file is then
    // unchanged and no temporary file is left unless its deletion failed.
    void Save(const ShellSettings& settings) const;

private:
    std::wstring path_;
};

}  // namespace Veltrane::Core::Settings
