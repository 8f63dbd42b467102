#include "core/Rooms/RoomsPackStore.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "core/Common/Errors.h"
#include "core/Common/FileEntries.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/Sha256.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"
#include "core/Common/ZipReader.h"

namespace Veltrane::Core::Rooms {
namespace {

using Threading::CancellationToken;
using Threading::CancellationTokenSource;
using Threading::Task;
using Threading::TaskCompletionSource;
using namespace std::chrono_literals;

// The name a program file has while it is written and not yet verified; the clean-up in Run
// removes leftovers under it.
std::wstring PartOf(const std::wstring& path) { return path + L".part"; }

// Waits for the task or for the token, whichever comes first. A task left
// running past the token is abandoned (its shared state keeps what it uses
// alive) and handed to the abandon function once it ends.
template <typename T>
T Await(const Task<T>& task, const CancellationToken& token,
        std::function<void(const Task<T>&)> abandoned = {}) {
    // Completed by whichever callback comes first; the second attempt does nothing. Both callbacks
    // hold their own copy, so a task that ends long after this function returned still has
    // something valid to complete.
    TaskCompletionSource<void> wake;
    {
        auto registration = token.Register([wake] { wake.TrySetResult(); });
        task.Then([wake](const Task<T>&) { wake.TrySetResult(); });
        wake.GetTask().Wait();
    }
    // A finished task wins even when the token has fired too, so callers to whom that matters test
    // the token again after this returns.
    if (!task.IsFinished()) {
        if (abandoned) task.Then([abandoned](const Task<T>& ended) { abandoned(ended); });
        throw OperationCanceledError(L"The operation was canceled.");
    }
    return task.Get();
}

// A wait that the token cuts short; false when it was cancelled.
bool Sleep(std::chrono::milliseconds delay, const CancellationToken& token) {
    if (token.IsCancellationRequested()) return false;
    TaskCompletionSource<void> wake;
    auto registration = token.Register([wake] { wake.TrySetResult(); });
    // Ends at the delay or at the cancellation; the answer is then read from the token, not from
    // what ended the wait.
    wake.GetTask().WaitFor(delay);
    return !token.IsCancellationRequested();
}

// The archive mapped read-only for the ZIP reader; nobody may write the
// file while it is mapped, so the view cannot shrink under the reader.
class MappedArchive {
public:
    explicit MappedArchive(const std::wstring& path) {
        file_ = UniqueFileHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) ThrowLastError(L"open " + path);
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file_.get(), &size)) ThrowLastError(L"size of " + path);
        // Windows refuses to map an empty file, so an empty archive stays unmapped and Bytes gives
        // a view of length 0.
        if (size.QuadPart == 0) return;
        // Where size_t has 32 bits, the cast further down would cut the size of a file of 4 GB or
        // more.
        if (static_cast<std::uint64_t>(size.QuadPart) > std::numeric_limits<std::size_t>::max())
            throw InvalidDataError(L"archive too large: " + path);
        mapping_ = UniqueHandle(::CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping_) ThrowLastError(L"map " + path);
        view_ = ::MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
        // A throw from a constructor skips the destructor, but there is no view to release yet and
        // the handle members are destroyed all the same.
        if (!view_) ThrowLastError(L"view " + path);
        size_ = static_cast<std::size_t>(size.QuadPart);
    }
    ~MappedArchive() {
        // The destructor's body runs before the members go, so the view is released first, then
        // the mapping, then the file.
        if (view_) ::UnmapViewOfFile(view_);
    }
    MappedArchive(const MappedArchive&) = delete;
    MappedArchive& operator=(const MappedArchive&) = delete;

    std::string_view Bytes() const noexcept { return {static_cast<const char*>(view_), size_}; }

private:
    UniqueFileHandle file_;
    UniqueHandle mapping_;
    const void* view_ = nullptr;
    std::size_t size_ = 0;
};

void MoveReplacing(const std::wstring& from, const std::wstring& to) {
    // Write-through makes the call wait until the move is done on the disk. The manifest written
    // later vouches for these files, so they should be there before it.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ThrowLastError(L"move " + from + L" to " + to);
}

// A link at "rooms" or at the pack folder would take every write and
// deletion below it into a folder that is not the product's.
void RefuseLink(const std::wstring& path) {
    const auto attributes = Files::OwnAttributes(path);
    if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw IoError(L"a link stands where the voice rooms folder should be; nothing goes through it: " + path,
                      ERROR_REPARSE_ATTRIBUTE_CONFLICT);
}

// A place of the pack's files (the archive's part file, the program files,
// their part files, the manifest) holds at most a plain file of its own: a
// folder or a link standing there would fail this run and every later one.
// It goes through the deletion that removes a link itself and never enters
// or writes through one; what cannot go (a link where the platform cannot
// remove a link itself, as under Wine) fails this run as a disk failure with
// nothing touched, and is tried again by the next. keepFile keeps a plain
// file (the part file a download continues).
void ClearPlace(const std::wstring& path, bool keepFile) {
    const auto attributes = Files::OwnAttributes(path);
    if (!attributes) return;
    const bool plainFile =
        !(*attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && !Files::LeadsElsewhere(path);
    if (plainFile && keepFile) return;
    Files::DeleteTree(path);
}

}  // namespace

RoomsPackStore::RoomsPackStore(std::wstring dataDir, RoomsPackPins pins, std::shared_ptr<IPackTransport> transport,
                               ProgressFunction progress, BackoffFunction backoff, std::int32_t expectedProtocol,
                               BytesFunction bytesReceived, std::optional<std::chrono::milliseconds> stallTimeout)
    : dataDir_(std::move(dataDir)),
      pins_(std::move(pins)),
      transport_(std::move(transport)),
      progress_(std::move(progress)),
      backoff_(std::move(backoff)),
      expectedProtocol_(expectedProtocol),
      bytesReceived_(std::move(bytesReceived)),
      stallTimeout_(stallTimeout.value_or(DefaultStallTimeout)) {
    // Built from the members because the parameters have been moved from by now.
    folder_ = FolderOf(dataDir_, pins_);
}

// The archive's digest names the folder, so archives with different digests do not mix. Lower case
// gives one spelling whatever case the caller's pins use.
std::wstring RoomsPackStore::FolderOf(const std::wstring& dataDir, const RoomsPackPins& pins) {
    return Paths::Combine(Paths::Combine(dataDir, RoomsFolderName), Strings::ToLowerInvariant(pins.ZipSha256));
}

std::wstring RoomsPackStore::ExePath() const { return Paths::Combine(folder_, RoomsPackNames::Exe); }
std::wstring RoomsPackStore::DllPath() const { return Paths::Combine(folder_, RoomsPackNames::Dll); }
std::wstring RoomsPackStore::ManifestPath() const { return Paths::Combine(folder_, RoomsPackNames::Manifest); }
std::wstring RoomsPackStore::ZipPartPath() const { return Paths::Combine(folder_, PartFileName); }

void RoomsPackStore::Report(PackStage stage, int percent) const {
    if (progress_) progress_(stage, percent);
}

// The protocol comes first because it costs nothing, while IsReady may hash both program files
// from end to end.
bool RoomsPackStore::IsInstalled() const { return pins_.Protocol == expectedProtocol_ && IsReady(); }

bool RoomsPackStore::IsReady() const {
    try {
        const std::wstring manifestPath = ManifestPath();
        if (!Files::FileExists(manifestPath)) return false;
        // No genuine pack's mark is larger than an archive's manifest may be; a
        // larger file is not read at all.
        if (Files::Length(manifestPath).value_or(0) > ManifestLimit) return false;
        const auto manifest = RoomsPackManifest::TryParse(DecodeWithByteOrderMark(Files::ReadAll(manifestPath)));
        // The manifest only tells what was once unpacked. The program files are therefore hashed
        // again on each call, which notices a file that was changed or lost since.
        if (!manifest || *manifest != pins_.ExpectedManifest()) return false;
        return Matches(ExePath(), pins_.Exe.Sha256, pins_.Exe.Bytes) &&
               Matches(DllPath(), pins_.Dll.Sha256, pins_.Dll.Bytes);
    } catch (const std::exception& e) {
        // A pack that cannot be read counts as not ready, which sends Run on to fetch it again.
        if (!IsIoOrAccess(e)) throw;
        return false;
    }
}

// Takes an unreadable file for a mismatch, which suits IsReady. Run and Unpack call Verify
// directly, because there an I/O error has to end as a disk failure and not as a corrupt pack.
bool RoomsPackStore::Matches(const std::wstring& path, const std::wstring& digest, std::int64_t size) const {
    try {
        return Verify(path, digest, size);
    } catch (const std::exception& e) {
        if (!IsIoOrAccess(e)) throw;
        return false;
    }
}

bool RoomsPackStore::Verify(const std::wstring& path, const std::wstring& digest, std::int64_t size) const {
    // Others may read the file meanwhile; nobody may write it.
    const UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(L"open " + path);
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(file.get(), &length)) ThrowLastError(L"size of " + path);
    // A wrong length settles the matter without reading the file.
    if (length.QuadPart != size) return false;
    Sha256 hasher;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) ThrowLastError(L"read " + path);
        if (read == 0) break;
        hasher.Update(std::string_view(buffer, read));
    }
    return Strings::EqualsIgnoreCase(Sha256::ToHex(hasher.Finish()), digest);
}

// Checks nothing itself: Run calls it only after IsReady has agreed or Unpack has finished.
PackResult RoomsPackStore::Ready() const {
    return PackResult{PackOutcome::Ready, RoomsError::None, L"", ExePath(), pins_.Exe};
}

void RoomsPackStore::RemoveFiles() const {
    // The completion mark goes first.
    for (const auto& path : {ManifestPath(), ExePath(), DllPath()}) ClearPlace(path, false);
}

void RoomsPackStore::TryDelete(const std::wstring& path) noexcept {
    try {
        ClearPlace(path, false);
    } catch (...) {
        // Missing, held open or refused: left for the next run.
    }
}

void RoomsPackStore::TryDeleteEmptyDir(const std::wstring& path) noexcept {
    try {
        // A part file kept for the next run is an entry too, so it keeps the folder.
        if (!Files::DirectoryExists(path) || !Files::List(path).empty()) return;
        Files::RemoveItself(path);
    } catch (...) {
    }
}

// Single tries build their failures here as well, so the progress callback can see Failed and then
// Retrying within one run.
PackResult RoomsPackStore::Fail(PackOutcome outcome, RoomsError error, std::wstring detail) {
    Report(PackStage::Failed, 0);
    return PackResult{outcome, error, std::move(detail), std::nullopt, std::nullopt};
}

// The part file goes too, since continuing it would build on bytes already found wrong. An archive
// given to Import from elsewhere is left alone, because only the store's own part path is deleted.
PackResult RoomsPackStore::Corrupt(std::wstring detail) {
    RemoveFiles();
    TryDelete(ZipPartPath());
    return Fail(PackOutcome::Corrupt, RoomsError::PackCorrupt, std::move(detail));
}

// The number is the protocol that was found: the pins' when Run calls this, the archive's
// manifest's when Unpack does.
PackResult RoomsPackStore::Outdated(std::int32_t protocol) {
    return Fail(PackOutcome::Outdated, RoomsError::PackOutdated,
                L"pack protocol " + std::to_wstring(protocol) + L", shell " + std::to_wstring(expectedProtocol_));
}

PackResult RoomsPackStore::Run(const FetchStep& fetch) {
    Report(PackStage::Starting, 0);
    if (pins_.Protocol != expectedProtocol_) return Outdated(pins_.Protocol);
    if (IsReady()) {
        Report(PackStage::Ready, 100);
        return Ready();
    }
    // Before the clean-up below could delete anything through a link.
    try {
        RefuseLinks();
    } catch (const std::exception& e) {
        if (!IsIoOrAccess(e)) throw;
        return DiskFailure(e);
    }

    bool keepPartial = false;
    // Whatever happens below, only a complete pack or a resumable part file stays.
    struct CleanUp {
        RoomsPackStore& store;
        bool& keepPartial;
        ~CleanUp() {
            if (!keepPartial) TryDelete(store.ZipPartPath());
            TryDelete(PartOf(store.ExePath()));
            TryDelete(PartOf(store.DllPath()));
            if (!Files::FileExists(store.ManifestPath())) {
                // Best effort here: a failure must not replace the run's own result.
                for (const auto& path : {store.ExePath(), store.DllPath()}) TryDelete(path);
                TryDeleteEmptyDir(store.folder_);
            }
        }
    } cleanUp{*this, keepPartial};

    try {
        Files::CreateDirectories(folder_);
        RemoveFiles();
        auto [failure, archive] = fetch(ZipPartPath()).Get();
        if (failure) {
            const PackOutcome o = failure->Outcome;
            keepPartial = o == PackOutcome::Unavailable || o == PackOutcome::Cancelled || o == PackOutcome::TimedOut;
            return *failure;
        }
        Report(PackStage::Verifying, 100);
        // An archive that cannot be read (held open by another program, say) is a disk failure, not a corrupt one.
        if (!Verify(archive, pins_.ZipSha256, pins_.ZipBytes)) return Corrupt(L"zip hash");
        if (auto unpacked = Unpack(archive)) return *unpacked;
        Report(PackStage::Ready, 100);
        return Ready();
    } catch (const std::exception& e) {
        if (!IsIoOrAccess(e)) throw;
        return DiskFailure(e);
    }
}

PackResult RoomsPackStore::DiskFailure(const std::exception& error) {
    return Fail(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"disk: " + TypeNameOf(error));
}

void RoomsPackStore::RefuseLinks() const {
    // The parent comes first: a link there would already redirect the look at the folder below it.
    for (const std::wstring& path : {Paths::Parent(folder_), folder_}) RefuseLink(path);
}

Task<PackResult> RoomsPackStore::RunAsync(const FetchStep& fetch) {
    try {
        return Threading::FromResult(Run(fetch));
    } catch (...) {
        return Threading::FromError<PackResult>(std::current_exception());
    }
}

PackResult RoomsPackStore::Import(const std::wstring& zipPath) {
    using Fetched = std::pair<std::optional<PackResult>, std::wstring>;
    return RunAsync([&](const std::wstring&) {
               if (Files::FileExists(zipPath)) return Threading::FromResult(Fetched{std::nullopt, zipPath});
               return Threading::FromResult(Fetched{
                   Fail(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"local zip missing"), zipPath});
           })
        .Get();
}

Task<PackResult> RoomsPackStore::EnsureAsync(CancellationToken token) {
    // The task works on a copy, so it may outlive the store that started it.
    return Threading::StartTask([self = *this, token]() mutable {
        return self
            .RunAsync([&](const std::wstring& part) {
                return self.DownloadAsync(part, token).Then([part](const Task<std::optional<PackResult>>& done) {
                    return std::pair<std::optional<PackResult>, std::wstring>{done.Get(), part};
                });
            })
            .Get();
    });
}

std::optional<PackResult> RoomsPackStore::Download(const std::wstring& partPath, const CancellationToken& token) {
    std::optional<PackResult> last;
    for (const auto& address : pins_.Urls()) {
        last = DownloadFromAsync(address, partPath, token).Get();
        const bool next = last &&
                          (last->Outcome == PackOutcome::Unavailable || last->Outcome == PackOutcome::TimedOut) &&
                          !token.IsCancellationRequested();
        // Corrupt and Cancelled never lead to the mirror.
        if (!next) return last;
    }
    return last;
}

std::optional<PackResult> RoomsPackStore::DownloadFrom(const std::wstring& address, const std::wstring& partPath,
                                                       const CancellationToken& token) {
    Report(PackStage::Downloading, PercentOf(partPath));
    for (int tryNumber = 1;; ++tryNumber) {
        auto [failure, retry] = TryOnceAsync(address, partPath, token).Get();
        if (!failure) return std::nullopt;
        if (token.IsCancellationRequested()) return PackResult::Cancelled();
        if (!retry || tryNumber >= TriesPerAddress) return failure;
        Report(PackStage::Retrying, PercentOf(partPath));
        if (!Sleep(backoff_ ? backoff_(tryNumber) : DefaultBackoff(tryNumber), token)) return PackResult::Cancelled();
        Report(PackStage::Downloading, PercentOf(partPath));
    }
}

std::pair<std::optional<PackResult>, bool> RoomsPackStore::TryOnce(const std::wstring& address,
                                                                   const std::wstring& partPath,
                                                                   const CancellationToken& caller) {
    ClearPlace(partPath, true);
    std::int64_t offset = static_cast<std::int64_t>(Files::Length(partPath).value_or(0));
    if (offset > pins_.ZipBytes) {
        Files::DeleteIfExists(partPath);
        offset = 0;
    }
    // Complete on disk: the store verifies it next.
    if (offset == pins_.ZipBytes) return {std::nullopt, false};

    CancellationTokenSource stall = CancellationTokenSource::CreateLinked({caller});
    stall.CancelAfter(stallTimeout_);
    const CancellationToken token = stall.Token();
    try {
        // A response that arrives after the try gave up is disposed when it comes.
        const std::shared_ptr<PackResponse> response =
            Await<std::shared_ptr<PackResponse>>(transport_->GetAsync(address, offset, token), token,
                                                 [](const Task<std::shared_ptr<PackResponse>>& late) {
                                                     if (late.IsCompleted() && late.Get()) late.Get()->Dispose();
                                                 });
        if (token.IsCancellationRequested()) throw OperationCanceledError(L"The operation was canceled.");
        if (!response) throw IoError(L"no response");
        const std::int32_t status = response->Status;
        std::int64_t start = 0;
        if (status == 200) {
            if (response->ContentLength && *response->ContentLength != pins_.ZipBytes) {
                Files::DeleteIfExists(partPath);
                return {Corrupt(L"declared length " + std::to_wstring(*response->ContentLength)), false};
            }
            // The whole archive, even when a range was asked for.
            start = 0;
        } else if (status == 206 && offset >= 1) {
            if (response->RangeStart != offset || (response->RangeTotal && *response->RangeTotal != pins_.ZipBytes)) {
                Files::DeleteIfExists(partPath);
                return {Fail(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"bad content-range"), true};
            }
            start = offset;
        } else if (status == 416) {
            Files::DeleteIfExists(partPath);
            return {Fail(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"http 416"), true};
        } else {
            const bool retry = status >= 500 || status == 408 || status == 429;
            return {Fail(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"http " + std::to_wstring(status)),
                    retry};
        }
        if (!response->Body()) throw IoError(L"no response body");
        return WriteBody(*response->Body(), partPath, start, stall, caller);
    } catch (const std::exception& e) {
        const bool io = dynamic_cast<const IoError*>(&e) != nullptr;
        const bool cancelledError = dynamic_cast<const OperationCanceledError*>(&e) != nullptr;
        if (!io && !cancelledError) throw;
        if (caller.IsCancellationRequested())
            return {PackResult::Cancelled(), false};
        if (stall.IsCancellationRequested())
            return {Fail(PackOutcome::TimedOut, RoomsError::PackUnavailable, NoDataDetail(stallTimeout_)), true};
        return {Fail(PackOutcome::Unavailable, RoomsError::PackUnavailable, TypeNameOf(e)), true};
    }
}

std::pair<std::optional<PackResult>, bool> RoomsPackStore::WriteBody(PackBody& body, const std::wstring& partPath,
                                                                     std::int64_t start,
                                                                     CancellationTokenSource& stall,
                                                                     const CancellationToken& caller) {
    const CancellationToken token = stall.Token();
    // From 0 the file is created or emptied; from an offset it is continued. Shared with nobody.
    UniqueFileHandle file(::CreateFileW(partPath.c_str(), GENERIC_WRITE, 0, nullptr,
                                        start == 0 ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(L"open " + partPath);
    LARGE_INTEGER position{};
    position.QuadPart = start;
    // Cuts off whatever lies beyond start, so the file ends exactly where the next block goes.
    if (!::SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get()))
        ThrowLastError(L"seek " + partPath);

    // Shared with the read, which may outlive this try when the platform does not interrupt it.
    const auto buffer = std::make_shared<std::vector<char>>(BlockSize);
    std::int64_t received = start;
    std::int64_t lastPercent = -1;
    std::pair<std::optional<PackResult>, bool> result{std::nullopt, false};
    for (;;) {
        const std::size_t count = Await(body.ReadAsync(buffer, token), token);
        // A read that returns after a cancellation says nothing of the body.
        if (token.IsCancellationRequested()) throw OperationCanceledError(L"The operation was canceled.");
        if (count == 0) {
            // The count includes the bytes from earlier tries: continued at 400 of 1000, the body
            // has to bring 600 more.
            if (received != pins_.ZipBytes)
                result = {Fail(PackOutcome::Unavailable, RoomsError::PackUnavailable, L"ended early"), true};
            // An early end leaves through the flush below too, so the bytes received so far are on
            // disk for the next try.
            break;
        }
        // Each block starts the timer anew, so the limit bounds the silence between blocks and not
        // the length of the whole download.
        stall.CancelAfter(stallTimeout_);
        received += static_cast<std::int64_t>(count);
        // Tested before the write, so the excess does not reach the file.
        if (received > pins_.ZipBytes) {
            // Closed first, because the file was opened without sharing and Windows would refuse
            // to delete it.
            file.reset();
            TryDelete(partPath);
            return {Corrupt(L"longer than pinned"), false};
        }
        if (caller.IsCancellationRequested()) throw OperationCanceledError(L"The operation was canceled.");
        Files::WriteAll(file.get(), std::string_view(buffer->data(), count), partPath);
        // Passes the total counted from the archive's first byte, not the size of this block.
        if (bytesReceived_) bytesReceived_(received);
        const int percent = PercentOf(received, pins_.ZipBytes);
        // Spaces the reports at least five points apart. From -1 the first needs 4 percent and the
        // one after it 9; a download continued at 40 percent reports with its first block.
        if (percent >= lastPercent + 5) {
            lastPercent = percent;
            Report(PackStage::Downloading, percent);
        }
    }
    // Written out before the try's result counts.
    if (!::FlushFileBuffers(file.get())) ThrowLastError(L"flush " + partPath);
    file.reset();
    return result;
}

// Goes past Run, so neither its digest check nor its clean-up follows.
Task<std::optional<PackResult>> RoomsPackStore::DownloadAsync(std::wstring partPath, CancellationToken token) {
    return Threading::StartTask([self = *this, partPath = std::move(partPath), token]() mutable {
        return self.Download(partPath, token);
    });
}

// Makes all the tries for one address and does not turn to the mirror.
Task<std::optional<PackResult>> RoomsPackStore::DownloadFromAsync(std::wstring address, std::wstring partPath,
                                                                  CancellationToken token) {
    return Threading::StartTask(
        [self = *this, address = std::move(address), partPath = std::move(partPath), token]() mutable {
            return self.DownloadFrom(address, partPath, token);
        });
}

// Makes a single request without waiting or repeating; the caller decides what to do with the
// retry flag.
Task<std::pair<std::optional<PackResult>, bool>> RoomsPackStore::TryOnceAsync(std::wstring address,
                                                                             std::wstring partPath,
                                                                             CancellationToken token) {
    return Threading::StartTask(
        [self = *this, address = std::move(address), partPath = std::move(partPath), token]() mutable {
            return self.TryOnce(address, partPath, token);
        });
}

std::chrono::milliseconds RoomsPackStore::DefaultBackoff(int tryNumber) {
    // Doubles from one second: tries 1 to 5 give 1, 2, 4, 8 and 16 seconds, and later ones stay at
    // 16. The lower bound keeps the shift from being negative for a number below 1.
    const int exponent = std::clamp(tryNumber - 1, 0, 4);
    return std::chrono::milliseconds(1000LL << exponent);
}

int RoomsPackStore::PercentOf(const std::wstring& partPath) const {
    try {
        const auto length = Files::Length(partPath);
        if (!length || pins_.ZipBytes <= 0) return 0;
        const auto bytes =
            static_cast<std::int64_t>(std::min<std::uint64_t>(*length, std::numeric_limits<std::int64_t>::max()));
        return PercentOf(bytes, pins_.ZipBytes);
    } catch (const std::exception& e) {
        if (!IsIoOrAccess(e)) throw;
        // Progress is only information, so a part file that cannot be looked at counts as 0 and
        // does not end the download.
        return 0;
    }
}

int RoomsPackStore::PercentOf(std::int64_t bytes, std::int64_t total) {
    // Keeps the division below from dividing by zero.
    if (total < 1) total = 1;
    // The largest count that can be multiplied by 100 without overflow. The division rounds down,
    // so 999 of 1000 gives 99, and in this range 100 appears only once the count reaches the
    // total.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 100;
    // Where bytes * 100 would overflow, a hundredth of the total divides instead.
    const std::int64_t percent = bytes <= limit ? bytes * 100 / total : bytes / std::max<std::int64_t>(total / 100, 1);
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

std::wstring RoomsPackStore::NoDataDetail(std::chrono::milliseconds stall) {
    // Seconds to the nearest tenth, a half going up, the decimal only when it is not 0.
    const std::int64_t tenths = (stall.count() + 50) / 100;
    // 30000 ms give 300 tenths and read "30"; 1250 ms give 13 and read "1.3".
    std::wstring seconds = std::to_wstring(tenths / 10);
    if (tenths % 10 != 0) seconds += L"." + std::to_wstring(tenths % 10);
    return L"no data for " + seconds + L" s";
}

std::optional<PackResult> RoomsPackStore::Unpack(const std::wstring& archivePath) {
    try {
        const MappedArchive mapped(archivePath);
        const ZipReader zip(mapped.Bytes());
        const auto& entries = zip.Entries();
        if (entries.size() != 3) return Corrupt(L"entries " + std::to_wstring(entries.size()));
        const auto find = [&](std::wstring_view name) -> const ZipEntry* {
            for (const auto& entry : entries)
                if (entry.Name == name) return &entry;
            return nullptr;
        };
        const ZipEntry* manifestEntry = find(RoomsPackNames::Manifest);
        const ZipEntry* exeEntry = find(RoomsPackNames::Exe);
        const ZipEntry* dllEntry = find(RoomsPackNames::Dll);
        if (!manifestEntry || !exeEntry || !dllEntry || manifestEntry->UncompressedSize > ManifestLimit ||
            exeEntry->UncompressedSize != static_cast<std::uint64_t>(pins_.Exe.Bytes) ||
            dllEntry->UncompressedSize != static_cast<std::uint64_t>(pins_.Dll.Bytes))
            return Corrupt(L"entries");

        const std::wstring manifestText = DecodeWithByteOrderMark(zip.ReadAll(*manifestEntry, ManifestLimit));
        const auto manifest = RoomsPackManifest::TryParse(manifestText);
        if (!manifest) return Corrupt(L"manifest");
        if (manifest->Protocol != expectedProtocol_) return Outdated(manifest->Protocol);
        if (*manifest != pins_.ExpectedManifest()) return Corrupt(L"manifest differs from the pins");

        for (const auto& [entry, target, pin] : {std::tuple{exeEntry, ExePath(), &pins_.Exe},
                                                 std::tuple{dllEntry, DllPath(), &pins_.Dll}}) {
            const std::wstring part = PartOf(target);
            ClearPlace(part, false);
            {
                UniqueFileHandle file(::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!file) ThrowLastError(L"create " + part);
                zip.Read(*entry, [&](std::string_view bytes) { Files::WriteAll(file.get(), bytes, part); });
                if (!::FlushFileBuffers(file.get())) ThrowLastError(L"flush " + part);
            }
            if (!Verify(part, pin->Sha256, pin->Bytes)) return Corrupt(std::wstring(pin->Name) + L" in zip");
            MoveReplacing(part, target);
        }
        // The mark of a complete pack, written last.
        Files::ReplaceAtomically(ManifestPath(), WideToUtf8(manifestText));
        return std::nullopt;
    } catch (const InvalidDataError&) {
        return Corrupt(L"zip");
    }
}

// Returns the paths that could not be cleared; an empty list also covers a "rooms" folder that
// does not exist.
std::vector<std::wstring> RoomsPackStore::RemoveOtherPacks() const {
    std::vector<std::wstring> left;
    const std::wstring root = Paths::Parent(folder_);
    if (!Files::DirectoryExists(root)) return left;
    std::vector<Files::FolderEntry> listed;
    try {
        RefuseLink(root);
        listed = Files::List(root);
    } catch (const std::exception& e) {
        if (!IsIoOrAccess(e)) throw;
        // The root stands for everything below it: when it is a link or cannot be listed, no pack
        // is deleted.
        left.push_back(root);
        return left;
    }
    for (const auto& entry : listed) {
        // Only folders named by a digest are taken for packs, so anything else under "rooms"
        // stays. Case is ignored because the folder's name is in lower case and the parsed pin in
        // upper case.
        if (!entry.IsFolder() || !Sha256::IsHex(entry.Name) || Strings::EqualsIgnoreCase(entry.Name, pins_.ZipSha256))
            continue;
        const std::wstring path = Paths::Combine(root, entry.Name);
        try {
            Files::DeleteTree(path);
        } catch (const std::exception& e) {
            if (!IsIoOrAccess(e)) throw;
            // A pack that cannot be deleted is noted, and the loop goes on to the others.
            left.push_back(path);
        }
    }
    return left;
}

}  // namespace Veltrane::Core::Rooms
