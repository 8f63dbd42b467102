// Test helper: a small HTTP server on 127.0.0.1 that serves one archive the
// way a good or a broken server would, and records every request it gets.
//
// Usage: PackServer <archive> <log> <ready-file> <lifetime-s> <port>=<script> [<port>=<script> ...]
//   port 0 picks a free port. The ready file gets the ports, one per line in
//   the order given, once every listener is open.
//   A script is a comma-separated list of answers, one per request in order;
//   the last one repeats. Answers:
//     ok[@<bytes per second>]  the archive, honouring "Range: bytes=N-" (206 with
//                              Content-Range) or whole (200), optionally slowly: then
//                              it trickles, a tenth of a second's bytes at a time
//     full                     200 with the whole archive, whatever was asked
//     status:<code>            that status with an empty body
//     badstart                 206 whose range starts at 0
//     badtotal                 206 whose total is one byte more than the archive
//     norange                  206 without a Content-Range header
//     drop:<n>                 as ok, but the connection closes after n body bytes
//     stall:<n>:<ms>           as ok, but after n body bytes nothing for ms, then closes
//     silent:<ms>              reads the request, says nothing for ms, then closes
//     extra                    200 without a length: the archive and one byte more
//     hugelength               200 declaring 5,000,000,000 bytes, then the archive
// Log lines: "<port> <path> range=<Range header or -> answer=<answer>".
// The server ends after its lifetime, so a test that dies leaves nothing behind.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string archive;
std::mutex logMutex;
std::wstring logPath;

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

struct Listener {
    SOCKET socket = INVALID_SOCKET;
    int port = 0;
    std::vector<std::string> answers;
    std::atomic<std::size_t> served{0};
};

void Log(const std::string& line) {
    std::lock_guard lock(logMutex);
    std::ofstream out(logPath.c_str(), std::ios::app | std::ios::binary);
    out << line << "\n";
}

bool SendAll(SOCKET s, const char* data, std::size_t size) {
    while (size > 0) {
        const int sent = ::send(s, data, static_cast<int>(std::min<std::size_t>(size, 1 << 16)), 0);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool SendText(SOCKET s, const std::string& text) { return SendAll(s, text.data(), text.size()); }

// Sends body bytes, at most limit of them, at the rate (0: as fast as possible).
// A slow rate goes out in small pieces, so the bytes flow as a slow link's do.
bool SendBody(SOCKET s, std::size_t from, std::size_t count, long long rate) {
    constexpr std::size_t largest = 16384;
    const std::size_t chunk =
        rate > 0 ? std::clamp<std::size_t>(static_cast<std::size_t>(rate / 10), 1, largest) : largest;
    const auto started = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < count) {
        const std::size_t n = std::min(chunk, count - sent);
        if (!SendAll(s, archive.data() + from + sent, n)) return false;
        sent += n;
        if (rate > 0) {
            const auto due = started + std::chrono::milliseconds(static_cast<long long>(sent) * 1000 / rate);
            std::this_thread::sleep_until(due);
        }
    }
    return true;
}

std::string ReadRequest(SOCKET s) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

std::string Header(const std::string& request, const std::string& name) {
    std::istringstream lines(request);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > name.size() + 1 && _strnicmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
    }
    return "";
}

std::string Head(int status, const std::string& reason, const std::vector<std::string>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& h : headers) head += h + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

void Serve(Listener& listener, SOCKET client) {
    const std::string request = ReadRequest(client);
    std::string path = "?";
    if (const auto space = request.find(' '); space != std::string::npos) {
        const auto end = request.find(' ', space + 1);
        path = request.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    }
    const std::string range = Header(request, "Range");
    const std::size_t index = listener.served++;
    const std::string answer = listener.answers[std::min(index, listener.answers.size() - 1)];
    Log(std::to_string(listener.port) + " " + path + " range=" + (range.empty() ? "-" : range) + " answer=" + answer);

    const std::size_t total = archive.size();
    std::size_t from = 0;
    if (range.rfind("bytes=", 0) == 0) from = std::strtoull(range.c_str() + 6, nullptr, 10);
    const auto kind = answer.substr(0, answer.find_first_of(":@"));
    const auto arg = [&](int n) -> long long {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
            at = answer.find_first_of(":@", at);
            if (at == std::string::npos) return 0;
            ++at;
        }
        return std::strtoll(answer.c_str() + at, nullptr, 10);
    };

    // The archive from the asked offset (206) or whole (200), cut after limit bytes.
    const auto ranged = [&](long long rate, std::size_t limit) {
        if (!range.empty() && from > 0) {
            if (from >= total) {
                SendText(client, Head(416, "Range Not Satisfiable",
                                      {"Content-Range: bytes */" + std::to_string(total), "Content-Length: 0"}));
                return;
            }
            const std::size_t count = total - from;
            SendText(client, Head(206, "Partial Content",
                                  {"Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(total - 1) +
                                       "/" + std::to_string(total),
                                   "Content-Length: " + std::to_string(count)}));
            SendBody(client, from, std::min(count, limit), rate);
        } else {
            SendText(client, Head(200, "OK", {"Content-Length: " + std::to_string(total)}));
            SendBody(client, 0, std::min(total, limit), rate);
        }
    };

    if (kind == "ok") {
        ranged(arg(1), total);
    } else if (kind == "full") {
        SendText(client, Head(200, "OK", {"Content-Length: " + std::to_string(total)}));
        SendBody(client, 0, total, 0);
    } else if (kind == "status") {
        SendText(client, Head(static_cast<int>(arg(1)), "Status", {"Content-Length: 0"}));
    } else if (kind == "badstart" || kind == "badtotal" || kind == "norange") {
        const std::size_t start = kind == "badstart" ? 0 : from;
        const std::size_t claimed = kind == "badtotal" ? total + 1 : total;
        std::vector<std::string> headers{"Content-Length: " + std::to_string(total - start)};
        if (kind != "norange")
            headers.push_back("Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(total - 1) + "/" +
                              std::to_string(claimed));
        SendText(client, Head(206, "Partial Content", headers));
        SendBody(client, start, total - start, 0);
    } else if (kind == "drop") {
        ranged(0, static_cast<std::size_t>(arg(1)));
    } else if (kind == "stall") {
        ranged(0, static_cast<std::size_t>(arg(1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(arg(2)));
    } else if (kind == "silent") {
        std::this_thread::sleep_for(std::chrono::milliseconds(arg(1)));
    } else if (kind == "extra") {
        SendText(client, Head(200, "OK", {}));
        SendBody(client, 0, total, 0);
        SendText(client, "X");
    } else if (kind == "hugelength") {
        SendText(client, Head(200, "OK", {"Content-Length: 5000000000"}));
        SendBody(client, 0, total, 0);
    } else {
        SendText(client, Head(500, "Unknown Answer", {"Content-Length: 0"}));
    }
    ::shutdown(client, SD_SEND);
    ::closesocket(client);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 6) return 2;
    {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) return 3;
        archive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    logPath = argv[2];
    const std::wstring ready = argv[3];
    const long lifetime = std::wcstol(argv[4], nullptr, 10);

    WSADATA wsa{};
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 4;
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 5; i < argc; ++i) {
        const std::string listenerArg = Narrow(argv[i]);
        const auto equals = listenerArg.find('=');
        if (equals == std::string::npos) return 2;
        auto listener = std::make_unique<Listener>();
        std::stringstream answers(listenerArg.substr(equals + 1));
        for (std::string a; std::getline(answers, a, ',');) listener->answers.push_back(a);
        if (listener->answers.empty()) return 2;
        listener->socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener->socket == INVALID_SOCKET) return 5;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(std::stoi(listenerArg.substr(0, equals))));
        if (::bind(listener->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 6;
        if (::listen(listener->socket, 16) != 0) return 7;
        int length = sizeof address;
        ::getsockname(listener->socket, reinterpret_cast<sockaddr*>(&address), &length);
        listener->port = ntohs(address.sin_port);
        listeners.push_back(std::move(listener));
    }
    for (auto& listener : listeners) {
        std::thread([&l = *listener] {
            for (;;) {
                const SOCKET client = ::accept(l.socket, nullptr, nullptr);
                if (client == INVALID_SOCKET) return;
                // Small pieces leave at once rather than waiting to be joined.
                const BOOL noDelay = TRUE;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
                std::thread([&l, client] { Serve(l, client); }).detach();
            }
        }).detach();
    }
    {
        // Written whole under a temporary name, so a reader never sees half of it.
        const std::wstring temporary = ready + L".tmp";
        std::ofstream out(temporary.c_str(), std::ios::binary);
        for (const auto& listener : listeners) out << listener->port << "\n";
        out.close();
        ::MoveFileExW(temporary.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    ::Sleep(static_cast<DWORD>(lifetime) * 1000);
    return 0;
}
