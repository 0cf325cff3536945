/*
 * Drives the curl-backed client against a local test server and checks what reaches a Collector.
 * Requests built by Get are enqueued and run by the client's fetch thread. Their responses come
 * back through Collector::Callback, either on that thread or on whichever thread calls
 * DeliverResults. Each test registers server routes before StartAll, because Enqueue before Start
 * is refused. Gates let routes hang until the test opens them, which is how concurrency, timeouts
 * and shutdown with work in flight are staged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fetch/cache_file.h"
#include "fetch/curl_http_client.h"
#include "support/http_server.h"

using namespace fetch;
using namespace testing_support;

namespace {

// One delivered response copied into plain values, so the test reads copies instead of the
// response object; sessionId and a, b, c come back from the echo that Get sets.
struct Result {
    std::string url;
    bool ok;
    int status;
    std::string body;
    std::string errorText;
    // The thread that ran the callback, used to tell fetch-thread delivery apart from delivery by
    // DeliverResults.
    std::thread::id thread;
    int sessionId;
    uint32_t a, b, c;
};

// Collects what callbacks report; callbacks may come from the fetch thread.
class Collector {
public:
    // Matches the void-pointer-plus-response signature given to SetCallback; self is the Collector
    // registered with it. The record is built before locking, so only the push_back runs under the
    // mutex.
    static void Callback(void* self, CCurlHttpResponse* response) {
        auto* c = static_cast<Collector*>(self);
        const auto* request = response->GetRequest();
        Result r{request->GetUrl(),
                 response->IsOk(),
                 response->statusCode,
                 std::string(response->body.begin(), response->body.end()),
                 response->errorText,
                 std::this_thread::get_id(),
                 0,
                 0,
                 0,
                 0};
        // GetEcho returns the session and fills the three numbers; Get sets them to 1, 2 and 3, so
        // a sum of 6 later shows they arrived intact.
        r.sessionId = request->GetEcho(&r.a, &r.b, &r.c);
        // Fetch-thread callbacks and DeliverResults on the test thread may append at the same
        // time.
        std::lock_guard<std::mutex> guard(c->lock_);
        c->results_.push_back(r);
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return results_.size();
    }
    // Returns a copy so callers can iterate while callbacks keep appending.
    std::vector<Result> Results() {
        std::lock_guard<std::mutex> guard(lock_);
        return results_;
    }

private:
    std::mutex lock_;
    std::vector<Result> results_;
};

class HttpClientTest : public ::testing::Test {
protected:
    // Short timeouts keep the failing cases quick; individual tests change timeoutSec after
    // StartAll when they need another value.
    void SetUp() override {
        client_ = GetClient();
        ASSERT_NE(client_, nullptr);
        client_->connectTimeoutSec = 2;
        client_->timeoutSec = 2;
    }
    // held_ is opened first so routes parked on it can answer before Shutdown and http_.Stop run.
    void TearDown() override {
        held_.Open();
        Shutdown();
        http_.Stop();
    }

    // The server starts first so its port is listening before the client can send anything.
    void StartAll() {
        http_.Start();
        ASSERT_TRUE(client_->Start());
    }

    // Builds an in-memory GET that reports to collector_; session tags the request so results can
    // be matched. The caller passes it to Enqueue, and keeps it if Enqueue refuses.
    CCurlHttpRequest* Get(const std::string& url, int session = 0) {
        auto* request = new CCurlHttpRequest();
        request->SetUrl(url);
        request->SetMethod(kMethodGet);
        request->SetSaveToFile(false);
        request->SetCallback(&collector_, &Collector::Callback);
        request->SetEcho("", session, 1, 2, 3);
        return request;
    }

    // Delivers on this thread until n results arrived.
    bool DeliverUntil(size_t n) {
        // Each round pumps results that are ready for this thread into the collector, and WaitFor
        // repeats until the count reaches n or it gives up.
        return WaitFor([&] {
            client_->DeliverResults();
            return collector_.Count() >= n;
        });
    }

    TestHttpServer http_;
    CCurlHttpClient* client_ = nullptr;
    Collector collector_;
    // Shared gate for routes that must stall; TearDown opens it.
    Gate held_;
    TempDir dir_;
};

} // namespace

// Zero-filled buffers make each scrambled byte equal a key byte: byte i takes byte i%4 of word
// (i/4)%4, lowest byte first. Size 3 shows a partial word is left alone, size 10 changes only
// bytes 0 to 7, and size 300 changes nothing past byte 256. A second call restores the zeros, so
// scrambling is its own inverse.
TEST(CacheFile, ScramblesWholeWordsOfTheFirst256BytesOnly) {
    struct Case {
        size_t size;
        size_t scrambled; // bytes that change
    } cases[] = {{0, 0}, {3, 0}, {4, 4}, {10, 8}, {256, 256}, {300, 256}};
    for (auto c : cases) {
        std::vector<uint8_t> bytes(c.size, 0);
        ScrambleCacheHead(bytes.data(), bytes.size());
        for (size_t i = 0; i < c.size; ++i) {
            uint8_t expected =
                i < c.scrambled ? uint8_t(kCacheFileKey[(i / 4) % 4] >> (8 * (i % 4))) : 0;
            ASSERT_EQ(bytes[i], expected) << "size " << c.size << " byte " << i;
        }
        ScrambleCacheHead(bytes.data(), bytes.size());
        EXPECT_EQ(bytes, std::vector<uint8_t>(c.size, 0)) << "undo, size " << c.size;
    }
}

// Ten transfers run at once; a queued one starts as soon as any of them
// ends, however long the others take.
TEST_F(HttpClientTest, TenRunAtOnceAndAQueuedRequestTakesTheFirstFreeSlot) {
    // One gate per request, indexed by the number in the path, so each transfer can be released on
    // its own.
    Gate gates[12];
    http_.Get(R"(/hold/(\d+))", [&](const HttpRequest& req, HttpResponse& res) {
        int n = std::stoi(req.matches[1].str());
        gates[n].Wait();
        res.SetContent("file " + std::to_string(n), "text/plain");
    });
    StartAll();
    // All twelve are queued before the single Wake below, so the fetch thread starts from a full
    // queue.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(client_->Enqueue(Get(http_.Url("/hold/" + std::to_string(i)), i), false), 0);
    client_->Wake();

    ASSERT_TRUE(WaitFor([&] { return http_.Requests().size() == 10; }));
    // The pause gives an eleventh request time to reach the server if more than ten could run at
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(http_.Requests().size(), 10u); // two wait for a slot

    // Request 3 finishes while requests 0 to 2 and 4 to 9 still hold their slots. Queued request
    // 10 can therefore start only if each freed slot is refilled on its own, without waiting for
    // the batch.
    gates[3].Open(); // one ends; nine others still hold their slots
    ASSERT_TRUE(DeliverUntil(1));
    EXPECT_EQ(collector_.Results()[0].sessionId, 3);
    // Request 10, the first of the two queued, reaches the server once slot 3 frees.
    ASSERT_TRUE(WaitFor([&] { return http_.Requests().size() == 11; }));
    gates[10].Open(); // the request that took the freed slot is answered
    ASSERT_TRUE(DeliverUntil(2));
    EXPECT_EQ(collector_.Results()[1].sessionId, 10);

    for (Gate& gate : gates)
        gate.Open();
    // The remaining ten results arrive after all gates open, and each body names its own session.
    ASSERT_TRUE(DeliverUntil(12));
    for (auto& r : collector_.Results()) {
        EXPECT_TRUE(r.ok) << r.url;
        EXPECT_EQ(r.body, "file " + std::to_string(r.sessionId));
        EXPECT_EQ(r.a + r.b + r.c, 6u); // echo values travel unchanged
    }
}

// Four ways to fail: an HTTP error, a refused connection, a timeout before headers and a timeout
// mid-body. Each must arrive with ok false and error text, and keep whatever status and body were
// received.
TEST_F(HttpClientTest, FailuresAreDeliveredWithStatusBodyAndErrorText) {
    http_.Get("/missing", [](const HttpRequest&, HttpResponse& res) {
        res.status = 404;
        res.SetContent("no such file", "text/plain");
    });
    http_.Get("/stall-head", [&](const HttpRequest&, HttpResponse& res) {
        held_.Wait();
        res.SetContent("late", "text/plain");
    });
    http_.Get("/stall-body", [&](const HttpRequest&, HttpResponse& res) {
        res.SetChunked("text/plain", [&](ChunkSink& sink) {
            sink.Write("partial", 7);
            held_.Wait();
            sink.Done();
            return true;
        });
    });
    StartAll();
    // One second, so the two stalled routes time out while held_ stays closed.
    client_->timeoutSec = 1;

    // A port that nobody listens on.
    int closedPort;
    {
        // Once unused goes out of scope its port has no listener, which gives a refused
        // connection.
        TestHttpServer unused;
        closedPort = unused.port();
    }
    struct Case {
        std::string url;
        int status;
        std::string body;
    } cases[] = {
        {http_.Url("/missing"), 404, "no such file"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", 0, ""},
        {http_.Url("/stall-head"), 0, ""},
        // The status line said 200, but the body never completed.
        {http_.Url("/stall-body"), 200, "partial"},
    };
    for (auto& c : cases)
        ASSERT_EQ(client_->Enqueue(Get(c.url)), 0);
    ASSERT_TRUE(DeliverUntil(std::size(cases)));
    auto results = collector_.Results();
    // Results may arrive in any order, so each case is found by its URL.
    for (auto& c : cases) {
        auto it =
            std::find_if(results.begin(), results.end(), [&](auto& r) { return r.url == c.url; });
        ASSERT_NE(it, results.end()) << c.url;
        EXPECT_FALSE(it->ok) << c.url;
        EXPECT_EQ(it->status, c.status) << c.url;
        EXPECT_EQ(it->body, c.body) << c.url;
        EXPECT_FALSE(it->errorText.empty()) << c.url;
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowed) {
    http_.Get("/old", [](const HttpRequest&, HttpResponse& res) { res.SetRedirect("/new"); });
    http_.Get("/new", [](const HttpRequest&, HttpResponse& res) {
        res.SetContent("moved here", "text/plain");
    });
    StartAll();
    client_->Enqueue(Get(http_.Url("/old")));
    ASSERT_TRUE(DeliverUntil(1));
    auto r = collector_.Results()[0];
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "moved here");
}

// Only requests that set SetSaveToFile and are delivered by DeliverResults end up on disk. A
// request without the flag leaves nothing, and a fetch-thread callback writes nothing even with
// the flag set. The big body holds byte values 0 to 255 and then 0 to 43, so it runs past the
// 256-byte scrambled head.
TEST_F(HttpClientTest, BodiesAreSavedOnlyWhenAskedAndNeverFromTheFetchThread) {
    std::string big(300, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i);
    http_.Get("/big", [&](const HttpRequest&, HttpResponse& res) {
        res.SetContent(big, "application/octet-stream");
    });
    http_.Get("/tiny", [](const HttpRequest&, HttpResponse& res) {
        res.SetContent("abc", "application/octet-stream");
    });
    StartAll();

    auto* saved = Get(http_.Url("/big"));
    saved->SetSaveToFile(true);
    // The parent directories do not exist yet, so the file appearing shows they are created.
    saved->targetFile = dir_.WideFile("new/deeper/big.bin");
    auto* tiny = Get(http_.Url("/tiny"));
    tiny->SetSaveToFile(true);
    tiny->targetFile = dir_.WideFile("tiny.bin");
    auto* notSaved = Get(http_.Url("/big"));
    notSaved->targetFile = dir_.WideFile("not-saved.bin");
    auto* onFetch = Get(http_.Url("/tiny"), 7);
    onFetch->SetSaveToFile(true);
    onFetch->SetCallbackOnFetchThread(true);
    onFetch->targetFile = dir_.WideFile("on-fetch.bin");

    client_->Enqueue(onFetch);
    // The fetch-thread callback arrives without anyone delivering.
    ASSERT_TRUE(WaitFor([&] { return collector_.Count() == 1; }));
    EXPECT_NE(collector_.Results()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(collector_.Results()[0].sessionId, 7);

    client_->Enqueue(saved);
    client_->Enqueue(tiny);
    client_->Enqueue(notSaved);
    ASSERT_TRUE(DeliverUntil(4));
    for (auto& r : collector_.Results()) {
        // Session 0 marks the three results delivered by DeliverResults, which must run on this
        // thread; session 7 is the fetch-thread one.
        if (r.sessionId == 0) {
            EXPECT_EQ(r.thread, std::this_thread::get_id());
        }
    }

    // Polled, because the write may finish after delivery.
    ASSERT_TRUE(WaitFor([&] { return PathExists(dir_.File("tiny.bin")); }));
    ASSERT_TRUE(WaitFor([&] { return PathExists(dir_.File("new/deeper/big.bin")); }));
    std::string onDisk = ReadWholeFile(dir_.File("new/deeper/big.bin"));
    ASSERT_EQ(onDisk.size(), 300u);
    // The saved file is a cache file. Its first 256 bytes differ from the body and the last 44
    // match, and scrambling again restores the body.
    EXPECT_NE(onDisk.substr(0, 256), big.substr(0, 256));
    EXPECT_EQ(onDisk.substr(256), big.substr(256));
    ScrambleCacheHead(onDisk.data(), onDisk.size());
    EXPECT_EQ(onDisk, big);
    EXPECT_EQ(ReadWholeFile(dir_.File("tiny.bin")), "abc");

    // Once Shutdown returns, a file that is still absent will not appear later.
    Shutdown(); // the writer has finished whatever it was given
    EXPECT_FALSE(PathExists(dir_.File("not-saved.bin")));
    EXPECT_FALSE(PathExists(dir_.File("on-fetch.bin")));
}

// The GET after the POST must not inherit the POST's method, its extra header, its body or its
// Content-Length.
TEST_F(HttpClientTest, PostThenGetInTheSameSlotCarriesNothingOver) {
    http_.Post("/echo", [](const HttpRequest& req, HttpResponse& res) {
        res.SetContent(req.body, "text/plain");
    });
    http_.Get("/echo",
              [](const HttpRequest&, HttpResponse& res) { res.SetContent("got", "text/plain"); });
    StartAll();

    auto* post = Get(http_.Url("/echo"));
    post->SetMethod(kMethodPost);
    post->postBody = {'k', '=', 'v'};
    post->headers = {"X-Post-Only: yes"};
    client_->Enqueue(post);
    ASSERT_TRUE(DeliverUntil(1));
    EXPECT_EQ(collector_.Results()[0].body, "k=v");

    client_->Enqueue(Get(http_.Url("/echo")));
    ASSERT_TRUE(DeliverUntil(2));
    auto seen = http_.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].headers.count("X-Post-Only"), 1u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].headers.count("X-Post-Only"), 0u);
    EXPECT_EQ(seen[1].headers.count("Content-Length"), 0u);
    EXPECT_EQ(seen[1].headers.count("Connect"), 1u);
    EXPECT_TRUE(seen[1].body.empty());
}

// kMethodNone fails on its own, and the server still counts only one request to /x. So the odd
// request was not sent using the earlier GET's settings.
TEST_F(HttpClientTest, UnknownMethodFailsWithoutRunningAnotherTransfersSettings) {
    http_.Get("/x",
              [](const HttpRequest&, HttpResponse& res) { res.SetContent("x", "text/plain"); });
    StartAll();
    client_->Enqueue(Get(http_.Url("/x")));
    ASSERT_TRUE(DeliverUntil(1));
    auto* odd = Get(http_.Url("/x"));
    odd->SetMethod(kMethodNone);
    client_->Enqueue(odd);
    ASSERT_TRUE(DeliverUntil(2));
    EXPECT_FALSE(collector_.Results()[1].ok);
    EXPECT_EQ(http_.CountPath("/x"), 1);
}

// A nonzero return means refused, and the client does not take the request, so the test deletes
// it.
TEST_F(HttpClientTest, EnqueueBeforeStartIsRefusedAndTheCallerKeepsTheRequest) {
    auto* request = Get("http://127.0.0.1:1/");
    EXPECT_NE(client_->Enqueue(request), 0);
    delete request;            // still ours
    client_->DeliverResults(); // nothing to do, nothing breaks
}

// Holder's callback blocks the fetch thread, so a Shutdown on another thread cannot finish. While
// IsStopping is true, Enqueue must refuse.
TEST_F(HttpClientTest, EnqueueDuringShutdownIsRefused) {
    http_.Get("/x",
              [](const HttpRequest&, HttpResponse& res) { res.SetContent("x", "text/plain"); });
    StartAll();
    // A fetch-thread callback that holds the fetch thread, and so Shutdown.
    struct Holder {
        Gate entered, release;
        static void Callback(void* self, CCurlHttpResponse*) {
            auto* h = static_cast<Holder*>(self);
            h->entered.Open();
            h->release.Wait();
        }
    } holder;
    auto* held = Get(http_.Url("/x"));
    held->SetCallbackOnFetchThread(true);
    held->SetCallback(&holder, &Holder::Callback);
    ASSERT_EQ(client_->Enqueue(held), 0);
    ASSERT_TRUE(holder.entered.Wait());

    // Runs on its own thread because it blocks until holder.release opens.
    std::thread stopper([] { Shutdown(); });
    ASSERT_TRUE(WaitFor([&] { return client_->IsStopping(); }));
    auto* late = Get(http_.Url("/x"));
    EXPECT_NE(client_->Enqueue(late), 0);
    delete late; // still the caller's
    holder.release.Open();
    stopper.join();
}

// Shutdown must free work in three states: stalled transfers, queued requests waiting for slots,
// and finished results nobody delivered. No callback fires during it, and a second call is
// harmless.
TEST_F(HttpClientTest, ShutdownWithWorkEverywhereFreesIt) {
    http_.Get("/hold", [&](const HttpRequest&, HttpResponse& res) {
        held_.Wait();
        res.SetContent("late", "text/plain");
    });
    http_.Get("/quick",
              [](const HttpRequest&, HttpResponse& res) { res.SetContent("quick", "text/plain"); });
    StartAll();
    // A long timeout keeps the held transfers running when Shutdown is called.
    client_->timeoutSec = 30;
    auto* quick = Get(http_.Url("/quick"));
    quick->SetSaveToFile(true);
    quick->targetFile = dir_.WideFile("q.bin");
    client_->Enqueue(quick, false);
    for (int i = 0; i < 10; ++i)
        client_->Enqueue(Get(http_.Url("/hold")), false);
    for (int i = 0; i < 5; ++i)
        client_->Enqueue(Get(http_.Url("/quick")), false);
    client_->Wake();
    // With quick first, nine holds fill the other slots; once quick finishes, the tenth may start,
    // hence nine or more. The five later quick requests wait in the queue.
    ASSERT_TRUE(WaitFor([&] { return http_.CountPath("/hold") >= 9; }));
    Shutdown(); // transfers in flight, requests queued, results undelivered
    // Nothing was delivered before Shutdown, and Shutdown itself ran no callback.
    EXPECT_EQ(collector_.Count(), 0u);
    Shutdown(); // a second call finds nothing
}
