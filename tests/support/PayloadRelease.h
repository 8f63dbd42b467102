// Test payloads and install folders as values: one version of the product's
// seven programs as files, as a ZIP archive and as a verified payload, and
// a folder's entries with their bytes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Install/PayloadArchive.h"
#include "support/ZipWriter.h"

namespace Veltrane::Tests {

// A folder's entries: name -> bytes, "<dir>" for a folder.
using FolderBytes = std::map<std::wstring, std::string>;

// The folder's direct entries with the bytes of its files; empty when it does not exist.
FolderBytes Snapshot(const std::wstring& folder);
// Creates the folder and writes the files ("<dir>" makes a folder).
void Lay(const std::wstring& folder, const FolderBytes& files);
// The names, for failure messages.
std::string Names(const FolderBytes& folder);
// An entry named as a payload backup ("<name>.old-<n>") or a staging folder
// (".staging-<...>") is among them.
bool HasBackupOrStaging(const FolderBytes& folder);

struct Release {
    std::wstring Version;
    FolderBytes Files;  // the seven programs
    std::string Zip;    // the archive of them, deflated
    std::unique_ptr<Core::Install::PayloadArchive> Payload;

    // Changes the archive's entries before they are written (to damage one, say).
    using ArchiveChange = std::function<void(std::vector<ZipWriterEntry>&)>;

    // Each program's bytes name the version and the program; overrides
    // replace single programs (a real executable, say). A change of the
    // entries leaves Files as they were meant to be.
    static Release Make(std::wstring version, const FolderBytes& overrides = {}, const ArchiveChange& change = {});
    // Opens the payload again, its extraction writing and flushing through these calls.
    void UseFileCalls(Core::Install::PayloadArchive::FileCalls calls);
};

}  // namespace Veltrane::Tests
