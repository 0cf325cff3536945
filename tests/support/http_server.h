#pragma once

// A real HTTP server on loopback for tests, on cpp-httplib. Register handlers
// on server() before Start(); every request is recorded in arrival order.

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    httplib::Server& server() { return server_; }
    void Start();
    void Stop();
    int port() const { return port_; }
    std::string Url(const std::string& path) const;

    // Requests seen so far, recorded when they arrive.
    std::vector<SeenRequest> Requests();
    int CountPath(const std::string& path);

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<SeenRequest> seen_;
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

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);

} // namespace testing_support
