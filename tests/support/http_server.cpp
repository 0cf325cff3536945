/*
 * Serves HTTP/1.1 on a free loopback port for tests. An accept thread starts one thread per
 * connection, which runs Serve. Serve parses each request, and Answer records it in seen_ under
 * lock_, then runs the first route whose method matches and whose regex matches the whole path.
 * Answer sends a fixed-length, chunked or raw reply, or resets the connection. Stop shuts every
 * socket and joins all threads. The file also holds small helpers for tests: Gate, WaitFor,
 * TempDir, and file and socket utilities.
 */
#include "support/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zolib/file_util.h"
#include "zolib/text_convert.h"

namespace testing_support {
namespace {

// Serve drops a connection whose head grows past 64 KiB without a blank line. The check runs
// before each append, so the buffer can overshoot by up to one recv chunk.
constexpr size_t kMaxHead = 64 * 1024;

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process. EINTR is retried, and a send of zero bytes or an error returns false.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Codes not listed still get a status line, for example "HTTP/1.1 403 Status".
const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Trailing \r is also stripped, so " text/html\r" becomes "text/html"; an all-blank field gives an
// empty string.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// Parses the head (request line and headers, without the blank line).
bool ParseHead(const std::string& head, HttpRequest* request) {
    // The request line is split at its first and last space, so "GET /a?b=1 HTTP/1.1" gives method
    // GET, path /a and query b=1. A line with fewer than two spaces is rejected.
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    request->method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t question = target.find('?');
    request->path = target.substr(0, question);
    request->query = question == std::string::npos ? "" : target.substr(question + 1);
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos)
            end = head.size();
        std::string field = head.substr(at, end - at);
        size_t colon = field.find(':');
        // Lines without a colon are skipped, and a repeated header name keeps its last value.
        if (colon != std::string::npos)
            request->headers[Trim(field.substr(0, colon))] = Trim(field.substr(colon + 1));
        at = end + 2;
    }
    return true;
}

} // namespace

// The first pair whose name matches wins. With query "a=1&b&c=3", Param("c") is "3", while both
// Param("b") and Param("x") give "".
std::string HttpRequest::Param(const std::string& name) const {
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(at, end - at);
        size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name)
            return equals == std::string::npos ? "" : pair.substr(equals + 1);
        at = end + 1;
    }
    return {};
}

// Each non-empty write becomes one chunk: the hex size, the data, then CRLF, so 300 bytes go out
// as "12c\r\n…\r\n". An empty write sends nothing because a zero-size chunk would end the body.
// Once a send fails, broken_ sticks.
bool ChunkSink::Write(const char* data, size_t size) {
    if (broken_ || size == 0)
        return !broken_;
    char head[32];
    int n = std::snprintf(head, sizeof head, "%zx\r\n", size);
    broken_ = !(SendAll(fd_, head, static_cast<size_t>(n)) && SendAll(fd_, data, size) &&
                SendAll(fd_, "\r\n", 2));
    return !broken_;
}

void HttpResponse::SetContent(std::string content, std::string type) {
    body = std::move(content);
    contentType = std::move(type);
}

void HttpResponse::SetRedirect(const std::string& location) {
    status = 302;
    headers.emplace_back("Location", location);
}

void HttpResponse::SetChunked(std::string type, std::function<bool(ChunkSink&)> next) {
    contentType = std::move(type);
    chunked = std::move(next);
}

// Answer sends these bytes exactly as given, with no status line or headers, and then closes the
// connection.
void HttpResponse::SetRaw(std::string bytes) {
    body = std::move(bytes);
    raw = true;
}

// The zeroed port lets the kernel choose one, which getsockname reads back. If any step fails,
// port_ keeps its default.
TestHttpServer::TestHttpServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listenFd_, SOMAXCONN) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

// Stop runs first so the accept thread has left poll before the listening descriptor is closed.
TestHttpServer::~TestHttpServer() {
    Stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

// Routes are tried in the order they were added, and the regex must match the whole path.
void TestHttpServer::Get(const std::string& pattern, HttpHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    routes_.push_back({"GET", std::regex(pattern), std::move(handler)});
}

void TestHttpServer::Post(const std::string& pattern, HttpHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    routes_.push_back({"POST", std::regex(pattern), std::move(handler)});
}

// Calling it again while the thread exists does nothing.
void TestHttpServer::Start() {
    if (!acceptThread_.joinable())
        acceptThread_ = std::thread(&TestHttpServer::AcceptLoop, this);
}

// stopping_ is set under lock_, which AcceptLoop checks under the same lock after every wake.
// Shutting each connection down makes its blocked recv in Serve return. A second call returns at
// once.
void TestHttpServer::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_)
            return;
        stopping_ = true;
        for (auto& c : connections_) {
            std::lock_guard<std::mutex> connectionGuard(c->lock);
            if (c->fd >= 0)
                ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    // Wakes the accept thread's wait; the descriptor is closed only after it has gone.
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // No connection is added any more: its list can be walked without the lock.
    for (auto& c : connections_)
        if (c->thread.joinable())
            c->thread.join();
}

std::string TestHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> TestHttpServer::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
}

int TestHttpServer::CountPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (auto& r : seen_)
        n += r.path == path;
    return n;
}

int TestHttpServer::CountQuery(const std::string& path, const std::string& query) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (auto& r : seen_)
        n += r.path == path && r.query == query;
    return n;
}

// poll blocks with no time limit; the shutdown in Stop wakes it, and the stopping_ check then ends
// the loop and closes any socket just accepted.
void TestHttpServer::AcceptLoop() {
    for (;;) {
        pollfd waiting{listenFd_, POLLIN, 0};
        if (::poll(&waiting, 1, -1) < 0 && errno == EINTR)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0)
            continue;
        int one = 1;
        // TCP_NODELAY keeps small replies from waiting on Nagle's algorithm.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* c = connection.get();
        // connections_ owns each Connection, so the raw pointer handed to the thread stays valid
        // until the server is destroyed.
        connections_.push_back(std::move(connection));
        c->thread = std::thread(&TestHttpServer::Serve, this, c);
    }
}

// Loops over requests on one connection. Bytes left after one body stay in buffer for the next
// pipelined request. The loop ends when the peer closes, the head is too large, parsing fails, or
// Answer returns false.
void TestHttpServer::Serve(Connection* connection) {
    int fd = connection->fd;
    std::string buffer;
    char chunk[16384];
    for (bool open = true; open;) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || buffer.size() > kMaxHead) {
                open = false;
                break;
            }
            buffer.append(chunk, static_cast<size_t>(got));
        }
        if (!open)
            break;
        HttpRequest request;
        if (!ParseHead(buffer.substr(0, headEnd), &request))
            break;
        // The extra 4 bytes remove the blank line's CRLFCRLF.
        buffer.erase(0, headEnd + 4);
        auto length = request.headers.find("Content-Length");
        // Only Content-Length sizes the body; without that header the body is empty.
        size_t bodySize =
            length == request.headers.end()
                ? 0
                : static_cast<size_t>(std::strtoull(length->second.c_str(), nullptr, 10));
        while (buffer.size() < bodySize) {
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                open = false;
                break;
            }
            buffer.append(chunk, static_cast<size_t>(got));
        }
        if (!open)
            break;
        request.body = buffer.substr(0, bodySize);
        buffer.erase(0, bodySize);
        open = Answer(fd, request);
    }
    // The fd is closed and set to -1 under the connection's lock, the same lock Stop holds, so
    // Stop sees either a live descriptor or -1.
    std::lock_guard<std::mutex> guard(connection->lock);
    ::close(connection->fd);
    connection->fd = -1;
}

// Every request is recorded, even one with no route. The handler is copied under lock_ and run
// outside it, so a handler can call Requests or CountPath without deadlocking on the non-recursive
// mutex. The result tells Serve whether to keep the connection open.
bool TestHttpServer::Answer(int fd, HttpRequest& request) {
    HttpHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        seen_.push_back(
            {request.method, request.path, request.query, request.headers, request.body});
        for (auto& route : routes_) {
            if (route.method == request.method &&
                std::regex_match(request.path, request.matches, route.pattern)) {
                handler = route.handler;
                break;
            }
        }
    }
    HttpResponse response;
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.body = "Not Found";
    }

    if (response.reset) {
        // A linger time of zero makes close send RST instead of FIN. Returning false makes Serve
        // close at once.
        linger hard{1, 0}; // closing now sends a reset
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return false;
    }
    if (response.raw) {
        SendAll(fd, response.body);
        return false;
    }
    auto connection = request.headers.find("Connection");
    // Keep-alive is the default unless the request sends "Connection: close", compared without
    // regard to case.
    bool keepAlive =
        connection == request.headers.end() || strcasecmp(connection->second.c_str(), "close") != 0;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       Reason(response.status) + "\r\nContent-Type: " + response.contentType +
                       "\r\n";
    for (auto& field : response.headers)
        head += field.first + ": " + field.second + "\r\n";
    head += keepAlive ? "" : "Connection: close\r\n";
    if (!response.chunked) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
        return SendAll(fd, head) && SendAll(fd, response.body) && keepAlive;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    if (!SendAll(fd, head))
        return false;
    ChunkSink sink(fd);
    // The callback is called repeatedly and writes through the sink. Returning false ends the body
    // without the closing zero chunk. The loop stops when the sink is marked done or a write
    // fails.
    while (!sink.done_ && !sink.broken_) {
        if (!response.chunked(sink))
            return false; // broken off: no last chunk
    }
    return !sink.broken_ && SendAll(fd, "0\r\n\r\n", 5) && keepAlive;
}

// The gate stays open, so later Wait calls return true at once.
void Gate::Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    cv_.notify_all();
}

// Returns false only when the time runs out before Open.
bool Gate::Wait(int limitMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, std::chrono::milliseconds(limitMs), [this] { return open_; });
}

// Checks every 2 ms; at the deadline the condition is checked one last time.
bool WaitFor(const std::function<bool()>& condition, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// mkdtemp replaces XXXXXX in place. On failure path_ stays empty and the destructor does nothing.
TempDir::TempDir() {
    char pattern[] = "/tmp/launcher-test-XXXXXX";
    if (mkdtemp(pattern))
        path_ = pattern;
}

TempDir::~TempDir() {
    // Directories a test made read-only are opened up first.
    if (!path_.empty())
        std::system(("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
}

std::wstring TempDir::WideFile(const std::string& name) const {
    return zolib::string::PathToWide(File(name));
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    zolib::ReadWholeFile(path, &bytes);
    return bytes;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    // Binary mode writes the bytes unchanged; an existing file is truncated, and errors are not
    // reported.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool SendAll(int fd, const std::string& bytes) {
    return SendAll(fd, bytes.data(), bytes.size());
}

// May return fewer than n bytes, on time-out, peer close or error. Each recv is capped at the
// remaining count, so no byte past n is consumed.
std::string ReceiveUpTo(int fd, size_t n, int limitMs) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    char buffer[65536];
    while (out.size() < n) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            continue;
        ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// Incoming data is discarded. An orderly close (recv returns 0) or a hard error such as a reset
// counts as closed, while EINTR and EAGAIN are retried in 50 ms steps.
bool WaitPeerClosed(int fd, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
    return false;
}

} // namespace testing_support
