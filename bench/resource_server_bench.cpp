// Timed measurements of the resource server, run as the resource-server
// program: cache-hit rate and latency for 4 KB, 64 KB and 1 MB files at 1
// and 16 outstanding requests, and the miss latency of a 100 KB file
// against a local HTTP server.
//
//   build/bin/resource_server_bench [--requests N]   (N scales the counts; default 1000)

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/wait.h>

#include "bench_util.h"
#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/movie_client.h"
#include "zolib/text_convert.h"

using namespace bench;
using namespace testing_support;

namespace {

// The rate is replies per second over the whole run; p50 and p99 are request-to-reply latencies in
// ms.
struct Result {
    double rate, p50, p99;
};

// Keeps `depth` requests in flight on one connection until `total` replies came.
Result Run(MovieClient& movie, const std::string& path, size_t expectSize, int total, int depth) {
    // Send times are keyed by the echo number put in each request and looked up by the reply's
    // echoA, so latency follows the echo value rather than the reply's position.
    std::map<uint32_t, double> sent;
    std::vector<double> latency;
    uint32_t next = 0;
    // The clock starts before the first send, so the rate includes filling the pipeline and
    // draining it.
    double start = NowMs();
    auto send = [&] {
        sent[next] = NowMs();
        movie.SendRaw(MovieClient::FileRequestFrame(next, 0, 0, "", path));
        ++next;
    };
    // The first burst sends depth requests but never more than total: with total 5 and depth 16
    // only 5 go out.
    for (int i = 0; i < depth && static_cast<int>(next) < total; ++i)
        send();
    while (latency.size() < static_cast<size_t>(total)) {
        FileReply reply;
        // Any missing, failed or wrong-sized reply ends the whole program with status 1.
        if (!movie.ReadReply(&reply) || reply.failed || reply.content.size() != expectSize) {
            std::fprintf(stderr, "bad reply for %s\n", path.c_str());
            std::exit(1);
        }
        latency.push_back(NowMs() - sent[reply.echoA]);
        // Each reply frees one slot for a new request, so depth stay in flight until all total are
        // sent; after that the remaining replies drain.
        if (static_cast<int>(next) < total)
            send();
    }
    double seconds = (NowMs() - start) / 1000;
    // For 1000 samples p99 is index round(0.99 × 999) = 989 of the sorted latencies.
    return {total / seconds, Percentile(latency, 0.5), Percentile(latency, 0.99)};
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int scale = 1000;
    if (argc == 3 && std::strcmp(argv[1], "--requests") == 0)
        scale = std::atoi(argv[2]);
    std::string bin = LAUNCHER_BIN_DIR;

    TempDir dir;
    std::string cache = dir.File("cache/");
    std::string dict;
    // Each count is the scale, except a fifth of it for 1 MB: the default 1000 gives 200 requests
    // of the 1 MB file.
    const struct {
        const char* name;
        size_t size;
        int count;
    } files[] = {
        {"f4k.swf", 4096, scale}, {"f64k.swf", 65536, scale}, {"f1m.swf", 1 << 20, scale / 5}};
    for (auto& f : files) {
        std::string bytes(f.size, 'x');
        // Byte i is i × 7 truncated to a char, so the content is not one repeated byte.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        fetch::WriteCacheFile(zolib::string::PathToWide(cache + f.name), bytes.data(),
                              bytes.size());
        // Each file's dictionary record carries the checksum of the same bytes that were written
        // to the cache.
        dict += fileserver::EncodeDictionaryRecord(
            f.name, fileserver::FileChecksum(L"x.swf", bytes.data(),
                                             static_cast<int64_t>(bytes.size()), false));
    }
    WriteWholeFile(dir.File("hashdict.txt"), dict);

    TestHttpServer cdn;
    std::string miss(100 * 1024, 'm');
    // Every /res/ path is answered with the same 100 KB body, and the server's --base points here.
    cdn.Get(R"(/res/(.*))", [&](const HttpRequest&, HttpResponse& res) {
        res.SetContent(miss, "application/octet-stream");
    });
    cdn.Start();

    // With --port 0 the server's port is only known from the first line it prints.
    ChildProcess server({bin + "/resource-server", "--port", "0", "--cache", cache, "--base",
                         cdn.Url("/res/"), "--dict", dir.File("hashdict.txt")});
    std::string line = server.ReadLine();
    if (line.rfind("listening on 127.0.0.1:", 0) != 0) {
        std::fprintf(stderr, "resource-server did not start\n");
        return 1;
    }
    int port = std::stoi(line.substr(23));
    MovieClient movie;
    if (!movie.Connect(port) || !movie.Greet()) {
        std::fprintf(stderr, "cannot greet the resource server\n");
        return 1;
    }

    std::printf("%-10s %-12s %12s %10s %10s\n", "file", "outstanding", "requests/s", "p50 ms",
                "p99 ms");
    // All six runs share one connection; each Run reads all its replies before returning, so echo
    // numbers restarting at 0 in the next run cannot meet a reply that is still pending.
    for (auto& f : files)
        for (int depth : {1, 16}) {
            Result r = Run(movie, f.name, f.size, f.count, depth);
            std::printf("%-10s %-12d %12.0f %10.3f %10.3f\n", f.name, depth, r.rate, r.p50, r.p99);
        }

    std::vector<double> latency;
    // None of the miss paths was written to the cache; each reply's size is checked against the
    // 100 KB body the local HTTP server sends, with one request in flight at a time.
    for (int i = 0; i < 50; ++i) {
        std::string path = "miss/" + std::to_string(i) + ".swf";
        double start = NowMs();
        movie.SendRaw(MovieClient::FileRequestFrame(static_cast<uint32_t>(i), 0, 0, "", path));
        FileReply reply;
        if (!movie.ReadReply(&reply) || reply.content.size() != miss.size()) {
            std::fprintf(stderr, "bad miss reply\n");
            return 1;
        }
        latency.push_back(NowMs() - start);
    }
    // With 50 samples p99 is index round(0.99 × 49 + 0.5) = 49, the slowest miss.
    std::printf("miss of a 100 KB file: p50 %.2f ms, p99 %.2f ms\n", Percentile(latency, 0.5),
                Percentile(latency, 0.99));

    movie.Disconnect();
    // The server is stopped and waited for before the local HTTP server it was given as its base.
    server.Signal(SIGTERM);
    server.Wait();
    cdn.Stop();
    return 0;
}
