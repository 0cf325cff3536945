#pragma once

// The framing connection for the game movie. Before the hello it answers the
// Flash player's socket-policy request and checks the movie's four-byte
// hello; after it, it cuts the byte stream into frames:
//
//   FF CC EE CC | length L (u32 LE) | type (1 byte) | body (L - 1 bytes)
//
// and hands each frame's type and body to OnPacket. Garbage before a frame
// is skipped up to the next magic.
//
// A connection that has not greeted within 10 s is closed; once greeted it
// may idle as long as it likes. While more is queued for the peer than it
// should hold (it does not read), no frame is taken and nothing is read.

#include <cstdint>
#include <string>

#include "fileserver/packet_reader.h"
#include "fileserver/send_packet_pool.h"
#include "zolib/inet/custom_server_client_socket.h"

namespace fileserver {

constexpr uint32_t kFrameMagic = 0xCCEECCFF;
constexpr int kFrameHeaderBytes = 8;
// No message of the movie comes near this; a larger length field closes the
// connection instead of growing the buffer without end.
constexpr uint32_t kMaxFrameLength = 1024 * 1024;
// The Flash player's socket-policy request, with its terminating zero byte.
constexpr char kPolicyRequest[] = "<policy-file-request/>";
constexpr int kPolicyRequestBytes = 23;
extern const char kPolicyReply[];
constexpr uint64_t kHelloTimeoutMs = 10000;

class CCustomQkServerClientSocket : public zolib::inet::socket::CCustomServerClientSocket {
public:
    CCustomQkServerClientSocket(int fd, const sockaddr_in& peer);

    // Closes a connection that has not greeted in time, then the usual pass.
    void RunPass() override;
    void NotifyDisconnected() override;
    void ProcessReceived(zolib::inet::socket::ReceiveBuffer& buffer) override;
    int SendQueued() override { return sendPool.SendQueued(*this); }
    bool HasQueuedSend() override { return sendPool.HasQueued(); }
    bool WantsInput() override { return !sendPool.IsBackPressured(); }

    // One received frame: its type and a reader over the rest of its payload.
    virtual void OnPacket(uint8_t type, PacketReader* reader) = 0;
    // True when the first four received bytes are the hello.
    virtual bool CheckHello(const uint8_t* first) = 0;
    virtual void OnHello() {}

    CDataPacket* NewFramedPacket(uint8_t type);
    void SendFramedPacket(CDataPacket* packet);
    CDataPacket* NewRawPacket() { return sendPool.AllocPacket(); }

    CSendPacketPool sendPool;
    uint8_t handshaked = 0;
    std::wstring peerName; // "Swf Client" after the hello

private:
    // The greeting: a policy request answered, the hello checked. False when
    // the connection must wait for more bytes or was closed.
    bool Greet(zolib::inet::socket::ReceiveBuffer& buffer);
    void AnswerPolicyRequest(zolib::inet::socket::ReceiveBuffer& buffer);
    // Cuts frames from the buffer; false when the connection was closed.
    void DispatchFrames(zolib::inet::socket::ReceiveBuffer& buffer);
};

} // namespace fileserver
