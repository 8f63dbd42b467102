/*
 * Makes rooms packs with matching pins and plays the server that delivers them, either in memory
 * or as a real process on the loopback address. MakeTestPack fixes the contents first, then the
 * archive, then the pins taken from the finished bytes. FakePackTransport picks a scripted answer
 * for each GET and hands it to a FakeBody, which plays out short reads, drops and stalls as the
 * caller reads. TestPackServer works through files in a folder of its own: the archive goes in,
 * the ports and the request log come out.
 */
#include "support/RoomsTestPack.h"

#include <condition_variable>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/Common/Errors.h"
#include "core/Common/Hex.h"
#include "core/Common/Sha256.h"
#include "core/Common/Utf.h"
#include "core/Common/Files.h"
#include "core/Common/Guid.h"
#include "core/Common/Paths.h"
#include "support/TestSupport.h"

namespace Veltrane::Tests {
namespace {

using Core::Rooms::PackBody;
using Core::Rooms::PackResponse;

// The same count and seed give the same bytes on each run, since the standard fixes the sequence
// of mt19937, so sizes and digests repeat.
std::string RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Blocks until the token fires, then fails as a cancelled call does.
[[noreturn]] void WaitForCancellation(const Core::Threading::CancellationToken& token) {
    std::mutex mutex;
    std::condition_variable cancelled;
    bool fired = false;
    // Registered before the lock is taken, because the callback needs that mutex itself. If it
    // runs before the wait starts, the predicate finds fired already set and the wait ends at
    // once.
    auto registration = token.Register([&] {
        std::lock_guard lock(mutex);
        fired = true;
        cancelled.notify_all();
    });
    std::unique_lock lock(mutex);
    cancelled.wait(lock, [&] { return fired; });
    throw Core::OperationCanceledError(L"The operation was canceled.");
}

class FakeBody final : public PackBody {
public:
    FakeBody(FakeAnswer answer, Core::Threading::CancellationToken token, std::function<void()> onStall)
        : answer_(std::move(answer)), token_(std::move(token)), onStall_(std::move(onStall)) {}

    // Limits each read by the caller's count, by Chunk and by the next drop or stall point. With a
    // body of 100, DropAfter 30 and Chunk 20, the reads give 20 and 10 bytes and the third throws.
    // A drop or stall point beyond the end of the body is not reached; the body just ends with 0.
    std::size_t Read(char* buffer, std::size_t count) override {
        if (disposed_) return 0;
        if (answer_.StallAfter && position_ >= *answer_.StallAfter) Stall();
        if (answer_.DropAfter && position_ >= *answer_.DropAfter) throw Core::IoError(L"connection dropped");
        std::size_t end = answer_.Body.size();
        if (answer_.StallAfter) end = std::min(end, *answer_.StallAfter);
        if (answer_.DropAfter) end = std::min(end, *answer_.DropAfter);
        // The inner minimum keeps the unsigned difference from wrapping below zero.
        const std::size_t n = std::min({count, answer_.Chunk, end - std::min(end, position_)});
        std::copy_n(answer_.Body.data() + position_, n, buffer);
        position_ += n;
        if (n == 0 && answer_.StallAfter && position_ >= *answer_.StallAfter) Stall();
        return n;
    }
    void Dispose() noexcept override { disposed_ = true; }

private:
    void Stall() {
        // Called before the wait, so a test can cancel the token from here and know that the read
        // had reached its stall point.
        if (onStall_) onStall_();
        if (answer_.StallIgnoresCancel) {
            std::this_thread::sleep_for(*answer_.StallIgnoresCancel);
            // Late, and then the end of what this connection brings.
            answer_.StallAfter.reset();
            // With the body cut at the current position, the rest of Read finds nothing left and
            // returns 0, as do later reads.
            answer_.Body.resize(position_);
            return;
        }
        WaitForCancellation(token_);
    }

    // This body's own copy. Stall may change it without touching the script, which can serve the
    // same answer again.
    FakeAnswer answer_;
    Core::Threading::CancellationToken token_;
    std::function<void()> onStall_;
    std::size_t position_ = 0;
    bool disposed_ = false;
};

}  // namespace

std::wstring Sha256Hex(const std::string& bytes) { return Core::Sha256::ToHex(Core::Sha256::Of(bytes)); }

std::string ManifestText(std::int32_t protocol, const std::string& exe, const std::string& dll, bool lowerCase) {
    // Encodes the digest itself instead of using Sha256Hex, because the letter case is the
    // caller's choice here.
    auto hex = [&](const std::string& bytes) {
        const auto letters = lowerCase ? Core::Hex::Case::Lower : Core::Hex::Case::Upper;
        return Core::WideToUtf8(Core::Hex::Encode(Core::Sha256::AsBytes(Core::Sha256::Of(bytes)), letters));
    };
    return "kestrin-zozuve-pack 1\nprotocol " + std::to_string(protocol) + "\nfile KestrinRooms.exe " +
           std::to_string(exe.size()) + " " + hex(exe) + "\nfile livekit_ffi.dll " + std::to_string(dll.size()) + " " +
           hex(dll) + "\n";
}

TestPack MakeTestPack(const TestPackOptions& options) {
    TestPack pack;
    // The two letters count towards the size, so 40000 gives them and 39998 random bytes; ExeBytes
    // and DllBytes must be at least 2. Different seeds keep the two files different.
    pack.Exe = "MZ" + RandomBytes(options.ExeBytes - 2, 1);
    pack.Dll = "MZ" + RandomBytes(options.DllBytes - 2, 2);
    pack.Manifest = options.ManifestText.value_or(
        ManifestText(options.ManifestProtocol, pack.Exe, pack.Dll, options.LowerCaseManifestDigests));
    // Only this copy is spoiled; pack.Dll, the manifest and the library's pin keep the genuine
    // bytes. The XOR with a value other than zero is certain to change the last byte and keeps the
    // length.
    std::string dllInArchive = pack.Dll;
    if (options.WrongDll) dllInArchive.back() = static_cast<char>(dllInArchive.back() ^ 0x5A);

    // Stored entries keep the archive's size predictable.
    std::vector<ZipWriterEntry> entries = {
        {.Name = "manifest.txt", .Data = pack.Manifest, .Method = 0},
        {.Name = options.ExeEntryName.value_or("KestrinRooms.exe"), .Data = pack.Exe, .Method = 0},
        {.Name = "livekit_ffi.dll", .Data = dllInArchive, .Method = 0},
    };
    for (const auto& extra : options.ExtraEntries) entries.push_back(extra);
    pack.Archive = MakeZip(entries);
    if (options.ArchiveBytes) {
        // A ZIP comment's length is a 16-bit field, so padding can add at most 65535 bytes, and it
        // cannot shrink an archive. One of 150500 bytes asked to be 151000 gets a comment of 500
        // characters.
        if (options.ArchiveBytes < pack.Archive.size() || options.ArchiveBytes - pack.Archive.size() > 65535)
            throw std::runtime_error("the archive cannot be padded to that size");
        ZipWriterOptions padded;
        padded.Comment = std::string(options.ArchiveBytes - pack.Archive.size(), 'k');
        pack.Archive = MakeZip(entries, padded);
    }

    auto& pins = pack.Pins;
    pins.ZipUrl = options.Url;
    pins.MirrorUrl = options.Mirror;
    // Taken from the final archive, after padding and any spoiling. A pack with WrongDll therefore
    // passes the check of the whole archive and differs only at the library's own digest.
    pins.ZipSha256 = Sha256Hex(pack.Archive);
    pins.ZipBytes = static_cast<std::int64_t>(pack.Archive.size());
    pins.Protocol = options.PinsProtocol;
    pins.Exe = {L"KestrinRooms.exe", static_cast<std::int64_t>(pack.Exe.size()), Sha256Hex(pack.Exe)};
    pins.Dll = {L"livekit_ffi.dll", static_cast<std::int64_t>(pack.Dll.size()), Sha256Hex(pack.Dll)};
    return pack;
}

FakeAnswer FakeAnswer::Whole(const std::string& archive) {
    FakeAnswer answer;
    answer.Body = archive;
    answer.ContentLength = static_cast<std::int64_t>(archive.size());
    return answer;
}

// For an archive of 1000 bytes and offset 400 the body and ContentLength are 600, RangeStart is
// 400 and RangeTotal 1000. An offset equal to the size gives an empty body; a larger one makes
// substr throw.
FakeAnswer FakeAnswer::From(const std::string& archive, std::int64_t offset) {
    FakeAnswer answer;
    answer.Status = 206;
    answer.Body = archive.substr(static_cast<std::size_t>(offset));
    answer.ContentLength = static_cast<std::int64_t>(answer.Body.size());
    answer.RangeStart = offset;
    answer.RangeTotal = static_cast<std::int64_t>(archive.size());
    return answer;
}

FakeAnswer FakeAnswer::WithStatus(std::int32_t status) {
    FakeAnswer answer;
    answer.Status = status;
    answer.ContentLength = 0;
    return answer;
}

void FakePackTransport::Script(const std::wstring& address, std::vector<FakeAnswer> answers) {
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(address, std::move(answers));
}

std::vector<FakePackTransport::Request> FakePackTransport::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Records the request and picks its answer under the lock before the task is started, so Requests
// and the order of answers follow the order of the calls, whenever the tasks run.
Core::Threading::Task<std::shared_ptr<PackResponse>> FakePackTransport::GetAsync(
    const std::wstring& address, std::int64_t offset, Core::Threading::CancellationToken token) {
    std::optional<FakeAnswer> answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({address, offset});
        for (const auto& [scripted, answers] : scripts_) {
            if (scripted != address || answers.empty()) continue;
            std::size_t* served = nullptr;
            for (auto& [name, count] : served_)
                if (name == address) served = &count;
            if (!served) served = &served_.emplace_back(address, 0).second;
            // Stops at the last answer: with two of them, the first three GETs get the first, the
            // second and the second again.
            answer = answers[std::min(*served, answers.size() - 1)];
            ++*served;
        }
    }
    // The task works on copies of the callback, the answer and the token and does not reach back
    // into this object. OnStall has to be set before the GET that should call it.
    auto onStall = OnStall;
    return Core::Threading::StartTask(
        [answer, token, onStall]() -> std::shared_ptr<PackResponse> {
            // An address without a script fails in the same way as a refused one, inside the task
            // and not in GetAsync itself.
            if (!answer || answer->Refused) throw Core::IoError(L"winhttp send: 12029");
            if (answer->NoAnswer) {
                if (onStall) onStall();
                WaitForCancellation(token);
            }
            auto body = std::make_shared<FakeBody>(*answer, token, onStall);
            return std::make_shared<PackResponse>(std::move(body), answer->Status, answer->ContentLength,
                                                  answer->RangeStart, answer->RangeTotal);
        },
        token);
}

TestPackServer::TestPackServer(const std::string& archive, const std::vector<std::pair<int, std::wstring>>& listeners) {
    // The random part of the name lets several servers run at once without sharing files.
    folder_ = Core::Paths::Combine(Core::Files::TempDirectory(), L"kestrin-test-server-" + Core::RandomHex32());
    Core::Files::CreateDirectories(folder_);
    WriteFileBytes(Core::Paths::Combine(folder_, L"pack.zip"), archive);
    // The order is fixed: archive, request log, ports file, a number, then one argument for each
    // listener. The server writes the ports file, and its appearance is the sign that it is ready.
    std::vector<std::wstring> args = {Core::Paths::Combine(folder_, L"pack.zip"),
                                      Core::Paths::Combine(folder_, L"requests.log"),
                                      Core::Paths::Combine(folder_, L"ports.txt"), L"240"};
    for (const auto& [port, script] : listeners) args.push_back(std::to_wstring(port) + L"=" + script);
    process_ = std::make_unique<ChildProcess>(BinFile(L"PackServer.exe"), args);
    const std::wstring ports = Core::Paths::Combine(folder_, L"ports.txt");
    // Giving up leaves ports_ empty, which is how Started reports the failure; the constructor
    // does not throw for it.
    if (!WaitUntil([&] { return Core::Files::FileExists(ports); }, 30000)) return;
    std::istringstream lines(ReadFileBytes(ports));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ports_.push_back(std::stoi(line));
    // Port and Url go by the listener's index, so an incomplete list counts as not started.
    if (ports_.size() != listeners.size()) ports_.clear();
}

TestPackServer::~TestPackServer() {
    // The process goes first, since files it still holds open could keep Windows from deleting the
    // folder.
    process_.reset();
    DeleteTree(folder_);
}

std::wstring TestPackServer::Url(std::size_t listener) const {
    return L"http://127.0.0.1:" + std::to_wstring(Port(listener)) + L"/pack.zip";
}

// Reads the file anew on each call, so a later call can show more requests. No file yet means no
// lines.
std::vector<std::string> TestPackServer::Log() const {
    std::vector<std::string> lines;
    const std::wstring path = Core::Paths::Combine(folder_, L"requests.log");
    if (!Core::Files::FileExists(path)) return lines;
    std::istringstream in(ReadFileBytes(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> TestPackServer::Ranges(std::size_t listener) const {
    std::vector<std::string> ranges;
    // The space after the port keeps 808 from matching lines of 8080.
    const std::string prefix = std::to_string(Port(listener)) + " ";
    for (const auto& line : Log()) {
        if (line.rfind(prefix, 0) != 0) continue;
        const auto at = line.find(" range=");
        const auto end = line.find(" answer=");
        // 7 is the length of " range=", so a line with "range=bytes=400- answer=" gives
        // "bytes=400-".
        ranges.push_back(line.substr(at + 7, end - at - 7));
    }
    return ranges;
}

}  // namespace Veltrane::Tests
