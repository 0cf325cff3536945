#pragma once

// A scripted game movie for tests and benchmarks: connects to the resource
// server over loopback, greets, and speaks its framed messages.

#include <cstdint>
#include <string>

namespace testing_support {

struct FileReply {
    uint32_t echoA = 0, echoB = 0, echoC = 0;
    std::string echoText;
    uint8_t failed = 0;
    uint32_t size = 0;
    std::string content; // failed 0
    std::string address; // failed 1
};

class MovieClient {
public:
    MovieClient() = default;
    ~MovieClient();
    MovieClient(const MovieClient&) = delete;
    MovieClient& operator=(const MovieClient&) = delete;

    bool Connect(int port);
    void Disconnect();
    bool SendRaw(const std::string& bytes);
    // Sends the hello and checks the four-byte answer.
    bool Greet(int limitMs = 5000);

    static std::string U32(uint32_t value);
    static std::string StringRecord(const std::string& text);
    static std::string Frame(uint8_t type, const std::string& body);
    static std::string FileRequestFrame(uint32_t a, uint32_t b, uint32_t c, const std::string& echo,
                                        const std::string& path);
    static std::string SetAddressesFrame(const std::string& dir, const std::string& base);

    // Exactly n bytes, or fewer when the wait ran out or the peer closed.
    std::string Read(size_t n, int limitMs = 10000);
    // One framed FileReply; false when none arrived or it was malformed.
    bool ReadReply(FileReply* reply, int limitMs = 10000);
    // True when the server closed the connection within the wait.
    bool WaitClosed(int limitMs = 5000);

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace testing_support
