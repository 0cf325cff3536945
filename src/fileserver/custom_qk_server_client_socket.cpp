/*
 * Turns one accepted connection's byte stream into framed messages for a subclass. ProcessReceived
 * is the entry point. Before the hello it calls Greet, which answers any policy requests and
 * checks the four hello bytes. After the hello it calls DispatchFrames, which hands frames to
 * OnPacket until the buffer runs short, the connection closes or the send queue backs up. Outgoing
 * frames start with NewFramedPacket and must end with SendFramedPacket.
 */
#include "fileserver/custom_qk_server_client_socket.h"

#include <algorithm>
#include <cstring>

#include "zolib/log.h"
#include "zolib/tick.h"

namespace fileserver {

using zolib::inet::socket::ReceiveBuffer;

const char kPolicyReply[] = "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from "
                            "domain=\"*\" to-ports=\"*\"/></cross-domain-policy>";

namespace {

const uint8_t kMagicBytes[4] = {0xFF, 0xCC, 0xEE, 0xCC};

// Reads the four bytes as a little-endian value; the top byte is widened to unsigned before its
// shift.
uint32_t LoadU32(const char* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

bool IsMagic(const char* p) {
    return std::memcmp(p, kMagicBytes, 4) == 0;
}

} // namespace

CCustomQkServerClientSocket::CCustomQkServerClientSocket(int fd, const sockaddr_in& peer)
    : CCustomServerClientSocket(fd, peer) {
    deadline = zolib::GetTick64() + kHelloTimeoutMs;
}

void CCustomQkServerClientSocket::RunPass() {
    // A deadline of 0 means the hello has arrived, so a greeted connection is never closed here.
    if (connected && !handshaked && deadline != 0 && zolib::GetTick64() >= deadline) {
        zolib::LogLine(zolib::kLogInfo, L"%ls:%d sent no hello within %d s, closing",
                       remoteIpText.c_str(), remotePort, static_cast<int>(kHelloTimeoutMs / 1000));
        Close();
        return;
    }
    CCustomServerClientSocket::RunPass();
}

void CCustomQkServerClientSocket::NotifyDisconnected() {
    CCustomServerClientSocket::NotifyDisconnected();
    // Cleared after the base class has handled the disconnect, so the object counts as not greeted
    // again.
    handshaked = 0;
    peerName.clear();
}

CDataPacket* CCustomQkServerClientSocket::NewFramedPacket(uint8_t type) {
    CDataPacket* packet = sendPool.AllocPacket();
    // The length is written as 0 here and patched at offset 4 later, so each such packet must be
    // queued through SendFramedPacket.
    sendPool.WriteBytes(packet, kMagicBytes, 4);
    sendPool.WriteU32(packet, 0); // length, filled in by SendFramedPacket
    sendPool.WriteU8(packet, type);
    return packet;
}

void CCustomQkServerClientSocket::SendFramedPacket(CDataPacket* packet) {
    // The length counts everything after the 8-byte header, including a file tail: a type byte
    // plus 10 body bytes gives Size 19 and length 11, and a 100-byte file tail makes it 111.
    sendPool.PatchU32(packet, 4,
                      static_cast<uint32_t>(static_cast<uint64_t>(packet->Size()) -
                                            kFrameHeaderBytes + packet->fileRemaining));
    sendPool.QueuePacket(packet);
}

void CCustomQkServerClientSocket::AnswerPolicyRequest(ReceiveBuffer& buffer) {
    zolib::LogLine(zolib::kLogInfo, L"Send policy datasize= %d", kPolicyRequestBytes);
    CDataPacket* packet = NewRawPacket();
    sendPool.WriteString(packet, kPolicyReply);
    sendPool.QueuePacket(packet);
    // Exactly the request's 23 bytes are consumed, so a hello sent right behind it stays in the
    // buffer for Greet.
    buffer.readPos += kPolicyRequestBytes;
}

void CCustomQkServerClientSocket::ProcessReceived(ReceiveBuffer& buffer) {
    if (!connected) {
        buffer.Empty();
        CompactReceive();
        return;
    }
    if (buffer.Unparsed() <= 0) {
        CompactReceive();
        return;
    }
    // When Greet returns false nothing more is parsed in this pass, and the unparsed bytes wait
    // for the next call.
    if (!handshaked && !Greet(buffer)) {
        CompactReceive();
        return;
    }
    DispatchFrames(buffer);
    if (connected)
        CompactReceive();
}

// Only the exact request bytes are a policy request: a hello and a small
// frame can add up to the same 23 bytes. A first byte that could begin the
// request waits until the request is complete or has been ruled out.
bool CCustomQkServerClientSocket::Greet(ReceiveBuffer& buffer) {
    for (;;) {
        int unparsed = buffer.Unparsed();
        int common = std::min(unparsed, kPolicyRequestBytes);
        // Only the bytes that have arrived are compared. Ten bytes matching the request's first
        // ten make the connection wait, while a differing first byte leaves the loop at once and
        // the bytes are taken as the hello.
        if (std::memcmp(buffer.readPos, kPolicyRequest, static_cast<size_t>(common)) != 0)
            break;
        if (unparsed < kPolicyRequestBytes)
            return false; // part of a policy request so far
        AnswerPolicyRequest(buffer);
        if (buffer.Unparsed() == 0)
            return false;
    }
    if (buffer.Unparsed() < 4)
        return false; // the check is repeated when more bytes have arrived
    if (!CheckHello(reinterpret_cast<const uint8_t*>(buffer.readPos))) {
        zolib::LogLine(zolib::kLogInfo, L"check 失败，关闭");
        Close();
        return false;
    }
    handshaked = 1;
    deadline = 0;
    peerName = L"Swf Client";
    // Only the hello is consumed, so bytes behind it reach DispatchFrames in the same call.
    buffer.readPos += 4;
    OnHello();
    return true;
}

void CCustomQkServerClientSocket::DispatchFrames(ReceiveBuffer& buffer) {
    // A peer that does not read its replies gets no more until it does.
    while (connected && buffer.Unparsed() >= kFrameHeaderBytes && !sendPool.IsBackPressured()) {
        if (!IsMagic(buffer.readPos)) {
            const char* dataEnd = buffer.start + buffer.length;
            const char* found = nullptr;
            for (const char* p = buffer.readPos + 1; p + 4 <= dataEnd; ++p) {
                if (IsMagic(p)) {
                    found = p;
                    break;
                }
            }
            if (!found) {
                // Keep the last three bytes: they may be the start of a magic
                // whose rest has not arrived yet.
                buffer.readPos = buffer.start + buffer.length - 3;
                zolib::LogLine(zolib::kLogError,
                               L"%ls recv invalid server data, proto header can not be found",
                               peerName.c_str());
                return;
            }
            zolib::LogLine(zolib::kLogError,
                           L"%ls recv invalid server data, proto header refound after %d bytes",
                           peerName.c_str(), static_cast<int>(found - buffer.readPos));
            buffer.readPos = const_cast<char*>(found);
            continue;
        }
        uint32_t length = LoadU32(buffer.readPos + 4);
        // This is checked before waiting for the body, so a huge length field closes the
        // connection instead of holding bytes for it.
        if (length > kMaxFrameLength) {
            zolib::LogLine(zolib::kLogError,
                           L"%ls recv invalid server packet, packet size too large(%u)",
                           peerName.c_str(), length);
            Close();
            return;
        }
        // Unparsed is at least 8 here, so the subtraction stays non-negative: with 20 bytes
        // unparsed, a frame length of up to 12 can be taken.
        if (length > static_cast<uint32_t>(buffer.Unparsed() - kFrameHeaderBytes))
            return; // incomplete: wait for more bytes
        const auto* payload = reinterpret_cast<const uint8_t*>(buffer.readPos + kFrameHeaderBytes);
        buffer.readPos += kFrameHeaderBytes + length;
        // The first payload byte is the type and the reader covers the other length - 1 bytes; a
        // zero-length frame is consumed and only logged.
        if (length >= 1) {
            PacketReader reader{payload, payload + 1, payload + length};
            OnPacket(payload[0], &reader);
        } else {
            zolib::LogLine(zolib::kLogError,
                           L"%ls recv invalid server packet, packet size to few(%d)",
                           peerName.c_str(), 0);
        }
    }
}

} // namespace fileserver
