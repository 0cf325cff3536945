// Cache hits of the resource server side by side with nginx, the server an
// operator would otherwise put in front of the same files: 4 KB, 64 KB and
// 1 MB files, one and sixteen requests outstanding on one keep-alive
// connection, the same load client for both (our framed protocol, and
// pipelined HTTP/1.1). nginx runs on loopback with one worker, sendfile and
// open_file_cache, started by this program.
//
//   build/bin/side_by_side_bench [--runs N] [--seconds S] [--only FILE/DEPTH]
//   (3 runs of 2 s per cell; --only f1m.swf/16 measures that cell alone)
//
// Each run prints its table; the last table holds the medians over the runs
// (the ratio column is the median of the runs' ratios).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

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

// A test file's name and its exact size in bytes.
struct File {
    const char* name;
    size_t size;
};
// 4096, 65536 and 1 << 20, that is 1 MiB; a cell's index f selects one of these.
const File kFiles[] = {{"f4k.swf", 4096}, {"f64k.swf", 65536}, {"f1m.swf", 1 << 20}};
// Requests kept outstanding on one connection; a cell's index d selects one of these.
const int kDepths[] = {1, 16};

// One measurement: requests per second for each server, ours divided by theirs, and each server's
// 99th-percentile latency in ms.
struct Cell {
    double ours, theirs, ratio, oursP99, theirsP99;
};

// Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads back which
// one. The socket is then closed so that nginx can bind that port itself. The result is converted
// to host byte order.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The first of the usual install paths that can be executed; empty when nginx is found in none of
// them.
std::string NginxPath() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
        if (access(p, X_OK) == 0)
            return p;
    return {};
}

std::string NginxConfig(const std::string& dir, int port) {
    return "daemon off;\n"
           "master_process off;\n"
           "worker_processes 1;\n"
           "error_log " +
           dir +
           "/error.log;\n"
           "pid " +
           dir +
           "/nginx.pid;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "    access_log off;\n"
           "    sendfile on;\n"
           "    tcp_nopush on;\n"
           "    tcp_nodelay on;\n"
           "    open_file_cache max=1000 inactive=60s;\n"
           "    open_file_cache_valid 60s;\n"
           "    keepalive_requests 1000000000;\n"
           "    keepalive_timeout 65;\n"
           "    client_body_temp_path " +
           dir +
           "/tmp-body;\n"
           "    proxy_temp_path " +
           dir +
           "/tmp-proxy;\n"
           "    fastcgi_temp_path " +
           dir +
           "/tmp-fastcgi;\n"
           "    uwsgi_temp_path " +
           dir +
           "/tmp-uwsgi;\n"
           "    scgi_temp_path " +
           dir +
           "/tmp-scgi;\n"
           "    types { application/octet-stream swf; }\n"
           "    server {\n"
           "        listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "        root " +
           dir +
           "/www;\n"
           "    }\n"
           "}\n";
}

// Tries up to 500 connects 10 ms apart, so it gives up after about 5 s.
bool WaitListening(int port) {
    for (int i = 0; i < 500; ++i) {
        int fd = ConnectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        usleep(10000);
    }
    return false;
}

// Takes a copy and sorts it, then returns the upper middle value: {1,2,3,4} gives 3. An empty list
// gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Walks the fixed indices, so rows always come in file then depth order; cells left out by --only
// are skipped.
void PrintTable(const char* title, const std::map<std::pair<int, int>, Cell>& cells) {
    std::printf("\n%s\n", title);
    std::printf("%-9s %11s %12s %12s %10s %13s %13s\n", "file", "outstanding", "ours req/s",
                "nginx req/s", "ours/nginx", "ours p99 ms", "nginx p99 ms");
    for (int f = 0; f < 3; ++f)
        for (int d = 0; d < 2; ++d) {
            if (!cells.count({f, d}))
                continue;
            const Cell& c = cells.at({f, d});
            std::printf("%-9s %11d %12.0f %12.0f %10.2f %13.3f %13.3f\n", kFiles[f].name,
                        kDepths[d], c.ours, c.theirs, c.ratio, c.oursP99, c.theirsP99);
        }
}

} // namespace

// Line buffering makes each table appear as soon as its run ends, even when output goes to a pipe.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 3;
    double seconds = 2;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    // For example, "f1m.swf/16" keeps only the 1 MiB file at depth 16.
    auto wanted = [&](int f, int d) {
        return only.empty() ||
               only == std::string(kFiles[f].name) + "/" + std::to_string(kDepths[d]);
    };
    std::string nginx = NginxPath();
    if (nginx.empty()) {
        std::fprintf(stderr, "nginx is not installed (scripts/setup installs nginx-light)\n");
        return 1;
    }

    TempDir dir;
    // Opens the temp directory to reading and searching by all users.
    chmod(dir.path().c_str(), 0755);
    RunProgram({"/bin/mkdir", "-p", dir.File("cache"), dir.File("www")});
    std::string dict;
    // The fixed seed gives every run and every launch the same file bytes.
    std::mt19937 random(7);
    for (const File& f : kFiles) {
        std::string bytes(f.size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        WriteWholeFile(dir.File("www/") + f.name, bytes);
        // Each file is written twice: into nginx's root and into our cache, which is why the load
        // on our server is made of cache hits. A dictionary record with the file's checksum is
        // added for our server, so both servers hand out the same bytes.
        fetch::WriteCacheFile(zolib::string::PathToWide(dir.File("cache/") + f.name), bytes.data(),
                              bytes.size());
        dict += fileserver::EncodeDictionaryRecord(
            f.name, fileserver::FileChecksum(zolib::string::PathToWide(f.name), bytes.data(),
                                             static_cast<int64_t>(bytes.size()), false));
    }
    WriteWholeFile(dir.File("hashdict.txt"), dict);

    std::string bin = LAUNCHER_BIN_DIR;
    ChildProcess ours({bin + "/resource-server", "--port", "0", "--cache", dir.File("cache"),
                       "--base", "http://127.0.0.1:9/", "--dict", dir.File("hashdict.txt")});
    std::string line = ours.ReadLine();
    if (line.rfind("listening on 127.0.0.1:", 0) != 0) {
        std::fprintf(stderr, "resource-server did not start\n");
        return 1;
    }
    int ourPort = std::stoi(line.substr(23));

    int nginxPort = FreePort();
    WriteWholeFile(dir.File("nginx.conf"), NginxConfig(dir.path(), nginxPort));
    ChildProcess theirs(
        {nginx, "-p", dir.path(), "-c", dir.File("nginx.conf"), "-e", dir.File("error.log")});
    if (!WaitListening(nginxPort)) {
        std::fprintf(stderr, "nginx did not start: %s\n",
                     ReadWholeFile(dir.File("error.log")).c_str());
        return 1;
    }
    std::printf("resource-server (pid %d) on port %d, %s on port %d; %d runs of %.1f s per cell\n",
                ours.Pid(), ourPort, nginx.c_str(), nginxPort, runs, seconds);

    // Every run's Cell for each file/depth key, kept so that medians can be taken at the end.
    std::map<std::pair<int, int>, std::vector<Cell>> all;
    for (int run = 0; run < runs; ++run) {
        std::map<std::pair<int, int>, Cell> cells;
        for (int f = 0; f < 3; ++f)
            for (int d = 0; d < 2; ++d) {
                if (!wanted(f, d))
                    continue;
                LoadResult a, b;
                // Who goes first alternates, so neither always meets a warmer machine.
                auto measureOurs = [&] {
                    a = RunLoad(ourPort, Protocol::kFramed, kFiles[f].name, kFiles[f].size,
                                kDepths[d], seconds);
                };
                auto measureTheirs = [&] {
                    b = RunLoad(nginxPort, Protocol::kHttp, kFiles[f].name, kFiles[f].size,
                                kDepths[d], seconds);
                };
                // Even runs load our server first and odd runs load nginx first.
                if (run % 2 == 0) {
                    measureOurs();
                    measureTheirs();
                } else {
                    measureTheirs();
                    measureOurs();
                }
                // The first failed load ends the program with status 1, and no median table is
                // printed.
                if (!a.ok || !b.ok) {
                    std::fprintf(stderr, "load failed: ours %s, nginx %s\n", a.error.c_str(),
                                 b.error.c_str());
                    return 1;
                }
                // The ratio is taken within the run: 90000 req/s against 60000 gives 1.50. The
                // median table's ratio is therefore the median of these ratios, not ours median
                // over nginx median.
                Cell c{a.Rate(), b.Rate(), a.Rate() / b.Rate(), Percentile(a.latencyMs, 0.99),
                       Percentile(b.latencyMs, 0.99)};
                cells[{f, d}] = c;
                all[{f, d}].push_back(c);
            }
        char title[64];
        std::snprintf(title, sizeof title, "run %d", run + 1);
        PrintTable(title, cells);
    }
    std::map<std::pair<int, int>, Cell> medians;
    for (auto& [key, list] : all) {
        // Takes the median of one field across all runs of this cell, chosen by a pointer to a
        // Cell member.
        auto median = [&](double Cell::*field) {
            std::vector<double> v;
            for (const Cell& c : list)
                v.push_back(c.*field);
            return Median(v);
        };
        medians[key] = Cell{median(&Cell::ours), median(&Cell::theirs), median(&Cell::ratio),
                            median(&Cell::oursP99), median(&Cell::theirsP99)};
    }
    PrintTable("median of the runs", medians);

    // Both servers get SIGTERM and are waited for, so neither outlives the benchmark.
    ours.Signal(SIGTERM);
    ours.Wait();
    theirs.Signal(SIGTERM);
    theirs.Wait();
    return 0;
}
