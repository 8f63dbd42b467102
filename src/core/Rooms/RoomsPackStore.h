// The store of one pinned voice rooms pack in the user's data folder:
// "rooms\<archive digest in lower case>" holds the two program files and,
// written last as the mark of a complete pack, "manifest.txt".
//
// The store tells whether the pinned pack is in place, brings it in from a
// local archive (Import) or from the network (EnsureAsync: resumable, with
// retries, a mirror and a stall limit), verifies the archive against the
// pins, unpacks it strictly, cleans up after every failure (only a
// resumable ".pack.zip.part" survives one) and removes the folders of other
// packs. A link at "rooms" or at the pack folder is never written, cleared
// or emptied through; a folder or a link where one of the pack's files or
// part files goes is removed (a link itself, never what it leads to) before
// anything is written there. A file that cannot be read while it is verified
// is a disk failure, never a corrupt archive. Every outcome is a PackResult;
// nothing is shown.
//
// A store is used by one caller at a time. Import runs on the caller's
// thread; EnsureAsync runs on the thread pool and calls the progress and
// byte callbacks there, so a receiver that another thread reads keeps the
// value in an atomic (ProgressCounter).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Rooms/IPackTransport.h"
#include "core/Rooms/PackResult.h"
#include "core/Rooms/RoomsPackPins.h"
#include "core/Threading/Cancellation.h"
#include "core/Threading/Task.h"

namespace Veltrane::Core::Rooms {

class RoomsPackStore {
public:
    using ProgressFunction = std::function<void(PackStage stage, int percent)>;
    using BackoffFunction = std::function<std::chrono::milliseconds(int tryNumber)>;
    using BytesFunction = std::function<void(std::int64_t bytesSoFar)>;
    // Given the path of ".pack.zip.part": a task of a failure (or none) and the archive to verify.
    using FetchStep = std::function<Threading::Task<std::pair<std::optional<PackResult>, std::wstring>>(
        const std::wstring& partPath)>;

    static constexpr std::wstring_view RoomsFolderName = L"rooms";
    static constexpr std::wstring_view PartFileName = L".pack.zip.part";
    static constexpr int TriesPerAddress = 4;
    static constexpr std::size_t BlockSize = 65536;
    static constexpr std::uint64_t ManifestLimit = 4096;
    static constexpr std::chrono::milliseconds DefaultStallTimeout{20000};

    // Only stores the arguments and computes the folder; touches no file.
    // An empty back-off means DefaultBackoff, no stall timeout the default one.
    RoomsPackStore(std::wstring dataDir, RoomsPackPins pins, std::shared_ptr<IPackTransport> transport,
                   ProgressFunction progress, BackoffFunction backoff, std::int32_t expectedProtocol,
                   BytesFunction bytesReceived, std::optional<std::chrono::milliseconds> stallTimeout);

    // The pinned protocol is the one this program speaks and IsReady holds.
    bool IsInstalled() const;
    // The folder holds the complete pinned pack; input/output and access errors give false.
    bool IsReady() const;
    // The whole sequence over a local archive, on this thread. The archive is only read.
    PackResult Import(const std::wstring& zipPath);
    // The whole sequence with the download, on the thread pool.
    Threading::Task<PackResult> EnsureAsync(Threading::CancellationToken token);
    // Deletes the folders of other packs beside this one (64 hexadecimal
    // digits, not the pinned digest); the folders that could not be removed.
    std::vector<std::wstring> RemoveOtherPacks() const;

    const std::wstring& Folder() const noexcept { return folder_; }
    // "<data folder>\rooms\<archive digest in lower case>": where the pins' pack lives.
    static std::wstring FolderOf(const std::wstring& dataDir, const RoomsPackPins& pins);
    std::wstring ExePath() const;
    std::wstring DllPath() const;
    std::wstring ManifestPath() const;
    std::wstring ZipPartPath() const;
    const RoomsPackPins& Pins() const noexcept { return pins_; }

    // The common sequence behind Import and EnsureAsync. It runs on the
    // calling thread, which waits there for the fetch step, so the task it
    // gives has ended. Input/output and access errors become a result; other
    // errors fault the task.
    Threading::Task<PackResult> RunAsync(const FetchStep& fetch);

    // The download into the part file, on the thread pool: each address in
    // turn (DownloadAsync), the tries of one address with their pauses
    // (DownloadFromAsync), one request (TryOnceAsync: the failure or none,
    // and whether the address may be tried again). None when the archive is
    // complete on disk. Each works on a copy of the store.
    Threading::Task<std::optional<PackResult>> DownloadAsync(std::wstring partPath, Threading::CancellationToken token);
    Threading::Task<std::optional<PackResult>> DownloadFromAsync(std::wstring address, std::wstring partPath,
                                                                 Threading::CancellationToken token);
    Threading::Task<std::pair<std::optional<PackResult>, bool>> TryOnceAsync(std::wstring address,
                                                                            std::wstring partPath,
                                                                            Threading::CancellationToken token);

    // 2^(n-1) seconds with n-1 held to 0..4: 1, 2, 4, 8, then 16 s.
    static std::chrono::milliseconds DefaultBackoff(int tryNumber);
    // The part file's share of the pinned size, 0 to 100; 0 when it is missing or unreadable.
    int PercentOf(const std::wstring& partPath) const;
    // bytes * 100 / total in 64-bit integers without overflow, held to 0..100; a total below 1 counts as 1.
    static int PercentOf(std::int64_t bytes, std::int64_t total);
    // "no data for <seconds> s", the seconds with at most one decimal.
    static std::wstring NoDataDetail(std::chrono::milliseconds stall);

private:
    PackResult Run(const FetchStep& fetch);
    std::optional<PackResult> Download(const std::wstring& partPath, const Threading::CancellationToken& token);
    std::optional<PackResult> DownloadFrom(const std::wstring& address, const std::wstring& partPath,
                                           const Threading::CancellationToken& token);
    std::pair<std::optional<PackResult>, bool> TryOnce(const std::wstring& address, const std::wstring& partPath,
                                                       const Threading::CancellationToken& token);
    std::pair<std::optional<PackResult>, bool> WriteBody(PackBody& body, const std::wstring& partPath,
                                                         std::int64_t start, Threading::CancellationTokenSource& stall,
                                                         const Threading::CancellationToken& caller);

    // The file has the size and digest; false also when it cannot be read.
    bool Matches(const std::wstring& path, const std::wstring& digest, std::int64_t size) const;
    // The same, but a file that cannot be read raises its input/output or access error.
    bool Verify(const std::wstring& path, const std::wstring& digest, std::int64_t size) const;
    PackResult Ready() const;
    void RemoveFiles() const;
    std::optional<PackResult> Unpack(const std::wstring& archivePath);
    PackResult Corrupt(std::wstring detail);
    PackResult Fail(PackOutcome outcome, RoomsError error, std::wstring detail);
    PackResult Outdated(std::int32_t protocol);
    PackResult DiskFailure(const std::exception& error);
    // Raises an IoError when "rooms" or the pack folder is a reparse point.
    void RefuseLinks() const;
    void Report(PackStage stage, int percent) const;
    static void TryDelete(const std::wstring& path) noexcept;
    static void TryDeleteEmptyDir(const std::wstring& path) noexcept;

    std::wstring dataDir_;
    RoomsPackPins pins_;
    std::shared_ptr<IPackTransport> transport_;
    ProgressFunction progress_;
    BackoffFunction backoff_;
    std::int32_t expectedProtocol_;
    BytesFunction bytesReceived_;
    std::chrono::milliseconds stallTimeout_;
    std::wstring folder_;
};

}  // namespace Veltrane::Core::Rooms
