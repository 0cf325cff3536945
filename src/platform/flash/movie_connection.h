#pragma once

// A movie's socket to the local resource server, spoken as the Flash player
// speaks it: the socket-policy request and its reply, the four-byte hello
// and its answer, then framed messages.
//
//   frame:  FF CC EE CC | UI32 length | type byte | body        (length = 1 + body)
//   string: UI16 length | bytes | 0
//   1 SetAddresses  string cache directory, string resource base
//   2 FileRequest   UI32 echo a, b, c, string echo text, string path
//     FileReply     UI32 echo a, b, c, string echo text, UI8 failed, UI32 size,
//                   then the content (failed 0) or the address (failed 1)
//
// The player numbers its requests in echo c and names the path in the echo
// text, so a reply finds its request whatever order replies come in. Only
// the loopback interface is reached; the socket is watched by the loop, so
// nothing blocks the user-interface thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/message_queue.h"

namespace platform {

class FlashPlayer;

class MovieConnection {
public:
    // Starts connecting; null (after a log line) when the host is not this
    // machine or no socket can be made.
    static std::unique_ptr<MovieConnection> Open(FlashPlayer* player, const std::string& host,
                                                 int port);
    ~MovieConnection();
    MovieConnection(const MovieConnection&) = delete;
    MovieConnection& operator=(const MovieConnection&) = delete;

    void SetAddresses(const std::string& dir, const std::string& base);
    void Request(const std::string& path, uint32_t echoA, uint32_t echoB);

    // The largest reply frame taken; a larger one ends the connection.
    static constexpr uint32_t kMaxFrame = 64u << 20;

private:
    enum class State { Connecting, Policy, Hello, Ready, Closed };

    MovieConnection(FlashPlayer* player, int fd);
    void OnReady(short revents);
    void Send(const std::string& bytes);
    void QueueFrame(const std::string& frame);
    void Flush();
    void Receive();
    void Parse();
    void Close(const std::string& why);
    void Watch();

    FlashPlayer* player_;
    int fd_;
    State state_ = State::Connecting;
    std::string out_, in_;
    std::string pending_; // frames asked for before the hello was answered
    uint32_t nextSerial_ = 1;
    std::map<uint32_t, std::string> requests_; // serial -> path
    std::shared_ptr<bool> alive_;
};

} // namespace platform
