#pragma once

// A keep-alive load client for the benchmarks. One connection keeps a given
// number of requests in flight and reads the replies as a stream, in order,
// without copying their bodies: the same code for the resource server's
// framed protocol and for HTTP/1.1 (pipelined), so both servers are
// measured by the same client doing the same work.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "bench_util.h"

namespace bench {

enum class Protocol { kFramed, kHttp };

struct LoadResult {
    int requests = 0;
    double seconds = 0;
    std::vector<double> latencyMs;
    bool ok = true;
    std::string error;

    double Rate() const { return seconds > 0 ? requests / seconds : 0; }
};

inline int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool SendAllBytes(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

inline std::string U32Bytes(uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    return std::string(b, 4);
}

// A FileRequest frame of the resource server.
inline std::string FramedRequest(uint32_t echo, const std::string& path) {
    auto record = [](const std::string& text) {
        return std::string(1, static_cast<char>(text.size())) + std::string(1, '\0') + text +
               std::string(1, '\0');
    };
    std::string payload = std::string(1, '\x02') + U32Bytes(echo) + U32Bytes(0) + U32Bytes(0) +
                          record("") + record(path);
    return std::string("\xFF\xCC\xEE\xCC", 4) + U32Bytes(static_cast<uint32_t>(payload.size())) +
           payload;
}

inline std::string HttpGet(const std::string& path) {
    return "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Reads replies as a stream: each reply's length is learnt from its head
// and the rest is skipped as it arrives.
class ReplyStream {
public:
    ReplyStream(int fd, Protocol protocol) : fd_(fd), protocol_(protocol), buffer_(1 << 20) {}

    // Waits for the next complete reply; its body size, or -1 on failure.
    int64_t Next(int limitMs = 10000) {
        for (;;) {
            int64_t body = TryParse();
            if (body >= 0)
                return body;
            if (body == -2 || !Fill(limitMs))
                return -1;
        }
    }

private:
    // The body size of a reply complete in the buffer (consumed), -1 when
    // more bytes are needed, -2 when the stream is malformed.
    int64_t TryParse() {
        if (skip_ > 0) {
            uint64_t take = std::min<uint64_t>(skip_, have_ - at_);
            skip_ -= take;
            at_ += take;
            if (skip_ > 0)
                return -1;
            return pendingBody_;
        }
        size_t left = have_ - at_;
        const char* p = buffer_.data() + at_;
        if (protocol_ == Protocol::kFramed) {
            if (left < 8)
                return -1;
            if (std::memcmp(p, "\xFF\xCC\xEE\xCC", 4) != 0)
                return -2;
            uint32_t length;
            std::memcpy(&length, p + 4, 4);
            // type, three echo words, the echo text record (empty: 3 bytes),
            // failed, size: 21 bytes before the content.
            if (left < 8 + 21)
                return -1;
            if (p[8 + 16] != 0)
                return -2; // failed
            uint32_t size;
            std::memcpy(&size, p + 8 + 17, 4);
            pendingBody_ = size;
            skip_ = 8 + static_cast<uint64_t>(length);
            return TryParse();
        }
        const char* end = static_cast<const char*>(memmem(p, left, "\r\n\r\n", 4));
        if (!end)
            return left > 65536 ? -2 : -1;
        std::string head(p, static_cast<size_t>(end - p));
        if (head.compare(0, 12, "HTTP/1.1 200") != 0)
            return -2;
        size_t at = head.find("Content-Length:");
        if (at == std::string::npos)
            at = head.find("content-length:");
        if (at == std::string::npos)
            return -2;
        pendingBody_ = std::strtoll(head.c_str() + at + 15, nullptr, 10);
        skip_ = static_cast<uint64_t>(end - p) + 4 + static_cast<uint64_t>(pendingBody_);
        return TryParse();
    }

    bool Fill(int limitMs) {
        if (at_ == have_)
            at_ = have_ = 0;
        else if (have_ == buffer_.size()) {
            std::memmove(buffer_.data(), buffer_.data() + at_, have_ - at_);
            have_ -= at_;
            at_ = 0;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, limitMs) <= 0)
            return false;
        ssize_t got = ::recv(fd_, buffer_.data() + have_, buffer_.size() - have_, 0);
        if (got <= 0)
            return false;
        have_ += static_cast<size_t>(got);
        return true;
    }

    int fd_;
    Protocol protocol_;
    std::vector<char> buffer_;
    size_t have_ = 0, at_ = 0;
    uint64_t skip_ = 0;
    int64_t pendingBody_ = 0;
};

// Keeps `depth` requests for `path` in flight on one new connection for
// about `seconds`, after `warmUp` requests that are not counted.
inline LoadResult RunLoad(int port, Protocol protocol, const std::string& path, size_t expectSize,
                          int depth, double seconds, int warmUp = 200) {
    LoadResult result;
    int fd = ConnectLoopback(port);
    if (fd < 0) {
        result.ok = false;
        result.error = "cannot connect";
        return result;
    }
    if (protocol == Protocol::kFramed && !(SendAllBytes(fd, "FLH1"))) {
        result.ok = false;
        ::close(fd);
        return result;
    }
    if (protocol == Protocol::kFramed) {
        char hello[4];
        if (::recv(fd, hello, 4, MSG_WAITALL) != 4 || std::memcmp(hello, "FLOK", 4) != 0) {
            result.ok = false;
            result.error = "no hello reply";
            ::close(fd);
            return result;
        }
    }
    std::string request = protocol == Protocol::kFramed ? FramedRequest(1, path) : HttpGet(path);
    ReplyStream replies(fd, protocol);
    std::deque<double> sentAt;
    auto sendOne = [&] {
        sentAt.push_back(NowMs());
        return SendAllBytes(fd, request);
    };
    for (int i = 0; i < depth; ++i)
        sendOne();
    int done = 0;
    double start = 0, stopAt = 0;
    for (;;) {
        int64_t body = replies.Next();
        if (body < 0 || static_cast<size_t>(body) != expectSize) {
            result.ok = false;
            result.error = body < 0 ? "no reply" : "wrong size";
            break;
        }
        double now = NowMs();
        double sent = sentAt.front();
        sentAt.pop_front();
        ++done;
        if (done == warmUp) {
            start = now;
            stopAt = now + seconds * 1000;
        } else if (done > warmUp) {
            result.latencyMs.push_back(now - sent);
            ++result.requests;
            if (now >= stopAt) {
                result.seconds = (now - start) / 1000;
                break;
            }
        }
        if (!sendOne()) {
            result.ok = false;
            result.error = "send failed";
            break;
        }
    }
    ::close(fd);
    return result;
}

} // namespace bench
