/*
 * Runs one movie's TCP connection to a loopback resource server without blocking the loop. Open
 * starts a non-blocking connect and registers the descriptor with the desktop loop, and OnReady
 * then drives the connection through Connecting, Policy, Hello, Ready and Closed. Frames from
 * SetAddresses and Request wait in pending_ until the hello is answered, then leave through out_
 * and Flush. Received bytes collect in in_, and Parse matches each FileReply to its request by
 * serial before handing the result to the player's OnFileReply. Each step that can reach a player
 * callback holds a copy of alive_, so it can see when that callback destroyed the connection and
 * stop touching members.
 */
#include "platform/flash/movie_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/desktop.h"
#include "platform/flash/flash_player.h"

namespace platform {
namespace {

const char kPolicyRequest[] = "<policy-file-request/>"; // sent with its zero byte
const char kHello[] = "FLH1";
const char kHelloReply[] = "FLOK";
const char kMagic[] = "\xFF\xCC\xEE\xCC";

// The value is written little-endian, so v = 0x01020304 gives the bytes 04 03 02 01.
std::string U32(uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    return std::string(b, 4);
}

// The caller must make sure that at + 4 <= s.size(). The top byte is widened before its shift,
// because shifting a byte of 0x80 or more left by 24 as an int would overflow.
uint32_t ReadU32(const std::string& s, size_t at) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data() + at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// The length field is two bytes, so longer text is cut to 65535 bytes. For example, "ab" becomes
// 02 00 'a' 'b' 00.
std::string StringRecord(const std::string& text) {
    size_t n = std::min<size_t>(text.size(), 0xFFFF);
    std::string out;
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += text.substr(0, n);
    out += '\0';
    return out;
}

// The length counts the type byte as well as the body. An empty body gives a length of 1, so every
// frame is at least 9 bytes long.
std::string Frame(uint8_t type, const std::string& body) {
    return std::string(kMagic, 4) + U32(static_cast<uint32_t>(body.size() + 1)) +
           static_cast<char>(type) + body;
}

// A bounded reader over one frame's payload.
struct PayloadReader {
    const std::string& s;
    size_t at = 0;
    bool ok = true;
    // Once a read runs past the payload, ok stays false and every later read returns zero or
    // empty. Parse can therefore read a whole reply and test ok once at the end.
    bool Need(size_t n) {
        if (at + n > s.size())
            ok = false;
        return ok;
    }
    uint32_t U32() {
        if (!Need(4))
            return 0;
        at += 4;
        return ReadU32(s, at - 4);
    }
    uint8_t U8() { return Need(1) ? static_cast<uint8_t>(s[at++]) : 0; }
    std::string Bytes(size_t n) {
        if (!Need(n))
            return {};
        at += n;
        return s.substr(at - n, n);
    }
    // Reads a two-byte length (low byte first), then that many bytes, then the terminator. The
    // terminator is skipped without checking its value.
    std::string String() {
        size_t n = U8();
        n |= static_cast<size_t>(U8()) << 8;
        std::string text = Bytes(n);
        U8();
        return text;
    }
};

bool LoopbackAddress(const std::string& host, in_addr* out) {
    std::string name = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, name.c_str(), out) != 1)
        return false;
    return (ntohl(out->s_addr) >> 24) == 127;
}

} // namespace

std::unique_ptr<MovieConnection> MovieConnection::Open(FlashPlayer* player, const std::string& host,
                                                       int port) {
    in_addr address{};
    if (!LoopbackAddress(host, &address)) {
        player->Log("connect refused: " + host + " is not this machine");
        return nullptr;
    }
    if (port <= 0 || port > 65535) {
        player->Log("connect refused: port " + std::to_string(port));
        return nullptr;
    }
    // The socket is non-blocking, so connect returns at once, usually with EINPROGRESS. OnReady
    // learns the outcome when the loop reports the socket writable or in error.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        player->Log(std::string("connect failed: ") + std::strerror(errno));
        return nullptr;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 &&
        errno != EINPROGRESS) {
        player->Log("connect to " + host + ":" + std::to_string(port) +
                    " failed: " + std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    // Watch asks for POLLOUT while the state is Connecting, which is how the end of the connect is
    // noticed.
    std::unique_ptr<MovieConnection> c(new MovieConnection(player, fd));
    c->Watch();
    return c;
}

MovieConnection::MovieConnection(FlashPlayer* player, int fd)
    : player_(player), fd_(fd), alive_(std::make_shared<bool>(true)) {}

// alive_ is cleared first, so a loop callback already queued for this object, and any method
// further up the stack, sees that the connection is gone. The unwatch is skipped when Find gives
// no desktop.
MovieConnection::~MovieConnection() {
    *alive_ = false;
    if (fd_ >= 0) {
        if (Desktop* d = Desktop::Find())
            d->UnwatchFd(fd_);
        ::close(fd_);
    }
}

// Asks for POLLOUT only while connecting or while out_ holds unsent bytes. The callback holds a
// weak reference to alive_ and does nothing once the connection is destroyed or dead.
void MovieConnection::Watch() {
    if (fd_ < 0)
        return;
    short events = POLLIN;
    if (state_ == State::Connecting || !out_.empty())
        events |= POLLOUT;
    std::weak_ptr<bool> alive = alive_;
    Desktop::Get().WatchFd(fd_, events, [this, alive](short revents) {
        if (auto a = alive.lock(); a && *a)
            OnReady(revents);
    });
}

// Close runs at most once. After it, fd_ is -1, so Flush and Watch do nothing.
void MovieConnection::Close(const std::string& why) {
    if (state_ == State::Closed)
        return;
    state_ = State::Closed;
    player_->Log("connection closed: " + why);
    Desktop::Get().UnwatchFd(fd_);
    ::close(fd_);
    fd_ = -1;
    // Requests still open fail, as a broken socket fails them in the player.
    std::map<uint32_t, std::string> open;
    // The map is moved out before any callback runs. A callback that calls Request then meets a
    // closed connection, which fails that request at once instead of adding to the map being
    // walked.
    open.swap(requests_);
    std::shared_ptr<bool> alive = alive_;
    for (auto& [serial, path] : open) {
        player_->OnFileReply(path, true, "", 0);
        // A reply callback may destroy this connection. The local copy of alive_ keeps the flag
        // readable so the loop can stop.
        if (!*alive)
            return;
    }
}

void MovieConnection::OnReady(short revents) {
    std::shared_ptr<bool> alive = alive_;
    if (state_ == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the connect. When the loop reports an error or hang-up but
        // SO_ERROR is zero, ECONNREFUSED is reported in its place.
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || (revents & (POLLERR | POLLHUP))) {
            Close(std::string("connect failed: ") + std::strerror(error ? error : ECONNREFUSED));
            return;
        }
        // If there is neither an error nor a writable socket yet, the connection waits for the
        // next wake-up.
        if (!(revents & POLLOUT))
            return;
        state_ = State::Policy;
        Send(std::string(kPolicyRequest, sizeof kPolicyRequest)); // with its zero byte
    }
    if (revents & POLLOUT)
        Flush();
    // Flush may close the socket, and a close runs player callbacks. State and alive are therefore
    // checked again before reading.
    if (*alive && state_ != State::Closed && (revents & (POLLIN | POLLHUP | POLLERR)))
        Receive();
    // Watching again lets the POLLOUT interest follow whether out_ still holds bytes.
    if (*alive && state_ != State::Closed)
        Watch();
}

void MovieConnection::Send(const std::string& bytes) {
    out_ += bytes;
    Flush();
}

// Before Ready, the frame waits in pending_, because the server takes frames only after the policy
// and hello exchange. Parse sends all of pending_ at once when the hello reply arrives.
void MovieConnection::QueueFrame(const std::string& frame) {
    if (state_ == State::Closed) {
        player_->Log("not sent: the connection is closed");
        return;
    }
    if (state_ == State::Ready)
        Send(frame);
    else
        pending_ += frame;
}

void MovieConnection::Flush() {
    // Nothing is sent while connecting; OnReady moves to Policy before its first Send. After a
    // partial send, the unsent rest stays at the front of out_.
    while (!out_.empty() && fd_ >= 0 && state_ != State::Connecting) {
        ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            out_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The kernel buffer is full, so the connection watches for POLLOUT and continues on a
        // later wake-up.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Watch();
            return;
        }
        Close(std::string("send failed: ") + std::strerror(errno));
        return;
    }
}

void MovieConnection::SetAddresses(const std::string& dir, const std::string& base) {
    QueueFrame(Frame(1, StringRecord(dir) + StringRecord(base)));
}

void MovieConnection::Request(const std::string& path, uint32_t echoA, uint32_t echoB) {
    // A closed connection fails the request at once through the player, in the same way that Close
    // fails requests still open.
    if (state_ == State::Closed) {
        player_->OnFileReply(path, true, "", 0);
        return;
    }
    // The serial is the key Parse looks up to find the path. The path goes out twice: once as the
    // echo text and once as the requested path.
    uint32_t serial = nextSerial_++;
    requests_[serial] = path;
    QueueFrame(
        Frame(2, U32(echoA) + U32(echoB) + U32(serial) + StringRecord(path) + StringRecord(path)));
}

void MovieConnection::Receive() {
    // Reads until the socket would block, so one wake-up takes everything waiting.
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            in_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A zero read means the server closed the connection; any other error ends it as well.
        std::shared_ptr<bool> alive = alive_;
        Parse(); // what came before the close still counts
        // Parse may already have closed or destroyed the connection.
        if (*alive)
            Close(n == 0 ? "the server closed it" : std::string(std::strerror(errno)));
        return;
    }
    Parse();
}

void MovieConnection::Parse() {
    std::shared_ptr<bool> alive = alive_;
    for (;;) {
        // The policy reply is a two-byte little-endian length n followed by n + 1 more bytes, so n
        // = 100 needs 103 bytes in in_. Its content is discarded unread.
        if (state_ == State::Policy) {
            if (in_.size() < 2)
                return;
            size_t n = static_cast<uint8_t>(in_[0]) | (static_cast<uint8_t>(in_[1]) << 8);
            if (in_.size() < n + 3)
                return;
            in_.erase(0, n + 3);
            state_ = State::Hello;
            // Only the four hello bytes are sent, because building the string stops at the first
            // zero.
            Send(kHello);
            continue;
        }
        if (state_ == State::Hello) {
            if (in_.size() < 4)
                return;
            if (in_.compare(0, 4, kHelloReply) != 0) {
                Close("the server did not answer the hello");
                return;
            }
            in_.erase(0, 4);
            state_ = State::Ready;
            // Log reaches the player and may destroy this connection, which is why alive is
            // checked next.
            player_->Log("connected");
            if (!*alive)
                return;
            // Frames asked for before Ready leave in the order they were queued, ahead of any
            // later frame.
            std::string frames;
            frames.swap(pending_);
            Send(frames);
            continue;
        }
        if (state_ != State::Ready || in_.size() < 8)
            return;
        if (in_.compare(0, 4, kMagic, 4) != 0) {
            Close("a reply without its frame magic");
            return;
        }
        uint32_t length = ReadU32(in_, 4);
        // A zero length cannot hold the type byte. A length over kMaxFrame ends the connection
        // instead of buffering up to 4 GiB.
        if (length > kMaxFrame || length == 0) {
            Close("a reply frame of " + std::to_string(length) + " bytes");
            return;
        }
        // A partial frame stays in in_ until the rest arrives.
        if (in_.size() < 8 + static_cast<size_t>(length))
            return;
        std::string payload = in_.substr(8, length);
        in_.erase(0, 8 + static_cast<size_t>(length));
        // Reads the FileReply fields in order, and the two echo words and the echo text are
        // ignored. Content of size bytes is taken only when failed is 0. A size larger than the
        // payload sets ok to false.
        PayloadReader c{payload};
        uint8_t type = c.U8();
        c.U32();
        c.U32();
        uint32_t serial = c.U32();
        c.String();
        uint8_t failed = c.U8();
        uint32_t size = c.U32();
        std::string content;
        if (failed == 0)
            content = c.Bytes(size);
        else
            c.String();
        // A malformed frame or one of the wrong type has already been removed from in_, so the
        // loop moves on to the next frame.
        if (type != 2 || !c.ok) {
            player_->Log("a malformed reply was skipped");
            continue;
        }
        auto it = requests_.find(serial);
        // A serial that was never sent or was already answered finds no entry and is skipped.
        if (it == requests_.end()) {
            player_->Log("a reply nobody asked for was skipped");
            continue;
        }
        // The entry is removed before the callback. A callback that sends a new request, or closes
        // the connection, therefore does not meet this entry again.
        std::string path = it->second;
        requests_.erase(it);
        // The player receives size as the server sent it, even when the reply failed and content
        // is empty.
        player_->OnFileReply(path, failed != 0, content, size);
        if (!*alive || state_ == State::Closed)
            return;
    }
}

} // namespace platform
