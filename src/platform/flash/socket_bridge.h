#pragma once

// Carries a web page's WebSocket connections to TCP on this machine. A
// Flash runtime in a web view has no sockets of its own: it turns a movie's
// socket to host:port into a WebSocket to an address the page was given.
// The bridge listens on the loopback interface for those WebSockets; each
// names its target in its path,
//
//   ws://127.0.0.1:BRIDGE/SECRET/HOST/PORT
//
// and, once the TCP connection to HOST:PORT is made, its frames carry the
// raw bytes both ways. HOST must be this machine (127.0.0.0/8 or
// localhost): anything else is refused, so a page can reach nothing beyond
// the loopback interface through it. The secret, made anew for each bridge,
// keeps other local programs from using the bridge to reach ports they
// could not reach as themselves; an expected Origin, when set, must match.
//
// Everything runs on the user-interface thread, driven by the window
// system's descriptor watches, and nothing blocks: a connect is waited for
// by its watch, and each side stops reading while the other side's queue is
// full (so a slow peer holds back the fast one instead of filling memory).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class SocketBridge {
public:
    using LogSink = std::function<void(const std::string&)>;

    explicit SocketBridge(LogSink log);
    ~SocketBridge();
    SocketBridge(const SocketBridge&) = delete;
    SocketBridge& operator=(const SocketBridge&) = delete;

    // Listens on a free port of 127.0.0.1; false (after a log line) when it cannot.
    bool Start();
    int Port() const { return port_; }
    // The WebSocket address that reaches host:port through this bridge.
    std::string ProxyUrl(const std::string& host, int port) const;
    // Only handshakes with this Origin are taken (empty: any).
    void SetExpectedOrigin(std::string origin) { origin_ = std::move(origin); }
    // Connections accepted and not yet closed.
    size_t Connections() const;

    // More than this many at once are refused (a movie opens a few).
    static constexpr size_t kMaxConnections = 32;

private:
    class Connection;

    void OnListenReady();
    // Frees the connections that closed, outside their own callbacks.
    void ScheduleReap();

    LogSink log_;
    int listenFd_ = -1;
    int port_ = 0;
    std::string secret_;
    std::string origin_;
    std::vector<std::unique_ptr<Connection>> connections_;
    bool reapPosted_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace platform
