/*
 * A raw-socket client for the resource server's framed protocol. Frame, StringRecord and U32 build
 * messages as byte strings, SendRaw sends them, and Read or ReadReply take the answers. Every
 * frame has a four-byte marker, then a little-endian u32 payload length, then the payload, whose
 * first byte is the message type. Connect has to succeed before any send or read.
 */
#include "support/movie_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http_server.h"

namespace testing_support {

MovieClient::~MovieClient() {
    Disconnect();
}

bool MovieClient::Connect(int port) {
    Disconnect();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Disconnect();
        return false;
    }
    int one = 1;
    // Turns off Nagle batching so small frames go out at once.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

void MovieClient::Disconnect() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool MovieClient::SendRaw(const std::string& bytes) {
    return SendAll(fd_, bytes);
}

bool MovieClient::Greet(int limitMs) {
    return SendRaw("FLH1") && Read(4, limitMs) == "FLOK";
}

// Little-endian, so 0x01020304 becomes bytes 04 03 02 01.
std::string MovieClient::U32(uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    return std::string(b, 4);
}

// Two-byte little-endian length, then the text, then a NUL. For example, "ab" becomes 02 00 'a'
// 'b' 00.
std::string MovieClient::StringRecord(const std::string& text) {
    std::string out;
    out += static_cast<char>(text.size() & 0xFF);
    out += static_cast<char>((text.size() >> 8) & 0xFF);
    out += text;
    out += '\0';
    return out;
}

// The length covers the type byte plus the body, so Frame(1, "xy") has length 3 and totals 11
// bytes.
std::string MovieClient::Frame(uint8_t type, const std::string& body) {
    std::string payload = std::string(1, static_cast<char>(type)) + body;
    return std::string("\xFF\xCC\xEE\xCC", 4) + U32(static_cast<uint32_t>(payload.size())) +
           payload;
}

std::string MovieClient::FileRequestFrame(uint32_t a, uint32_t b, uint32_t c,
                                          const std::string& echo, const std::string& path) {
    return Frame(2, U32(a) + U32(b) + U32(c) + StringRecord(echo) + StringRecord(path));
}

std::string MovieClient::SetAddressesFrame(const std::string& dir, const std::string& base) {
    return Frame(1, StringRecord(dir) + StringRecord(base));
}

std::string MovieClient::Read(size_t n, int limitMs) {
    return ReceiveUpTo(fd_, n, limitMs);
}

namespace {

// Reads from s in order. Once any read would pass the end, ok stays false and that read returns
// zero or empty, so one check at the end is enough.
struct Cursor {
    const std::string& s;
    size_t at = 0;
    bool ok = true;
    uint32_t U32() {
        if (at + 4 > s.size()) {
            ok = false;
            return 0;
        }
        const auto* b = reinterpret_cast<const uint8_t*>(s.data() + at);
        at += 4;
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    uint8_t U8() {
        if (at + 1 > s.size()) {
            ok = false;
            return 0;
        }
        return static_cast<uint8_t>(s[at++]);
    }
    std::string Bytes(size_t n) {
        if (at + n > s.size()) {
            ok = false;
            return {};
        }
        std::string out = s.substr(at, n);
        at += n;
        return out;
    }
    std::string String() {
        size_t n = U8();
        n |= static_cast<size_t>(U8()) << 8;
        std::string text = Bytes(n);
        // Skips the NUL that follows the text.
        U8();
        return text;
    }
};

} // namespace

bool MovieClient::ReadReply(FileReply* reply, int limitMs) {
    std::string header = Read(8, limitMs);
    if (header.size() != 8 || header.compare(0, 4, "\xFF\xCC\xEE\xCC", 4) != 0)
        return false;
    // Starts at offset 4 to read the length that follows the marker.
    Cursor h{header, 4};
    uint32_t length = h.U32();
    std::string payload = Read(length, limitMs);
    if (payload.size() != length)
        return false;
    Cursor c{payload};
    if (c.U8() != 2)
        return false;
    reply->echoA = c.U32();
    reply->echoB = c.U32();
    reply->echoC = c.U32();
    reply->echoText = c.String();
    reply->failed = c.U8();
    reply->size = c.U32();
    // A failed reply (failed nonzero) carries an address string in place of the content.
    if (reply->failed == 0)
        reply->content = c.Bytes(reply->size);
    else
        reply->address = c.String();
    // The reply must be read without overrun and must use up the payload exactly, so trailing
    // bytes also count as malformed.
    return c.ok && c.at == payload.size();
}

bool MovieClient::WaitClosed(int limitMs) {
    return WaitPeerClosed(fd_, limitMs);
}

} // namespace testing_support
