// The one network operation of the voice rooms download: an HTTP GET of the
// pack archive from a byte offset, and the response it gives.
//
// GetAsync fails with IoError when the request cannot be made, sent or
// answered and with OperationCanceledError when the token fires first.
// Cancelling the token interrupts a blocked body read where the platform
// allows it; where it does not, the read still ends later and reports the
// cancellation, so a caller that stops waiting at the cancellation loses
// nothing. The body and its buffers are shared, so a read left running
// after its caller gave up never writes into freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Threading/Cancellation.h"
#include "core/Threading/Task.h"

namespace Veltrane::Core::Rooms {

// A read-only response body, read in blocks until a read gives 0.
class PackBody : public std::enable_shared_from_this<PackBody> {
public:
    virtual ~PackBody() = default;

    // Reads up to the buffer's size into it; 0 at the end of the body.
    virtual std::size_t Read(char* buffer, std::size_t count) = 0;
    // Releases the connection; reads afterwards give 0. Safe to call twice.
    virtual void Dispose() noexcept = 0;

    // Read on the thread pool into the shared buffer (up to its size); not
    // started, and cancelled, when the token already is.
    virtual Threading::Task<std::size_t> ReadAsync(std::shared_ptr<std::vector<char>> buffer,
                                                   Threading::CancellationToken token);
};

// The answer to one GET, owned by the caller; destroying or disposing it
// disposes the body.
class PackResponse {
public:
    PackResponse(std::shared_ptr<PackBody> body, std::int32_t status, std::optional<std::int64_t> contentLength,
                 std::optional<std::int64_t> rangeStart, std::optional<std::int64_t> rangeTotal)
        : Status(status), ContentLength(contentLength), RangeStart(rangeStart), RangeTotal(rangeTotal),
          body_(std::move(body)) {}
    ~PackResponse() { Dispose(); }
    PackResponse(const PackResponse&) = delete;
    PackResponse& operator=(const PackResponse&) = delete;

    // The HTTP status code.
    const std::int32_t Status;
    // The declared length of the body, when present and readable.
    const std::optional<std::int64_t> ContentLength;
    // A 206 answer's Content-Range: its first byte and the complete length.
    const std::optional<std::int64_t> RangeStart;
    const std::optional<std::int64_t> RangeTotal;

    const std::shared_ptr<PackBody>& Body() const noexcept { return body_; }
    void Dispose() noexcept {
        if (body_) body_->Dispose();
    }

private:
    std::shared_ptr<PackBody> body_;
};

class IPackTransport {
public:
    virtual ~IPackTransport() = default;
    // One GET of the address; from an offset of 1 or more a Range request for
    // the bytes from the offset to the end, at 0 the whole resource.
    virtual Threading::Task<std::shared_ptr<PackResponse>> GetAsync(const std::wstring& address, std::int64_t offset,
                                                                    Threading::CancellationToken token) = 0;
};

inline Threading::Task<std::size_t> PackBody::ReadAsync(std::shared_ptr<std::vector<char>> buffer,
                                                        Threading::CancellationToken token) {
    return Threading::StartTask(
        [self = shared_from_this(), buffer = std::move(buffer)] { return self->Read(buffer->data(), buffer->size()); },
        token);
}

}  // namespace Veltrane::Core::Rooms
