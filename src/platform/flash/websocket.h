#pragma once

// The server side of the WebSocket protocol, as much of it as a page's
// sockets need: the opening handshake (an HTTP/1.1 GET asking for an
// upgrade, answered with 101 and the accept key) and the frames after it.
//
//   frame:  FIN RSV1-3 opcode (1 byte) | MASK len7 (1 byte)
//           | len16 (len7 = 126) or len64 (len7 = 127)
//           | masking key (4 bytes, client frames only) | payload
//
// Clients must mask their frames and servers must not; no extension is
// negotiated, so the reserved bits stay clear. Control frames (close, ping,
// pong) carry at most 125 bytes and are never fragmented. Both parsers read
// from the front of a buffer and say how much of it they took, so a
// connection parses its input in place as it arrives.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace websocket {

enum class Parse { NeedMore, Done, Bad };

struct UpgradeRequest {
    std::string target; // the request target: a path and maybe a query
    std::string origin; // the Origin header; empty when there is none
    std::string key;    // Sec-WebSocket-Key as sent
};

// The handshake may not be longer than this, header lines included.
constexpr size_t kMaxRequestBytes = 8192;
// A data frame may not carry more than this (the page's sockets send far less).
constexpr uint64_t kMaxPayload = 1u << 20;

// Parses the opening handshake at the front of data. Done: `out` holds it
// and `consumed` is its length with the blank line. Bad: `why` says what is
// wrong, for the log and the reason phrase.
Parse ParseUpgradeRequest(const char* data, size_t size, UpgradeRequest* out, size_t* consumed,
                          std::string* why);

// base64(SHA-1(key + the protocol's GUID)).
std::string AcceptKey(const std::string& key);
std::string SwitchingProtocols(const std::string& key);
// An HTTP answer that refuses the upgrade; the connection closes after it.
std::string Refusal(int status, const std::string& reason);

enum Opcode : uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

struct Frame {
    bool fin = false;
    uint8_t opcode = 0;
    std::string payload; // unmasked
};

// Parses one client frame at the front of data, unmasking its payload.
Parse ParseClientFrame(const uint8_t* data, size_t size, Frame* out, size_t* consumed,
                       std::string* why);

// A server frame, final and unmasked.
std::string ServerFrame(uint8_t opcode, const char* payload, size_t size);
// A close frame with its status code (1000 normal, 1002 protocol error,
// 1009 too big, 1011 the peer failed).
std::string CloseFrame(uint16_t status);

// Follows the data frames of a connection: a continuation belongs to a
// message begun by a text or binary frame that was not final, and a new
// message may not begin while one is unfinished. False on a frame that
// breaks that order.
class MessageOrder {
public:
    bool Accept(const Frame& frame);

private:
    bool open_ = false;
};

} // namespace websocket
} // namespace platform
