// Timed measurements of the HTTP client against a local HTTP server:
// CPU of the fetch thread idle and during a slow download, the time from a
// transfer's end to its callback through DeliverResults, and the throughput
// of 100 small files.
//
//   build/bin/http_client_bench [--seconds N]   (N defaults to 10)

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "bench_util.h"
#include "fetch/curl_http_client.h"
#include "support/http_server.h"

using namespace bench;
using namespace testing_support;

namespace {

struct Done {
    std::atomic<int> count{0};
    std::mutex lock;
    std::vector<double> at;
};

void OnDone(void* self, fetch::CCurlHttpResponse* response) {
    auto* done = static_cast<Done*>(self);
    if (!response->IsOk())
        std::fprintf(stderr, "failed: %s\n", response->errorText.c_str());
    std::lock_guard<std::mutex> guard(done->lock);
    done->at.push_back(NowMs());
    ++done->count;
}

fetch::CCurlHttpRequest* Get(const std::string& url, Done* done) {
    auto* request = new fetch::CCurlHttpRequest();
    request->SetMethod(fetch::kMethodGet);
    request->SetUrl(url);
    request->SetSaveToFile(false);
    request->SetCallback(done, &OnDone);
    return request;
}

// Delivers as a UI timer of 1 ms would until n callbacks ran.
void DeliverUntil(fetch::CCurlHttpClient* client, Done& done, int n) {
    while (done.count < n) {
        client->DeliverResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0)
        seconds = std::atoi(argv[2]);

    testing_support::TestHttpServer http;
    std::atomic<double> sentAt{0};
    http.Get("/small", [&](const HttpRequest&, HttpResponse& res) {
        res.SetContent(std::string(2048, 's'), "application/octet-stream");
        sentAt = NowMs();
    });
    http.Get("/slow", [&](const HttpRequest&, HttpResponse& res) {
        res.SetChunked("application/octet-stream", [&, steps = 0](ChunkSink& sink) mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sink.Write(std::string(1024, 'w').data(), 1024);
            if (++steps >= seconds * 10)
                sink.Done();
            return true;
        });
    });
    http.Start();

    fetch::CCurlHttpClient* client = fetch::GetClient();
    client->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    double before = ThreadCpuMs("fetch");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double idle = ThreadCpuMs("fetch") - before;
    std::printf("fetch thread CPU while idle for %d s: %.0f ms\n", seconds, idle);

    Done slow;
    before = ThreadCpuMs("fetch");
    double start = NowMs();
    client->Enqueue(Get(http.Url("/slow"), &slow));
    DeliverUntil(client, slow, 1);
    std::printf("fetch thread CPU during a %.1f s slow download: %.0f ms\n",
                (NowMs() - start) / 1000, ThreadCpuMs("fetch") - before);

    // Isolated transfers: the hand-over is immediate when the last one was
    // more than 100 ms ago. Back to back: each waits for the 100 ms rule.
    for (bool backToBack : {false, true}) {
        std::vector<double> latency;
        for (int i = 0; i < 20; ++i) {
            Done one;
            if (!backToBack)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            client->Enqueue(Get(http.Url("/small"), &one));
            DeliverUntil(client, one, 1);
            latency.push_back(one.at[0] - sentAt.load());
        }
        std::printf("transfer end to callback (%s): p50 %.1f ms, max %.1f ms\n",
                    backToBack ? "back to back" : "isolated", Percentile(latency, 0.5),
                    Percentile(latency, 1.0));
    }

    Done many;
    start = NowMs();
    for (int i = 0; i < 100; ++i)
        client->Enqueue(Get(http.Url("/small"), &many));
    DeliverUntil(client, many, 100);
    double took = NowMs() - start;
    std::printf("100 files of 2 KB: %.0f ms, %.0f files/s\n", took, 100000.0 / took);

    fetch::Shutdown();
    http.Stop();
    return 0;
}
