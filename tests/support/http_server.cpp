#include "support/http_server.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "zolib/text_convert.h"

namespace testing_support {

TestHttpServer::TestHttpServer() {
    // Enough workers that a held response never starves the others.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Like any production server: no Nagle pause between headers and body.
    server_.set_tcp_nodelay(true);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard<std::mutex> guard(lock_);
        seen_.push_back({req.method, req.path, req.headers, req.body});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
}

TestHttpServer::~TestHttpServer() {
    Stop();
}

void TestHttpServer::Start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    WaitFor([this] { return server_.is_running(); }, 5000);
}

void TestHttpServer::Stop() {
    server_.stop();
    if (thread_.joinable())
        thread_.join();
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

void Gate::Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::Wait(int limitMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, std::chrono::milliseconds(limitMs), [this] { return open_; });
}

bool WaitFor(const std::function<bool()>& condition, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TempDir::TempDir() {
    char pattern[] = "/tmp/launcher-test-XXXXXX";
    if (mkdtemp(pattern))
        path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty())
        std::system(("rm -rf '" + path_ + "'").c_str());
}

std::wstring TempDir::WideFile(const std::string& name) const {
    return zolib::string::PathToWide(File(name));
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace testing_support
