#pragma once

// A WebSocket client for tests, written from the protocol: the opening
// handshake and masked frames, over a blocking loopback socket with waits
// bounded by poll. It checks what a server sends instead of trusting it.

#include <cstdint>
#include <string>

namespace testing_support {

class WebSocketClient {
public:
    struct Frame {
        bool fin = false;
        uint8_t opcode = 0;
        std::string payload;
    };

    WebSocketClient() = default;
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    bool Connect(int port);
    void Disconnect();
    bool SendRaw(const std::string& bytes);

    // The sample key of the protocol's text, whose accept value is known.
    static constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
    static std::string UpgradeRequest(const std::string& target, const std::string& origin = "");
    // Sends the handshake; the answer's status code (0: none came) and its
    // header lines. The answer is read a byte at a time, so a frame right
    // behind it stays for ReadFrame.
    int Handshake(const std::string& target, const std::string& origin = "",
                  std::string* headers = nullptr, int limitMs = 5000);

    // A masked frame.
    static std::string MaskedFrame(uint8_t opcode, const std::string& payload, bool fin = true);
    bool Send(uint8_t opcode, const std::string& payload, bool fin = true) {
        return SendRaw(MaskedFrame(opcode, payload, fin));
    }
    // One server frame; false when none came or it was masked or malformed.
    bool ReadFrame(Frame* frame, int limitMs = 5000);
    // Binary payloads until `n` bytes came; stops early at anything else.
    std::string ReadBinary(size_t n, int limitMs = 10000);
    // True when the server closed the connection within the wait.
    bool WaitClosed(int limitMs = 5000);

private:
    std::string Read(size_t n, int limitMs);
    int fd_ = -1;
};

} // namespace testing_support
