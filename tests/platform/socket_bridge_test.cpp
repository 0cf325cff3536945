// The WebSocket parsers, and the socket bridge carrying a page's WebSockets
// to TCP peers over real loopback sockets.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/flash/socket_bridge.h"
#include "platform/flash/websocket.h"
#include "support/headless.h"
#include "support/websocket_client.h"

using namespace platform;
using testing_support::HeadlessDesktop;
using testing_support::WebSocketClient;

namespace {

namespace ws = platform::websocket;

// A TCP peer on its own thread: accepts one connection and runs `serve` on it.
class Peer {
public:
    // Binding loopback port 0 lets the kernel choose a free port, which getsockname then reads
    // back for Port.
    explicit Peer(std::function<void(int fd)> serve) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 4);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread waits up to 10 s for one connection and serves only that one; with no
        // connection in time, serve never runs and the thread just ends.
        thread_ = std::thread([this, serve] {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            serve(fd);
            ::close(fd);
        });
    }
    // Joining first means the thread is no longer polling or accepting on the listening socket
    // when it is closed.
    ~Peer() {
        Join();
        ::close(listen_);
    }
    // Waits until `serve` has returned.
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    int Port() const { return port_; }

    // Reads until the other side closes (or nothing comes for a while).
    static std::string ReadToEnd(int fd) {
        std::string all;
        char buffer[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return all + "<timeout>";
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return all;
            all.append(buffer, static_cast<size_t>(n));
        }
    }
    // MSG_NOSIGNAL turns a send to a closed socket into an error instead of SIGPIPE ending the
    // test program; partial sends are resumed, and the first error stops silently.
    static void SendAll(int fd, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

private:
    int listen_;
    int port_;
    std::thread thread_;
};

// Runs the page's side on a thread of its own while the loop serves the bridge.
void WithPage(const std::function<void()>& page) {
    // done is set before the empty task is posted, so the loop that the task wakes sees it true;
    // the lambdas capture by reference, which holds because the thread is joined before return.
    std::atomic<bool> done{false};
    std::thread thread([&] {
        page();
        done = true;
        Desktop::Get().PostTask([] {}); // wakes the loop
    });
    Desktop::Get().RunLoop([&] { return done.load(); });
    thread.join();
    // Drains tasks the bridge posted while the page was finishing, before the caller checks its
    // results.
    Desktop::Get().PumpUntilIdle();
}

// The request target of a proxy address ("ws://127.0.0.1:P/..." → "/...").
std::string Target(const SocketBridge& bridge, const std::string& host, int port) {
    std::string url = bridge.ProxyUrl(host, port);
    return url.substr(url.find('/', 5));
}

// Returns a port that was free a moment ago and has nothing listening, so a connect to it is
// refused.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Deterministic bytes that differ by position and seed: for seed 7, byte 1 is (31 + 7) >> 3 = 4.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) >> 3);
    return s;
}

// The bridge is declared after desktop and log, so both exist before it starts and outlive it; its
// log callback writes into log.
struct BridgeFixture {
    HeadlessDesktop desktop;
    std::vector<std::string> log;
    SocketBridge bridge{[this](const std::string& line) { log.push_back(line); }};
    BridgeFixture() { EXPECT_TRUE(bridge.Start()); }
    // A substring match, so a case can name just the distinctive part of a log line.
    bool Logged(const std::string& text) const {
        for (const std::string& line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST(WebSocket, OpeningHandshake) {
    const std::string good = WebSocketClient::UpgradeRequest("/a/b?c", "app://x");
    ws::UpgradeRequest request;
    size_t consumed = 0;
    std::string why;
    ASSERT_EQ(ws::ParseUpgradeRequest(good.data(), good.size(), &request, &consumed, &why),
              ws::Parse::Done)
        << why;
    EXPECT_EQ(request.target, "/a/b?c");
    EXPECT_EQ(request.origin, "app://x");
    EXPECT_EQ(consumed, good.size());
    // The protocol text's own example.
    EXPECT_EQ(ws::AcceptKey(WebSocketClient::kKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Every proper prefix of a valid request must be NeedMore: the parser may not decide, either
    // way, before the whole request has come.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_EQ(ws::ParseUpgradeRequest(good.data(), cut, &request, &consumed, &why),
                  ws::Parse::NeedMore)
            << cut;

    // Replaces only the first occurrence, so each case changes one part of the valid request.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const struct {
        std::string request;
        ws::Parse result;
    } cases[] = {
        {with("GET", "POST"), ws::Parse::Bad},
        {with("HTTP/1.1", "HTTP/1.0"), ws::Parse::Bad},
        {with("/a/b?c", "a/b"), ws::Parse::Bad},
        {with("Upgrade: websocket", "Upgrade: h2c"), ws::Parse::Bad},
        {with("keep-alive, Upgrade", "keep-alive"), ws::Parse::Bad},
        {with("keep-alive, Upgrade", "UPGRADE"), ws::Parse::Done},
        {with("Version: 13", "Version: 8"), ws::Parse::Bad},
        {with("Host: 127.0.0.1\r\n", ""), ws::Parse::Bad},
        {with("dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZQ=="), ws::Parse::Bad},
        {with("dGhlIHNhbXBsZSBub25jZQ==", "dGhl*HNhbXBsZSBub25jZQ=="), ws::Parse::Bad},
        {with("Origin", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin"), ws::Parse::Bad},
        {with("Origin:", " Origin:"), ws::Parse::Bad},
        {with("Origin:", "Ori gin:"), ws::Parse::Bad},
        {with("app://x", std::string("app\0x", 5)), ws::Parse::Bad},
        {with("Origin:", "X-Long: " + std::string(ws::kMaxRequestBytes, 'a') + "\r\nOrigin:"),
         ws::Parse::Bad},
        {"HELLO", ws::Parse::Bad}, // refused at once, not after 8 KB
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            ws::ParseUpgradeRequest(c.request.data(), c.request.size(), &request, &consumed, &why),
            c.result)
            << c.request.substr(0, 200);
}

TEST(WebSocket, ClientFrames) {
    auto parse = [](const std::string& bytes, ws::Frame* frame, size_t* consumed) {
        std::string why;
        return ws::ParseClientFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                    frame, consumed, &why);
    };
    // Each length encoding, unmasked on the way in; a cut frame needs more.
    for (size_t n : {0, 5, 125, 126, 65535, 65536, 300000}) {
        // Lengths 0, 5 and 125 fit the 7-bit field, 126 and 65535 need the 16-bit extension, and
        // 65536 and 300000 the 64-bit one; the trailing "next" shows consumed stops at the end of
        // the frame.
        std::string payload = Pattern(n, 7);
        std::string bytes = WebSocketClient::MaskedFrame(ws::kBinary, payload) + "next";
        ws::Frame frame;
        size_t consumed = 0;
        ASSERT_EQ(parse(bytes, &frame, &consumed), ws::Parse::Done) << n;
        EXPECT_TRUE(frame.fin);
        EXPECT_EQ(frame.opcode, ws::kBinary);
        EXPECT_TRUE(frame.payload == payload) << n;
        EXPECT_EQ(consumed, bytes.size() - 4);
        // One byte short of the whole frame, the parser must ask for more rather than fail.
        EXPECT_EQ(parse(bytes.substr(0, consumed - 1), &frame, &consumed), ws::Parse::NeedMore);
    }
    std::string masked = WebSocketClient::MaskedFrame(ws::kBinary, "abc");
    std::string unmasked = masked;
    // Clears the mask bit, the top bit of the second byte; 0x40 sets a reserved bit of the first
    // byte, and 0x83 is a final frame with an undefined data opcode.
    unmasked[1] &= 0x7F;
    std::string reserved = masked;
    reserved[0] |= 0x40;
    std::string unknown = masked;
    unknown[0] = static_cast<char>(0x83);
    const std::string bad[] = {
        unmasked,
        reserved,
        unknown,
        WebSocketClient::MaskedFrame(ws::kPing, std::string(126, 'p')),
        WebSocketClient::MaskedFrame(ws::kPing, "p", false),
        WebSocketClient::MaskedFrame(ws::kBinary, std::string(ws::kMaxPayload + 1, 'b')),
    };
    for (const std::string& bytes : bad) {
        ws::Frame frame;
        size_t consumed = 0;
        EXPECT_EQ(parse(bytes, &frame, &consumed), ws::Parse::Bad);
    }

    // Fragments continue the message they belong to; control frames may
    // come between them.
    ws::MessageOrder order;
    auto frame = [](uint8_t opcode, bool fin) { return ws::Frame{fin, opcode, ""}; };
    // A continuation with no message open is refused; the binary frame is tried on a copy so that
    // order keeps its open text message.
    EXPECT_FALSE(ws::MessageOrder().Accept(frame(ws::kContinuation, true)));
    EXPECT_TRUE(order.Accept(frame(ws::kText, false)));
    EXPECT_TRUE(order.Accept(frame(ws::kPing, true)));
    EXPECT_FALSE(ws::MessageOrder(order).Accept(frame(ws::kBinary, true)));
    EXPECT_TRUE(order.Accept(frame(ws::kContinuation, false)));
    EXPECT_TRUE(order.Accept(frame(ws::kContinuation, true)));
    EXPECT_TRUE(order.Accept(frame(ws::kBinary, true)));
}

// The page's frames (fragmented, large, with a ping between) reach the
// target as one byte stream, its answer comes back in binary frames, and a
// close from the page is answered and ends the target's connection.
TEST(SocketBridge, CarriesBytesBothWaysAndClosesCleanly) {
    BridgeFixture f;
    const std::string big = Pattern(3u << 20, 1);
    std::string peerGot;
    Peer peer([&](int fd) { peerGot = Peer::ReadToEnd(fd); });
    Peer echo([&](int fd) {
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            Peer::SendAll(fd, std::string(buffer, static_cast<size_t>(n)));
    });

    // The page's blocking client calls run on their own thread while this thread runs the loop
    // that serves the bridge.
    WithPage([&] {
        WebSocketClient page;
        ASSERT_TRUE(page.Connect(f.bridge.Port()));
        std::string headers;
        ASSERT_EQ(page.Handshake(Target(f.bridge, "127.0.0.1", echo.Port()), "", &headers), 101);
        EXPECT_NE(headers.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
                  std::string::npos)
            << headers;
        // The text message is split into "FL" and "H1" with a ping in between; the echo target
        // must receive the four bytes as one stream.
        ASSERT_TRUE(page.Send(ws::kText, "FL", false));
        ASSERT_TRUE(page.Send(ws::kPing, "are you there"));
        ASSERT_TRUE(page.Send(ws::kContinuation, "H1"));
        // The pong and the echo come in whatever order the target answers.
        std::string echoed, pong;
        WebSocketClient::Frame frame;
        while ((echoed.size() < 4 || pong.empty()) && page.ReadFrame(&frame))
            (frame.opcode == ws::kPong ? pong : echoed) += frame.payload;
        EXPECT_EQ(pong, "are you there");
        EXPECT_EQ(echoed, "FLH1");
        // Larger than either side's queue limit, in frames of many sizes.
        std::thread writer([&] {
            // Frame sizes run 1, 4, 13, 40, 121 and on, each n * 3 % 200000 + 1, so many sizes and
            // all three length encodings occur.
            for (size_t at = 0, n = 1; at < big.size(); at += n, n = n * 3 % 200000 + 1)
                ASSERT_TRUE(page.Send(ws::kBinary, big.substr(at, n)));
        });
        std::string back = page.ReadBinary(big.size(), 30000);
        writer.join();
        EXPECT_EQ(back.size(), big.size());
        EXPECT_TRUE(back == big);
        // 0x03 * 256 + 0xE8 = 1000, the status of a normal close; the bridge must send the same
        // status back before closing.
        ASSERT_TRUE(page.Send(ws::kClose, "\x03\xE8"));
        WebSocketClient::Frame close;
        ASSERT_TRUE(page.ReadFrame(&close));
        EXPECT_EQ(close.opcode, ws::kClose);
        EXPECT_EQ(close.payload, "\x03\xE8");
        EXPECT_TRUE(page.WaitClosed());

        // The second page's socket: what it sent reaches the target even
        // though it leaves without a close.
        WebSocketClient second;
        ASSERT_TRUE(second.Connect(f.bridge.Port()));
        // "localhost" counts as this machine, like 127.0.0.1.
        ASSERT_EQ(second.Handshake(Target(f.bridge, "localhost", peer.Port())), 101);
        ASSERT_TRUE(second.Send(ws::kBinary, "last words"));
        second.Disconnect();
    });
    // Runs the loop until the bridge has dropped every connection, so the peers' threads can
    // finish before being joined.
    f.desktop.desktop().RunLoop([&] { return f.bridge.Connections() == 0; });
    peer.Join();
    EXPECT_EQ(peerGot, "last words");
    EXPECT_TRUE(f.Logged("socket to 127.0.0.1:" + std::to_string(echo.Port()) + " open"));
}

// A target that closes first: the page gets its last bytes, then a normal
// close. A page that breaks the protocol gets a protocol-error close, and
// the target's connection ends after what came before the bad frame.
TEST(SocketBridge, EndingsFromEitherSide) {
    BridgeFixture f;
    // The leaving peer sends three bytes and its thread then closes the socket, which the page
    // must see as the data followed by a normal close.
    Peer leaving([](int fd) { Peer::SendAll(fd, "bye"); });
    std::string peerGot;
    Peer patient([&](int fd) { peerGot = Peer::ReadToEnd(fd); });
    WithPage([&] {
        WebSocketClient page;
        ASSERT_TRUE(page.Connect(f.bridge.Port()));
        ASSERT_EQ(page.Handshake(Target(f.bridge, "127.0.0.1", leaving.Port())), 101);
        EXPECT_EQ(page.ReadBinary(3), "bye");
        WebSocketClient::Frame close;
        ASSERT_TRUE(page.ReadFrame(&close));
        EXPECT_EQ(close.opcode, ws::kClose);
        EXPECT_EQ(close.payload, "\x03\xE8");
        EXPECT_TRUE(page.WaitClosed());

        WebSocketClient rude;
        ASSERT_TRUE(rude.Connect(f.bridge.Port()));
        ASSERT_EQ(rude.Handshake(Target(f.bridge, "127.0.0.1", patient.Port())), 101);
        ASSERT_TRUE(rude.Send(ws::kBinary, "ok"));
        std::string unmasked = WebSocketClient::MaskedFrame(ws::kBinary, "x");
        unmasked[1] &= 0x7F;
        // Only the header and one payload byte go out: the cleared mask bit is visible from the
        // second byte, so the bridge must refuse without waiting for the rest of the frame.
        ASSERT_TRUE(rude.SendRaw(unmasked.substr(0, 3)));
        ASSERT_TRUE(rude.ReadFrame(&close));
        EXPECT_EQ(close.opcode, ws::kClose);
        EXPECT_EQ(close.payload, "\x03\xEA"); // 1002
        EXPECT_TRUE(rude.WaitClosed());
    });
    f.desktop.desktop().RunLoop([&] { return f.bridge.Connections() == 0; });
    patient.Join();
    // The target gets exactly the bytes sent before the bad frame and nothing of it.
    EXPECT_EQ(peerGot, "ok");
    EXPECT_TRUE(f.Logged("an unmasked client frame"));
}

// Only this machine is reached, only through the bridge's own addresses,
// only from the expected page; a target that is not listening is a failed
// handshake, as a refused connect is for a movie's socket.
TEST(SocketBridge, RefusesWhatItMustNotCarry) {
    BridgeFixture f;
    f.bridge.SetExpectedOrigin("player://game");
    int closed = ClosedPort();
    // The 32 characters after the proxy path's leading slash, reused to build paths that the
    // bridge's own addresses do not produce.
    std::string secret = Target(f.bridge, "h", 1).substr(1, 32);
    const struct {
        std::string target, origin;
        int status;
        std::string logged;
    } cases[] = {
        {Target(f.bridge, "10.1.2.3", 80), "player://game", 403, "10.1.2.3 is not this machine"},
        {Target(f.bridge, "example.com", 80), "player://game", 403, "not this machine"},
        {Target(f.bridge, "0.0.0.0", 80), "player://game", 403, "0.0.0.0 is not this machine"},
        {Target(f.bridge, "127.0.0.1", closed), "player://game", 502, "cannot connect"},
        {"/" + secret + "/127.0.0.1/0", "player://game", 400, "no port"},
        {"/" + secret + "/127.0.0.1/70000", "player://game", 400, "no port"},
        {"/0123456789abcdef0123456789abcdef/127.0.0.1/80", "player://game", 404, "unknown address"},
        {"/" + secret + "/127.0.0.1", "player://game", 404, "unknown address"},
        {Target(f.bridge, "127.0.0.1", 80), "https://elsewhere", 403, "another origin"},
        {Target(f.bridge, "127.0.0.1", 80), "", 403, "another origin"},
    };
    WithPage([&] {
        for (const auto& c : cases) {
            WebSocketClient page;
            ASSERT_TRUE(page.Connect(f.bridge.Port()));
            EXPECT_EQ(page.Handshake(c.target, c.origin), c.status) << c.target;
            EXPECT_TRUE(page.WaitClosed()) << c.target;
        }
        // A request that is not a GET must be closed without any handshake.
        WebSocketClient garbage;
        ASSERT_TRUE(garbage.Connect(f.bridge.Port()));
        ASSERT_TRUE(garbage.SendRaw("PUT / HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(garbage.WaitClosed());
    });
    f.desktop.desktop().RunLoop([&] { return f.bridge.Connections() == 0; });
    for (const auto& c : cases)
        EXPECT_TRUE(f.Logged(c.logged)) << c.logged;
    EXPECT_TRUE(f.Logged("not a GET request"));
}
