/*
 * Proxies WebSocket connections from a page to TCP ports on this machine. SocketBridge listens on
 * a kernel-chosen loopback port, and ProxyUrl names a target as /SECRET/HOST/PORT under it; the
 * secret is 16 random bytes written in hex. Each accepted socket becomes a Connection. A
 * Connection parses the HTTP upgrade, checks the secret, origin, host and port, connects to the
 * target, and only then answers the handshake. After that, client frame payloads go to the target
 * and target bytes come back as binary frames. Every descriptor is driven by the desktop loop with
 * interest recomputed by Rewatch, and closed Connections are freed later by a posted reap task.
 */
#include "platform/flash/socket_bridge.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/desktop.h"
#include "platform/flash/websocket.h"

namespace platform {
namespace {

// A side stops reading while the queue towards the other side holds this much.
constexpr size_t kHighWater = 1u << 20;
// Bytes taken from one descriptor per wake-up, so one busy connection
// cannot keep the loop from everything else.
constexpr size_t kReadPerWake = 256u << 10;
// Each recv takes at most this many bytes into a stack buffer.
constexpr size_t kReadChunk = 64u << 10;

// Writes two lowercase hex digits per byte, high nibble first, so the byte 0xa5 gives "a5".
std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// host must be this machine: localhost or an IPv4 literal in 127.0.0.0/8.
bool LoopbackHost(const std::string& host, in_addr* out) {
    std::string name = host == "localhost" ? "127.0.0.1" : host;
    return inet_pton(AF_INET, name.c_str(), out) == 1 && (ntohl(out->s_addr) >> 24) == 127;
}

// Accepts digits only, with no leading zero and at most five of them. "8080" passes, while "080",
// "0", "" and "70000" do not.
bool ParsePort(const std::string& text, int* port) {
    if (text.empty() || text.size() > 5 || text[0] == '0')
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return false;
    *port = value;
    return true;
}

// "/SECRET/HOST/PORT" split in its three parts; false for any other shape.
bool SplitTarget(const std::string& target, std::string* secret, std::string* host,
                 std::string* port) {
    // Splits on every slash after the first, so an empty part still counts. "/s/h/" gives three
    // parts with an empty port, which ParsePort later rejects, while "/s/h/1/x" has four parts and
    // fails here.
    if (target.empty() || target[0] != '/')
        return false;
    std::vector<std::string> parts;
    size_t at = 1;
    for (;;) {
        size_t slash = target.find('/', at);
        parts.push_back(target.substr(at, slash == std::string::npos ? slash : slash - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    if (parts.size() != 3)
        return false;
    *secret = parts[0];
    *host = parts[1];
    *port = parts[2];
    return true;
}

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

} // namespace

// One page socket: the WebSocket the page opened, and the TCP connection
// made for it once its handshake named a target.
//
//   page --ws frames--> wsIn_ --payloads--> tcpOut_ --> target
//   page <--ws frames-- wsOut_ <--frames of-- bytes read from the target
//
// wsOut_ also holds the handshake's answer and the closing frame.
class SocketBridge::Connection {
public:
    Connection(SocketBridge* bridge, int ws) : bridge_(bridge), ws_(ws) {}
    ~Connection() { Close(); }

    // In the Handshake state, Rewatch asks only for POLLIN on the page socket.
    void Begin() { Rewatch(); }
    bool Closed() const { return state_ == State::Closed; }

private:
    enum class State { Handshake, Connecting, Open, Closed };

    void Log(const std::string& line) {
        if (bridge_->log_)
            bridge_->log_(line);
    }

    // What each descriptor waits for follows from the state and the queues.
    void Rewatch() {
        // The page socket is read during the handshake. Once open, it is read only while tcpOut_
        // stays under kHighWater, so a slow target holds back the page; the target socket is
        // likewise read only while wsOut_ stays under that mark. While connecting, POLLOUT on the
        // target reports the connect result.
        if (state_ == State::Closed)
            return;
        short wsEvents = 0;
        if (!draining_ &&
            (state_ == State::Handshake || (state_ == State::Open && tcpOut_.size() < kHighWater)))
            wsEvents |= POLLIN;
        if (!wsOut_.empty())
            wsEvents |= POLLOUT;
        Watch(ws_, wsEvents, &wsEvents_, [this](short revents) { OnWebSocket(revents); });
        if (tcp_ >= 0) {
            short tcpEvents = 0;
            if (state_ == State::Connecting || !tcpOut_.empty())
                tcpEvents |= POLLOUT;
            if (state_ == State::Open && !draining_ && wsOut_.size() < kHighWater)
                tcpEvents |= POLLIN;
            Watch(tcp_, tcpEvents, &tcpEvents_, [this](short revents) { OnTarget(revents); });
        }
    }

    // Skips the call when the interest has not changed, and unwatches when it is zero. The
    // callback holds only a weak reference to alive_, so it does nothing once the connection has
    // closed or been freed.
    void Watch(int fd, short events, short* current, std::function<void(short)> callback) {
        if (events == *current)
            return;
        *current = events;
        if (events == 0) {
            Desktop::Get().UnwatchFd(fd);
            return;
        }
        std::weak_ptr<bool> alive = alive_;
        Desktop::Get().WatchFd(fd, events, [alive, callback](short revents) {
            if (auto a = alive.lock(); a && *a)
                callback(revents);
        });
    }

    void Close() {
        if (state_ == State::Closed)
            return;
        // Clearing alive_ stops queued callbacks and tells callers further up the stack to stop.
        // The object stays in connections_ until the reap task runs, and the unwatch is skipped
        // when Find gives no desktop.
        state_ = State::Closed;
        *alive_ = false;
        Desktop* desktop = Desktop::Find();
        for (int* fd : {&ws_, &tcp_}) {
            if (*fd < 0)
                continue;
            if (desktop)
                desktop->UnwatchFd(*fd);
            ::close(*fd);
            *fd = -1;
        }
        // Logged only when a target was named. Refuse clears target_, so a refused socket logs its
        // own line without byte counts.
        if (!target_.empty())
            Log("socket to " + target_ + " closed: " + std::to_string(toTarget_) + " bytes sent, " +
                std::to_string(fromTarget_) + " received");
        bridge_->ScheduleReap();
    }

    // Refuses the handshake with an HTTP status and closes once it is sent.
    void Refuse(int status, const std::string& reason, const std::string& why) {
        Log("socket " + (target_.empty() ? std::string("handshake") : "to " + target_) +
            " refused: " + why);
        target_.clear();
        // wsOut_ is replaced, not appended to. With draining set and tcpOut_ empty, FlushWebSocket
        // closes the connection as soon as the refusal has been sent.
        wsOut_ = websocket::Refusal(status, reason);
        draining_ = true;
        state_ = State::Open; // nothing more is read; the answer is flushed, then the close
        FlushWebSocket();
    }

    // Ends both sides once what is queued has gone out.
    void Drain() {
        // Draining stops all reads. Whichever flush empties the last queue then calls Close.
        draining_ = true;
        if (wsOut_.empty() && tcpOut_.empty())
            Close();
    }

    // Writes first, then reads unless draining. A hang-up or error also leads to a read, whose
    // zero or failing recv ends the connection.
    void OnWebSocket(short revents) {
        std::shared_ptr<bool> alive = alive_;
        if (revents & POLLOUT)
            FlushWebSocket();
        if (*alive && !draining_ && (revents & (POLLIN | POLLHUP | POLLERR)))
            ReadWebSocket();
        if (*alive)
            Rewatch();
    }

    void OnTarget(short revents) {
        std::shared_ptr<bool> alive = alive_;
        if (state_ == State::Connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(tcp_, SOL_SOCKET, SO_ERROR, &error, &length);
            // Woken with nothing to report yet, so the connection keeps waiting.
            if (error == 0 && !(revents & POLLOUT) && !(revents & (POLLERR | POLLHUP)))
                return;
            // A failed connect is answered to the page with 502 instead of the 101 answer.
            if (error != 0 || (revents & (POLLERR | POLLHUP))) {
                Refuse(502, "Bad Gateway",
                       std::string("cannot connect: ") +
                           std::strerror(error ? error : ECONNREFUSED));
                if (*alive)
                    Rewatch();
                return;
            }
            state_ = State::Open;
            Log("socket to " + target_ + " open");
            // The 101 answer goes out only now, so the page never sees an open socket whose target
            // could not be reached.
            wsOut_ += websocket::SwitchingProtocols(key_);
            FlushWebSocket();
            if (!*alive)
                return;
            // Frames the page sent right behind its handshake are parsed now.
            ParseFrames();
            if (!*alive)
                return;
        }
        if (revents & POLLOUT)
            FlushTarget();
        if (*alive && state_ == State::Open && !draining_ &&
            (revents & (POLLIN | POLLHUP | POLLERR)))
            ReadTarget();
        if (*alive)
            Rewatch();
    }

    // Takes at most kReadPerWake bytes per wake-up; the rest waits for the loop's next report.
    void ReadWebSocket() {
        char buffer[kReadChunk];
        size_t taken = 0;
        while (taken < kReadPerWake) {
            ssize_t n = ::recv(ws_, buffer, sizeof buffer, 0);
            if (n > 0) {
                wsIn_.append(buffer, static_cast<size_t>(n));
                taken += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && WouldBlock())
                break;
            // The page went away: what it sent before still goes to the target.
            std::shared_ptr<bool> alive = alive_;
            Parse();
            if (*alive && state_ != State::Closed) {
                // Nothing more can reach the page, so its queue is dropped. An open connection
                // with a named target drains to the target. A refused one, whose target_ is
                // cleared, or one still in the handshake closes at once.
                wsOut_.clear();
                if (state_ == State::Open && !target_.empty())
                    Drain();
                else
                    Close();
            }
            return;
        }
        Parse();
    }

    void Parse() {
        if (state_ == State::Handshake)
            ParseHandshake();
        else if (state_ == State::Open)
            ParseFrames();
    }

    void ParseHandshake() {
        websocket::UpgradeRequest request;
        size_t consumed = 0;
        std::string why;
        switch (
            websocket::ParseUpgradeRequest(wsIn_.data(), wsIn_.size(), &request, &consumed, &why)) {
        case websocket::Parse::NeedMore:
            return;
        case websocket::Parse::Bad:
            Refuse(400, "Bad Request", why);
            return;
        case websocket::Parse::Done:
            break;
        }
        // Bytes after the request stay in wsIn_; OnTarget parses them as frames once the target
        // connects.
        wsIn_.erase(0, consumed);
        std::string secret, host, portText;
        int port = 0;
        // The secret is checked before anything else about the target, so a wrong secret gets 404
        // whatever host and port it names.
        if (!SplitTarget(request.target, &secret, &host, &portText) || secret != bridge_->secret_) {
            Refuse(404, "Not Found", "an unknown address");
            return;
        }
        // An empty origin_ on the bridge accepts a page of any Origin.
        if (!bridge_->origin_.empty() && request.origin != bridge_->origin_) {
            Refuse(403, "Forbidden", "a page of another origin (" + request.origin + ")");
            return;
        }
        // target_ is set before the host and port checks, so the log line of their refusals names
        // it.
        target_ = host + ":" + portText;
        in_addr address{};
        if (!LoopbackHost(host, &address)) {
            Refuse(403, "Forbidden", host + " is not this machine");
            return;
        }
        if (!ParsePort(portText, &port)) {
            Refuse(400, "Bad Request", "no port");
            return;
        }
        // The key is kept so that the 101 answer can be built after the connect succeeds.
        key_ = request.key;
        ConnectTarget(address, port);
    }

    // Uses a non-blocking connect, which usually answers EINPROGRESS; OnTarget then reads the
    // result from SO_ERROR. When connect fails, tcp_ keeps its descriptor until Close releases it.
    void ConnectTarget(in_addr address, int port) {
        tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (tcp_ < 0) {
            Refuse(502, "Bad Gateway", std::string("no socket: ") + std::strerror(errno));
            return;
        }
        int one = 1;
        setsockopt(tcp_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        peer.sin_addr = address;
        if (::connect(tcp_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 &&
            errno != EINPROGRESS) {
            Refuse(502, "Bad Gateway", std::string("cannot connect: ") + std::strerror(errno));
            return;
        }
        state_ = State::Connecting; // the answer waits for the connect
    }

    // Parses from offset at and erases the consumed prefix once, after the loop. It stops at an
    // incomplete frame, after a close frame, or at the first bad frame. A frame that order_
    // rejects ends with close code 1002, the protocol-error code.
    void ParseFrames() {
        size_t at = 0;
        while (!draining_ && at < wsIn_.size()) {
            websocket::Frame frame;
            size_t consumed = 0;
            std::string why;
            websocket::Parse result =
                websocket::ParseClientFrame(reinterpret_cast<const uint8_t*>(wsIn_.data()) + at,
                                            wsIn_.size() - at, &frame, &consumed, &why);
            if (result == websocket::Parse::NeedMore)
                break;
            if (result == websocket::Parse::Bad || !order_.Accept(frame)) {
                if (result != websocket::Parse::Bad)
                    why = "frames out of order";
                // What came before the bad frame still reaches the target.
                Log("socket to " + target_ + ": " + why);
                // The rest of wsIn_ is discarded along with the bad frame.
                at = wsIn_.size();
                wsOut_ += websocket::CloseFrame(1002);
                draining_ = true;
                break;
            }
            at += consumed;
            switch (frame.opcode) {
            case websocket::kPing:
                wsOut_ += websocket::ServerFrame(websocket::kPong, frame.payload.data(),
                                                 frame.payload.size());
                break;
            case websocket::kPong:
                break;
            // The echoed close frame keeps at most the two-byte status code of the page's close
            // payload.
            case websocket::kClose:
                // The page closes: its frame is answered, and what it sent
                // before still reaches the target.
                wsOut_ += websocket::ServerFrame(websocket::kClose, frame.payload.data(),
                                                 std::min<size_t>(frame.payload.size(), 2));
                draining_ = true;
                break;
            // The payload of every other opcode goes to the target unchanged.
            default:
                tcpOut_ += frame.payload;
                break;
            }
        }
        wsIn_.erase(0, at);
        // FlushTarget may fail and close the connection, so the WebSocket flush is made only while
        // alive.
        std::shared_ptr<bool> alive = alive_;
        FlushTarget();
        if (*alive)
            FlushWebSocket();
    }

    // Stops after kReadPerWake bytes or once wsOut_ reaches kHighWater. Each recv becomes one
    // binary frame.
    void ReadTarget() {
        char buffer[kReadChunk];
        size_t taken = 0;
        while (taken < kReadPerWake && wsOut_.size() < kHighWater) {
            ssize_t n = ::recv(tcp_, buffer, sizeof buffer, 0);
            if (n > 0) {
                wsOut_ +=
                    websocket::ServerFrame(websocket::kBinary, buffer, static_cast<size_t>(n));
                fromTarget_ += static_cast<size_t>(n);
                taken += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && WouldBlock())
                break;
            // The target closed (or failed): the page hears it after the data.
            wsOut_ += websocket::CloseFrame(n == 0 ? 1000 : 1011);
            tcpOut_.clear();
            Drain();
            break;
        }
        FlushWebSocket();
    }

    // If the page socket fails, nothing can reach the page any more, so tcpOut_ is dropped and the
    // connection closes at once.
    void FlushWebSocket() {
        if (!Send(ws_, &wsOut_, nullptr)) {
            tcpOut_.clear();
            Close();
            return;
        }
        // Closes once draining is set and both queues are empty; when tcpOut_ is the last to
        // empty, FlushTarget does this instead.
        if (draining_ && wsOut_.empty() && tcpOut_.empty())
            Close();
    }

    void FlushTarget() {
        if (tcp_ < 0 || state_ != State::Open)
            return;
        // A send failure to the target is reported to the page with close code 1011, and the
        // connection then drains.
        if (!Send(tcp_, &tcpOut_, &toTarget_)) {
            tcpOut_.clear();
            wsOut_ += websocket::CloseFrame(1011);
            Drain();
            FlushWebSocket();
            return;
        }
        if (draining_ && wsOut_.empty() && tcpOut_.empty())
            Close();
    }

    // Sends what the socket takes now; false when the socket failed.
    bool Send(int fd, std::string* queue, size_t* counter) {
        size_t sent = 0;
        while (sent < queue->size() && fd >= 0) {
            ssize_t n = ::send(fd, queue->data() + sent, queue->size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && WouldBlock())
                break;
            return false;
        }
        // Erases once after the loop, so a partly sent queue keeps its unsent tail at the front. A
        // send that returns zero counts as a failure.
        queue->erase(0, sent);
        if (counter)
            *counter += sent;
        return true;
    }

    SocketBridge* bridge_;
    int ws_;
    int tcp_ = -1;
    State state_ = State::Handshake;
    bool draining_ = false; // nothing more is read; close once the queues are sent
    // Holds the interest last given to the loop for each descriptor, so Watch can skip calls that
    // would change nothing.
    short wsEvents_ = 0, tcpEvents_ = 0;
    std::string wsIn_, wsOut_, tcpOut_;
    std::string key_, target_;
    websocket::MessageOrder order_;
    size_t toTarget_ = 0, fromTarget_ = 0;
    // Cleared by Close. Loop callbacks and methods that may lead to a close hold copies so they
    // can notice it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

SocketBridge::SocketBridge(LogSink log)
    : log_(std::move(log)), alive_(std::make_shared<bool>(true)) {
    unsigned char random[16];
    // With no random bytes the secret stays empty and Start fails, so the bridge never listens
    // without a secret.
    if (RAND_bytes(random, sizeof random) != 1)
        return; // no secret: Start refuses
    secret_ = Hex(random, sizeof random);
}

SocketBridge::~SocketBridge() {
    *alive_ = false;
    connections_.clear();
    if (listenFd_ >= 0) {
        if (Desktop* desktop = Desktop::Find())
            desktop->UnwatchFd(listenFd_);
        ::close(listenFd_);
    }
}

bool SocketBridge::Start() {
    // Every failure closes the listening socket and leaves listenFd_ at -1.
    auto fail = [this](const std::string& why) {
        if (log_)
            log_("socket bridge: " + why);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        return false;
    };
    if (secret_.empty())
        return fail("no random secret");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return fail(std::string("no socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(std::string("cannot listen: ") + std::strerror(errno));
    port_ = ntohs(address.sin_port);
    std::weak_ptr<bool> alive = alive_;
    if (!Desktop::Get().WatchFd(listenFd_, POLLIN, [this, alive](short) {
            if (auto a = alive.lock(); a && *a)
                OnListenReady();
        }))
        return fail("the loop cannot watch it");
    return true;
}

// Host and port are not checked here; the connection checks them when the page's handshake
// arrives.
std::string SocketBridge::ProxyUrl(const std::string& host, int port) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/" + secret_ + "/" + host + "/" +
           std::to_string(port);
}

// Counts only connections not yet closed, so closed ones still awaiting the reap do not count
// against kMaxConnections.
size_t SocketBridge::Connections() const {
    size_t open = 0;
    for (const auto& c : connections_)
        open += c->Closed() ? 0 : 1;
    return open;
}

void SocketBridge::OnListenReady() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED means one client left before accept, and the next may still be waiting.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // would block, or out of descriptors until one closes
        }
        // A socket over the limit is closed without any HTTP answer.
        if (Connections() >= kMaxConnections) {
            if (log_)
                log_("socket bridge: a connection over the limit was refused");
            ::close(fd);
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connections_.push_back(std::make_unique<Connection>(this, fd));
        connections_.back()->Begin();
    }
}

void SocketBridge::ScheduleReap() {
    // At most one reap task is posted at a time. It runs as a posted task rather than inside
    // Close, so the Connection whose method called Close is not freed under it.
    if (reapPosted_ || !*alive_)
        return;
    reapPosted_ = true;
    std::weak_ptr<bool> alive = alive_;
    Desktop::Get().PostTask([this, alive] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        reapPosted_ = false;
        std::vector<std::unique_ptr<Connection>> keep;
        for (auto& c : connections_)
            if (!c->Closed())
                keep.push_back(std::move(c));
        // After the swap, keep holds the old vector, and the closed connections in it are
        // destroyed when the task ends.
        connections_.swap(keep);
    });
}

} // namespace platform
