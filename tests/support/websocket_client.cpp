/*
 * A minimal WebSocket client over loopback for testing the server's upgrade path. Handshake sends
 * an upgrade request with a fixed key and returns the status code. After that, MaskedFrame builds
 * client frames for SendRaw, and ReadFrame or ReadBinary parse server frames. All reads go through
 * ReceiveUpTo, so each one gives up after limitMs and returns what arrived.
 */
#include "support/websocket_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http_server.h"

namespace testing_support {

WebSocketClient::~WebSocketClient() {
    Disconnect();
}

bool WebSocketClient::Connect(int port) {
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
    return true;
}

void WebSocketClient::Disconnect() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool WebSocketClient::SendRaw(const std::string& bytes) {
    return SendAll(fd_, bytes);
}

std::string WebSocketClient::UpgradeRequest(const std::string& target, const std::string& origin) {
    std::string request = "GET " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: " +
                          std::string(kKey) + "\r\n";
    if (!origin.empty())
        request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
}

// Returns the HTTP status code, or 0 when sending, reading or the status line fails.
int WebSocketClient::Handshake(const std::string& target, const std::string& origin,
                               std::string* headers, int limitMs) {
    if (!SendRaw(UpgradeRequest(target, origin)))
        return 0;
    std::string answer;
    size_t end;
    while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
        // Reads one byte at a time so nothing after the blank line, such as a first frame, gets
        // consumed here.
        std::string more = Read(1, limitMs);
        if (more.empty())
            return 0;
        answer += more;
    }
    if (headers)
        *headers = answer.substr(0, end + 2);
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0)
        return 0;
    return std::atoi(answer.c_str() + 9);
}

// Client frames are always masked. Lengths under 126 fit in the second byte, lengths up to 65535
// use 126 plus two big-endian bytes, and larger ones use 127 plus eight. For example, a 200-byte
// payload gives the bytes 0xFE 0x00 0xC8.
std::string WebSocketClient::MaskedFrame(uint8_t opcode, const std::string& payload, bool fin) {
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
    size_t n = payload.size();
    if (n < 126) {
        frame += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            frame += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
    frame.append(mask, 4);
    // Each payload byte is XORed with the mask byte at its index modulo 4.
    for (size_t i = 0; i < n; ++i)
        frame += static_cast<char>(payload[i] ^ mask[i & 3]);
    return frame;
}

bool WebSocketClient::ReadFrame(Frame* frame, int limitMs) {
    std::string head = Read(2, limitMs);
    // Rejects masked server frames and any frame with a reserved bit set.
    if (head.size() != 2 || (head[1] & 0x80) || (head[0] & 0x70))
        return false;
    frame->fin = (head[0] & 0x80) != 0;
    frame->opcode = head[0] & 0x0F;
    uint64_t n = head[1] & 0x7F;
    int extra = n == 126 ? 2 : n == 127 ? 8 : 0;
    if (extra) {
        std::string length = Read(static_cast<size_t>(extra), limitMs);
        if (length.size() != static_cast<size_t>(extra))
            return false;
        n = 0;
        for (char c : length)
            n = (n << 8) | static_cast<uint8_t>(c);
    }
    frame->payload = Read(static_cast<size_t>(n), limitMs);
    return frame->payload.size() == n;
}

std::string WebSocketClient::ReadBinary(size_t n, int limitMs) {
    std::string out;
    Frame frame;
    // Whole frames are appended, so the result can exceed n. It stops early at a non-binary frame,
    // a continuation frame included, or at a failed read.
    while (out.size() < n && ReadFrame(&frame, limitMs) && frame.opcode == 0x2)
        out += frame.payload;
    return out;
}

bool WebSocketClient::WaitClosed(int limitMs) {
    return WaitPeerClosed(fd_, limitMs);
}

std::string WebSocketClient::Read(size_t n, int limitMs) {
    return ReceiveUpTo(fd_, n, limitMs);
}

} // namespace testing_support
