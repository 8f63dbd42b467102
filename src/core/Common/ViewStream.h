// An input stream over bytes that stay in place (a resource mapped with its
// module, say): reading it copies nothing until read, and View() hands the
// whole of them to a reader that can use them where they lie.
//
// REQUIRES: the bytes outlive the stream and whatever keeps its View().
// One stream is read by one thread at a time.
#pragma once

#include <istream>
#include <streambuf>
#include <string_view>

namespace Veltrane::Core {

class ViewStream final : public std::istream {
public:
    explicit ViewStream(std::string_view bytes) : std::istream(nullptr), buffer_(bytes), bytes_(bytes) {
        rdbuf(&buffer_);
    }

    std::string_view View() const noexcept { return bytes_; }

private:
    class Buffer final : public std::streambuf {
    public:
        explicit Buffer(std::string_view bytes) {
            char* begin = const_cast<char*>(bytes.data());
            setg(begin, begin, begin + bytes.size());
        }
    };

    Buffer buffer_;
    std::string_view bytes_;
};

}  // namespace Veltrane::Core
