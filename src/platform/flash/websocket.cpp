/*
 * Server side of the WebSocket protocol for the bridge. ParseUpgradeRequest is fed the bytes
 * received so far until it returns Done, then the caller answers with SwitchingProtocols for the
 * parsed key, or with Refusal. After that, ParseClientFrame is called on buffered bytes and each
 * Done frame is passed through a MessageOrder to check fragment order; outgoing data goes out as
 * ServerFrame or CloseFrame. Both parsers report NeedMore, Done or Bad, and on Done they set
 * *consumed so the caller drops exactly the bytes used.
 */
#include "platform/flash/websocket.h"

#include <algorithm>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <vector>

namespace platform {
namespace websocket {
namespace {

// The fixed GUID that the protocol joins to the client's key before hashing.
const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII case-insensitive equality; lengths must match exactly.
bool SameText(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Trims only spaces and tabs; an all-blank string becomes empty.
std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// Whether a comma-separated header value lists `token`.
bool ListsToken(const std::string& value, const char* token) {
    size_t at = 0;
    // `<=` lets the element after a trailing comma be examined too. "keep-alive, Upgrade" checks
    // "keep-alive" and then "Upgrade", which matches "upgrade".
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos)
            comma = value.size();
        if (SameText(Trim(value.substr(at, comma - at)), token))
            return true;
        at = comma + 1;
    }
    return false;
}

// The characters allowed in an HTTP header name.
bool TokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool ValidKey(const std::string& key) {
    // A 16-byte nonce in base64 is always 24 characters ending in "==".
    if (key.size() != 24 || key[22] != '=' || key[23] != '=')
        return false;
    unsigned char decoded[24];
    int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()),
                            static_cast<int>(key.size()));
    return n == 18; // 16 bytes and the two the padding stands for
}

std::string Base64(const unsigned char* bytes, size_t size) {
    // EVP_EncodeBlock writes a NUL after its output, hence the +1; a 20-byte SHA-1 becomes 28
    // characters.
    std::vector<unsigned char> out(4 * ((size + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), bytes, static_cast<int>(size));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

Parse Fail(std::string* why, const char* text) {
    if (why)
        *why = text;
    return Parse::Bad;
}

} // namespace

Parse ParseUpgradeRequest(const char* data, size_t size, UpgradeRequest* out, size_t* consumed,
                          std::string* why) {
    // Anything but a GET is refused at its first bytes, not after 8 KB.
    const char kGet[] = "GET ";
    // Only the bytes received so far are compared, so a partial "GE" still waits for more.
    if (size > 0 && std::memcmp(data, kGet, std::min<size_t>(size, 4)) != 0)
        return Fail(why, "not a GET request");
    // Copies at most kMaxRequestBytes. If the blank line is not within them and that many bytes
    // have come, the request is refused; otherwise it waits.
    std::string text(data, std::min(size, kMaxRequestBytes));
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos)
        return size >= kMaxRequestBytes ? Fail(why, "the handshake is too long") : Parse::NeedMore;
    // Each remaining line keeps its CRLF, so find always succeeds in the loop below.
    text.resize(end + 2); // every line with its CRLF

    UpgradeRequest request;
    bool host = false, upgrade = false, connection = false, version = false;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t eol = text.find("\r\n", at);
        std::string line = text.substr(at, eol - at);
        at = eol + 2;
        for (char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return Fail(why, "a control character in the handshake");
        if (first) {
            first = false;
            // The first space after "GET " must start exactly " HTTP/1.1". "GET /s/h/80 HTTP/1.1"
            // gives target "/s/h/80", and a target containing a space fails the comparison.
            size_t space = line.find(' ', 4);
            if (space == std::string::npos ||
                line.compare(space, std::string::npos, " HTTP/1.1") != 0)
                return Fail(why, "not an HTTP/1.1 request line");
            request.target = line.substr(4, space - 4);
            if (request.target.empty() || request.target[0] != '/')
                return Fail(why, "the request target is not a path");
            continue;
        }
        // Lines continued with leading whitespace, and empty lines inside the header, are refused.
        if (line.empty() || line[0] == ' ' || line[0] == '\t')
            return Fail(why, "a folded or empty header line");
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return Fail(why, "a header line without a name");
        std::string name = line.substr(0, colon);
        for (char c : name)
            if (!TokenChar(c))
                return Fail(why, "a header name with a character no name has");
        std::string value = Trim(line.substr(colon + 1));
        // Host must be present; its value is not examined.
        if (SameText(name, "Host")) {
            host = true;
        } else if (SameText(name, "Upgrade")) {
            // Upgrade and Connection headers accumulate: any one listing the token is enough.
            upgrade = upgrade || ListsToken(value, "websocket");
        } else if (SameText(name, "Connection")) {
            connection = connection || ListsToken(value, "upgrade");
        } else if (SameText(name, "Sec-WebSocket-Version")) {
            // The last version header decides.
            version = value == "13";
        } else if (SameText(name, "Sec-WebSocket-Key")) {
            if (!request.key.empty())
                return Fail(why, "two keys");
            request.key = value;
        } else if (SameText(name, "Origin")) {
            // The last Origin wins; it is not checked here.
            request.origin = value;
        }
    }
    if (!host)
        return Fail(why, "no Host header");
    if (!upgrade || !connection)
        return Fail(why, "not a WebSocket upgrade");
    if (!version)
        return Fail(why, "not protocol version 13");
    if (!ValidKey(request.key))
        return Fail(why, "the key is not 16 bytes in base64");
    *out = std::move(request);
    *consumed = end + 4;
    return Parse::Done;
}

// SHA-1 of the key plus the GUID, in base64.
std::string AcceptKey(const std::string& key) {
    std::string joined = key + kGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return Base64(digest, sizeof digest);
}

std::string SwitchingProtocols(const std::string& key) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           AcceptKey(key) + "\r\n\r\n";
}

std::string Refusal(int status, const std::string& reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

// Byte 0 holds FIN, three reserved bits and the opcode; byte 1 holds the mask flag and a 7-bit
// length.
Parse ParseClientFrame(const uint8_t* data, size_t size, Frame* out, size_t* consumed,
                       std::string* why) {
    if (size < 2)
        return Parse::NeedMore;
    bool fin = (data[0] & 0x80) != 0;
    uint8_t opcode = data[0] & 0x0F;
    // No extensions are negotiated, so any reserved bit is refused.
    if (data[0] & 0x70)
        return Fail(why, "reserved bits set");
    bool control = (opcode & 0x8) != 0;
    if (opcode != kContinuation && opcode != kText && opcode != kBinary && opcode != kClose &&
        opcode != kPing && opcode != kPong)
        return Fail(why, "an unknown opcode");
    // Client frames must be masked.
    if (!(data[1] & 0x80))
        return Fail(why, "an unmasked client frame");
    uint64_t length = data[1] & 0x7F;
    size_t at = 2;
    // 126 means a 16-bit big-endian length follows, and 127 a 64-bit one.
    if (length == 126) {
        if (size < 4)
            return Parse::NeedMore;
        length = (static_cast<uint64_t>(data[2]) << 8) | data[3];
        at = 4;
    } else if (length == 127) {
        if (size < 10)
            return Parse::NeedMore;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | data[2 + i];
        at = 10;
    }
    if (control && (length > 125 || !fin))
        return Fail(why, "a control frame that is long or fragmented");
    // Checked as soon as the length is known, before any payload is waited for.
    if (length > kMaxPayload)
        return Fail(why, "a frame larger than a page's socket sends");
    // Needs the 4-byte mask and the whole payload: a 5-byte masked text frame needs 2 + 4 + 5 = 11
    // bytes.
    if (size < at + 4 + length)
        return Parse::NeedMore;
    const uint8_t* mask = data + at;
    at += 4;
    out->fin = fin;
    out->opcode = opcode;
    out->payload.resize(static_cast<size_t>(length));
    // Unmasking XORs each byte with mask byte i mod 4.
    for (size_t i = 0; i < length; ++i)
        out->payload[i] = static_cast<char>(data[at + i] ^ mask[i & 3]);
    *consumed = at + static_cast<size_t>(length);
    return Parse::Done;
}

// Server frames always have FIN set and are never masked. A 200-byte payload gets the header bytes
// 0x7E 0x00 0xC8.
std::string ServerFrame(uint8_t opcode, const char* payload, size_t size) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (size < 126) {
        frame += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int i = 7; i >= 0; --i)
            frame += static_cast<char>((static_cast<uint64_t>(size) >> (8 * i)) & 0xFF);
    }
    frame.append(payload, size);
    return frame;
}

std::string CloseFrame(uint16_t status) {
    // Status in big-endian, with no reason text.
    char code[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
    return ServerFrame(kClose, code, 2);
}

// A data frame may not start while a fragmented message is open, and a continuation is taken only
// while one is open. Text with fin = 0 opens a message, a final continuation closes it, and a
// Binary in between is refused.
bool MessageOrder::Accept(const Frame& frame) {
    if (frame.opcode & 0x8)
        return true; // control frames may come between fragments
    if (frame.opcode == kContinuation) {
        if (!open_)
            return false;
    } else if (open_) {
        return false;
    }
    open_ = !frame.fin;
    return true;
}

} // namespace websocket
} // namespace platform
