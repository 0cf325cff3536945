#pragma once

// A real HTTP/1.1 server on loopback for tests and benchmarks: one thread
// per connection, keep-alive, handlers chosen by method and a regular
// expression over the path. Register handlers before Start(); every request
// is recorded when it arrives, in arrival order.
//
// Besides ordinary answers it can misbehave the way a broken CDN does: raw
// bytes then a close (short bodies, broken chunks), a reset, or a chunked
// body broken off in the middle.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace testing_support {

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

struct HttpRequest {
    std::string method;
    std::string path;  // without the query
    std::string query; // after "?", undecoded
    std::map<std::string, std::string, CaseLess> headers;
    std::string body;
    std::smatch matches; // of path against the handler's pattern

    // A query parameter's value ("" when absent).
    std::string Param(const std::string& name) const;
};

// What a chunked body's producer writes to.
class ChunkSink {
public:
    // One chunk; false once the client has gone.
    bool Write(const char* data, size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Ends the body properly.
    void Done() { done_ = true; }

private:
    friend class TestHttpServer;
    explicit ChunkSink(int fd) : fd_(fd) {}
    int fd_;
    bool done_ = false;
    bool broken_ = false;
};

struct HttpResponse {
    int status = 200;

    void SetContent(std::string content, std::string type);
    void SetRedirect(const std::string& location);
    // The body goes out chunk by chunk as `next` writes it, called again and
    // again until it calls Done; when it returns false the connection is
    // broken off in the middle of the body.
    void SetChunked(std::string type, std::function<bool(ChunkSink&)> next);
    // Exactly these bytes go out, status line and all, then the connection
    // closes.
    void SetRaw(std::string bytes);
    // The connection is reset instead of answered.
    void Reset() { reset = true; }

    std::string body;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    std::function<bool(ChunkSink&)> chunked;
    bool raw = false;
    bool reset = false;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// What the server recorded of a request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string, CaseLess> headers;
    std::string body;
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // The whole path must match the pattern; the first handler that matches answers.
    void Get(const std::string& pattern, HttpHandler handler);
    void Post(const std::string& pattern, HttpHandler handler);
    void Start();
    // Stops accepting, breaks every connection off and waits for its thread.
    void Stop();
    int port() const { return port_; }
    std::string Url(const std::string& path) const;

    // Requests seen so far, recorded when they arrive.
    std::vector<SeenRequest> Requests();
    int CountPath(const std::string& path);
    // Requests of that path with exactly that query.
    int CountQuery(const std::string& path, const std::string& query);

private:
    struct Route {
        std::string method;
        std::regex pattern;
        HttpHandler handler;
    };
    struct Connection {
        std::mutex lock;
        int fd;
        std::thread thread;
    };

    void AcceptLoop();
    void Serve(Connection* connection);
    // Answers one request; false when the connection must close.
    bool Answer(int fd, HttpRequest& request);

    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    std::mutex lock_; // routes, connections, seen requests
    std::vector<Route> routes_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<SeenRequest> seen_;
    bool stopping_ = false;
};

// A gate a handler can wait on until the test opens it.
class Gate {
public:
    void Open();
    // Waits until opened; false when the wait gave up after the limit.
    bool Wait(int limitMs = 30000);

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls until the condition holds or about limitMs passed (a guard against
// hangs, not a speed check). Returns the condition's last value.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 20000);

// A fresh temporary directory, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::wstring WideFile(const std::string& name) const;

private:
    std::string path_;
};

// Sends all of bytes on a socket; false when the connection failed.
bool SendAll(int fd, const std::string& bytes);
// Reads from a socket until n bytes came, the peer closed or about limitMs
// passed; what came.
std::string ReceiveUpTo(int fd, size_t n, int limitMs);
// Waits until the peer closes the socket (true) or about limitMs passed.
bool WaitPeerClosed(int fd, int limitMs);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);

} // namespace testing_support
