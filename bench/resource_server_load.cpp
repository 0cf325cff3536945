// The memory and idle rows of the resource server's fault matrix, each
// against a fresh resource-server program, with its resident memory (RSS)
// before and after:
//
//   hits      100 000 cache hits of a 4 KB file on one connection
//   flood     30 000 connect -> hello -> close cycles
//   greedy    a client pipelines 200 requests for a 2 MB file and never
//             reads; RSS while it waits and after it left
//   crowd     500 clients connect at once; how many get their hello reply
//   idle      CPU time and wake-ups (context switches of all its threads)
//             of a server with one connected, quiet movie
//
//   build/bin/resource_server_load [--idle SECONDS]   (60 by default)

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>

#include "bench_util.h"
#include "fetch/cache_file.h"
#include "fileserver/file_server.h"
#include "load_client.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "zolib/text_convert.h"

using namespace bench;
using namespace testing_support;

namespace {

// Scans /proc/<pid><task>/status for the line that starts with field and returns the number after
// it; task is "" for the process or "/task/<tid>" for one thread. For "VmRSS:    12345 kB" atol
// skips the spaces, stops at " kB" and gives 12345. It returns -1 when the file cannot be read or
// has no such line.
long StatusField(pid_t pid, const std::string& task, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + task + "/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

long RssKb(pid_t pid) {
    return StatusField(pid, "", "VmRSS:");
}

// User and system CPU time of the process, in ms.
double CpuMs(pid_t pid) {
    // This is -1 when the stat file cannot be read or has too few fields.
    return bench::StatCpuMs(bench::StatFields("/proc/" + std::to_string(pid) + "/stat"));
}

// Context switches of all its threads: each one is a wake-up.
long Switches(pid_t pid) {
    // The sum covers the threads listed at the moment of the call, adding voluntary and
    // nonvoluntary switches.
    long total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Skips the "." and ".." entries, which are not threads.
            if (e->d_name[0] == '.')
                continue;
            std::string task = std::string("/task/") + e->d_name;
            total += StatusField(pid, task, "voluntary_ctxt_switches:") +
                     StatusField(pid, task, "nonvoluntary_ctxt_switches:");
        }
        closedir(d);
    }
    return total;
}

// Starts a fresh resource-server child for each block and owns it: the destructor sends SIGTERM
// and waits, so leaving a block ends its server before the next one starts. port() stays 0 if the
// first line the child prints is not the listening line.
class Server {
public:
    explicit Server(const std::string& cache, const std::string& dict)
        : child_({std::string(LAUNCHER_BIN_DIR) + "/resource-server", "--port", "0", "--cache",
                  cache, "--base", "http://127.0.0.1:9/", "--dict", dict}) {
        std::string line = child_.ReadLine();
        if (line.rfind("listening on 127.0.0.1:", 0) == 0)
            port_ = std::stoi(line.substr(23));
    }
    ~Server() {
        child_.Signal(SIGTERM);
        child_.Wait();
    }
    int port() const { return port_; }
    pid_t pid() const { return child_.Pid(); }
    long Rss() const { return RssKb(pid()); }

private:
    ChildProcess child_;
    int port_ = 0;
};

// Sends "FLH1" and waits for exactly 4 bytes; it is true only when both succeed and the reply is
// "FLOK".
bool Greet(int fd) {
    char reply[4];
    return SendAllBytes(fd, "FLH1") && ::recv(fd, reply, 4, MSG_WAITALL) == 4 &&
           std::memcmp(reply, "FLOK", 4) == 0;
}

// A fixed 500 ms pause lets the server react to the last step before RSS or CPU is read.
void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int idleSeconds = 60;
    if (argc == 3 && std::strcmp(argv[1], "--idle") == 0)
        idleSeconds = std::atoi(argv[2]);

    TempDir dir;
    std::string cache = dir.File("cache/");
    std::string dict;
    std::mt19937 random(3);
    // Two files, 4 KB and 2 MB, are filled from the fixed seed 3, so every run writes the same
    // bytes.
    for (auto [name, size] : {std::pair<const char*, size_t>{"f4k.swf", 4096},
                              std::pair<const char*, size_t>{"f2m.swf", 2 << 20}}) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        fetch::WriteCacheFile(zolib::string::PathToWide(cache + name), bytes.data(), bytes.size());
        dict += fileserver::EncodeDictionaryRecord(
            name, fileserver::FileChecksum(zolib::string::PathToWide(name), bytes.data(),
                                           static_cast<int64_t>(bytes.size()), false));
    }
    WriteWholeFile(dir.File("hashdict.txt"), dict);
    std::string dictPath = dir.File("hashdict.txt");
    std::printf("%-8s %12s %12s  %s\n", "load", "RSS before", "RSS after", "notes");

    {
        Server server(cache, dictPath);
        // With seconds 0 and warmUp 1000 the warm-up stops at the first counted reply: reply 1000
        // sets stopAt to now and reply 1001 already reaches it. The RSS baseline is read after
        // those 1001 hits.
        LoadResult warm = RunLoad(server.port(), Protocol::kFramed, "f4k.swf", 4096, 1, 0.0, 1000);
        long before = server.Rss();
        int fd = ConnectLoopback(server.port());
        Greet(fd);
        std::string request = FramedRequest(1, "f4k.swf");
        ReplyStream replies(fd, Protocol::kFramed);
        int done = 0;
        double start = NowMs();
        // One request is in flight at a time; the loop stops at the first reply that is not 4096
        // bytes, including a failed read, and done counts only full hits.
        for (int i = 0; i < 100000; ++i) {
            SendAllBytes(fd, request);
            if (replies.Next() != 4096)
                break;
            ++done;
        }
        double ms = NowMs() - start;
        ::close(fd);
        Settle();
        std::printf("%-8s %9ld kB %9ld kB  %d hits in %.1f s%s\n", "hits", before, server.Rss(),
                    done, ms / 1000, warm.ok ? "" : " (warm-up failed)");
    }
    {
        Server server(cache, dictPath);
        Settle();
        long before = server.Rss();
        double start = NowMs();
        int greeted = 0;
        // A failed connect skips the greeting, so greeted counts only completed hellos.
        for (int i = 0; i < 30000; ++i) {
            int fd = ConnectLoopback(server.port());
            greeted += fd >= 0 && Greet(fd);
            ::close(fd);
        }
        double took = NowMs() - start;
        Settle();
        // The CPU baseline is taken after the flood and the pause, so the printed figure is CPU
        // the server spends in the 10 s after all clients have closed.
        double cpu = CpuMs(server.pid());
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::printf(
            "%-8s %9ld kB %9ld kB  %d cycles in %.1f s; server CPU in the next 10 s: %.0f ms\n",
            "flood", before, server.Rss(), greeted, took / 1000, CpuMs(server.pid()) - cpu);
    }
    {
        Server server(cache, dictPath);
        Settle();
        long before = server.Rss();
        int fd = ConnectLoopback(server.port());
        Greet(fd);
        std::string requests;
        // 200 pipelined requests for the 2 MB file add up to 400 MB of replies that the client
        // never reads.
        for (uint32_t i = 0; i < 200; ++i)
            requests += FramedRequest(i, "f2m.swf");
        // Sending runs on its own thread so that a blocked send cannot stop the RSS reading;
        // shutdown then makes any pending send fail, so join returns.
        std::thread sender([&] { SendAllBytes(fd, requests); });
        Settle();
        long waiting = server.Rss();
        ::shutdown(fd, SHUT_RDWR);
        sender.join();
        ::close(fd);
        // The "after" RSS is read 1 s after the connection closed.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf(
            "%-8s %9ld kB %9ld kB  %ld kB while it did not read; after: 1 s after it left\n",
            "greedy", before, server.Rss(), waiting);
    }
    {
        Server server(cache, dictPath);
        Settle();
        long before = server.Rss();
        constexpr int kClients = 500;
        std::vector<int> fds(kClients);
        std::atomic<int> served{0};
        double start = NowMs();
        // All 500 connections are opened before any hello is sent, then each is given up to 90 s
        // for its 4-byte reply, checked in order.
        for (int i = 0; i < kClients; ++i)
            fds[i] = ConnectLoopback(server.port());
        for (int i = 0; i < kClients; ++i)
            SendAllBytes(fds[i], "FLH1");
        for (int i = 0; i < kClients; ++i) {
            pollfd p{fds[i], POLLIN, 0};
            char reply[4];
            if (::poll(&p, 1, 90000) > 0 && ::recv(fds[i], reply, 4, MSG_WAITALL) == 4)
                ++served;
        }
        double took = NowMs() - start;
        // This RSS is read while all 500 connections are still open.
        long during = server.Rss();
        for (int fd : fds)
            ::close(fd);
        Settle();
        std::printf(
            "%-8s %9ld kB %9ld kB  %d of %d greeted in %.2f s (%ld kB with all connected)\n",
            "crowd", before, server.Rss(), served.load(), kClients, took / 1000, during);
    }
    {
        // One greeted connection stays open and quiet; the CPU and switch baselines come after the
        // pause, and their differences over idleSeconds are the idle cost.
        Server server(cache, dictPath);
        int fd = ConnectLoopback(server.port());
        Greet(fd);
        Settle();
        long before = server.Rss();
        double cpu = CpuMs(server.pid());
        long switches = Switches(server.pid());
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        std::printf("%-8s %9ld kB %9ld kB  %d s idle with a movie connected: %.0f ms CPU, %ld "
                    "wake-ups\n",
                    "idle", before, server.Rss(), idleSeconds, CpuMs(server.pid()) - cpu,
                    Switches(server.pid()) - switches);
        ::close(fd);
    }
    return 0;
}
