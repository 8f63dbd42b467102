// Voice rooms packs for tests, and a scripted stand-in for the network.
//
// MakeTestPack builds a genuine pack archive (manifest, program and library)
// with the pins that name it, with knobs that spoil one piece the way a bad
// server or a hostile archive would. FakePackTransport answers each GET from
// a script per address and records what was asked; its bodies can stall
// until the request's token fires, or (as WinHTTP under Wine does) ignore
// the token and answer late. For tests only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Common/Utf.h"
#include "core/Rooms/IPackTransport.h"
#include "core/Rooms/PackResult.h"
#include "core/Rooms/RoomsPackPins.h"
#include "support/ZipWriter.h"

namespace Veltrane::Core::Rooms {

// A result in a failed assertion reads as its text form, not as its bytes.
inline void PrintTo(const PackResult& result, std::ostream* out) { *out << WideToUtf8(result.ToString()); }

}  // namespace Veltrane::Core::Rooms

namespace Veltrane::Tests {

struct TestPackOptions {
    std::size_t ExeBytes = 40000;
    std::size_t DllBytes = 110000;
    // The archive padded to exactly this size with its comment (0: no padding).
    std::size_t ArchiveBytes = 0;
    std::int32_t ManifestProtocol = 1;
    std::int32_t PinsProtocol = 1;
    // The manifest's text in place of the genuine one.
    std::optional<std::string> ManifestText;
    // The library's bytes in the archive differ from the pinned ones (same length).
    bool WrongDll = false;
    // Entries after the three, or in place of the program's name.
    std::vector<ZipWriterEntry> ExtraEntries;
    std::optional<std::string> ExeEntryName;
    bool LowerCaseManifestDigests = false;
    std::wstring Url = L"http://primary.test/pack.zip";
    std::optional<std::wstring> Mirror = L"http://mirror.test/pack.zip";
};

struct TestPack {
    std::string Archive;
    std::string Exe;
    std::string Dll;
    std::string Manifest;
    Core::Rooms::RoomsPackPins Pins;
};

TestPack MakeTestPack(const TestPackOptions& options = {});
// "kestrin-zozuve-pack 1" with the protocol and the two file lines.
std::string ManifestText(std::int32_t protocol, const std::string& exe, const std::string& dll, bool lowerCase = false);
std::wstring Sha256Hex(const std::string& bytes);

// One scripted answer to a GET.
struct FakeAnswer {
    std::int32_t Status = 200;
    std::string Body;
    std::optional<std::int64_t> ContentLength;
    std::optional<std::int64_t> RangeStart;
    std::optional<std::int64_t> RangeTotal;
    // Reads give at most this many bytes each.
    std::size_t Chunk = 65536;
    // After this many body bytes a read fails with IoError (a dropped connection).
    std::optional<std::size_t> DropAfter;
    // After this many body bytes a read blocks until the token fires, then fails with a cancellation.
    std::optional<std::size_t> StallAfter;
    // With StallAfter: the read ignores the token and returns nothing after this long (Wine's WinHTTP).
    std::optional<std::chrono::milliseconds> StallIgnoresCancel;
    // The GET itself fails with IoError, or blocks until its token fires.
    bool Refused = false;
    bool NoAnswer = false;

    // The archive whole (200) or from the offset (206), as a good server sends it.
    static FakeAnswer Whole(const std::string& archive);
    static FakeAnswer From(const std::string& archive, std::int64_t offset);
    static FakeAnswer WithStatus(std::int32_t status);
};

class FakePackTransport final : public Core::Rooms::IPackTransport {
public:
    struct Request {
        std::wstring Address;
        std::int64_t Offset = 0;
        bool operator==(const Request&) const = default;
    };

    // Answers per address, in order; the last one repeats. An address
    // without answers is refused.
    void Script(const std::wstring& address, std::vector<FakeAnswer> answers);
    // Called (on the reading thread) when a read starts to stall.
    std::function<void()> OnStall;

    std::vector<Request> Requests() const;
    Core::Threading::Task<std::shared_ptr<Core::Rooms::PackResponse>> GetAsync(
        const std::wstring& address, std::int64_t offset, Core::Threading::CancellationToken token) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::wstring, std::vector<FakeAnswer>>> scripts_;
    std::vector<std::pair<std::wstring, std::size_t>> served_;
    std::vector<Request> requests_;
};

class ChildProcess;

// PackServer.exe serving the archive on 127.0.0.1, one listener per script
// (see tests/helpers/PackServer.cpp), until the object goes.
class TestPackServer {
public:
    // Port 0 takes any free port.
    TestPackServer(const std::string& archive, const std::vector<std::pair<int, std::wstring>>& listeners);
    ~TestPackServer();
    TestPackServer(const TestPackServer&) = delete;
    TestPackServer& operator=(const TestPackServer&) = delete;

    bool Started() const noexcept { return !ports_.empty(); }
    int Port(std::size_t listener) const { return ports_.at(listener); }
    // "http://127.0.0.1:<port>/pack.zip"
    std::wstring Url(std::size_t listener) const;
    // "<port> <path> range=<Range or -> answer=<answer>", one per request.
    std::vector<std::string> Log() const;
    // The Range headers the listener got, "-" for none.
    std::vector<std::string> Ranges(std::size_t listener) const;

private:
    std::wstring folder_;
    std::unique_ptr<ChildProcess> process_;
    std::vector<int> ports_;
};

}  // namespace Veltrane::Tests
