#pragma once

// The process-wide HTTP client. Callers queue requests from any thread; the
// fetch thread runs up to ten at a time on libcurl's multi interface, and a
// queued request starts as soon as one of the ten slots is free, so a slow
// transfer holds up nobody else. Finished responses are handed over at most
// every 100 ms and delivered on whichever thread calls DeliverResults; the
// cache-writer thread then stores successful bodies in cache-file form.
//
//   Enqueue ──> requestQueue ──> fetch thread: pending ─> ten slots, refilled
//                                      │ (finished, handed over ≥100 ms apart)
//   DeliverResults <── completedQueue <┘
//        │ callbacks on the caller's thread
//        └──> writerQueue ──> writer thread: temp file, scramble, rename
//
// Both threads sleep until there is work: nothing wakes them on a timer
// while the client is idle.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "fetch/cache_file.h"
#include "fetch/curl_http_request.h"
#include "fetch/curl_http_response.h"

namespace fetch {

class CCurlHttpClient {
public:
    static constexpr int kSlotCount = 10;

    virtual ~CCurlHttpClient();
    CCurlHttpClient(const CCurlHttpClient&) = delete;
    CCurlHttpClient& operator=(const CCurlHttpClient&) = delete;

    // Starts the fetch and cache-writer threads; false when started before.
    bool Start();
    // 0 when queued; otherwise the stop flag, and the caller keeps the request.
    // The fetch thread is woken unless `wake` is false: a caller that queues a
    // burst must then wake it once afterwards with Wake.
    int Enqueue(CCurlHttpRequest* request, bool wake = true);
    void Wake();
    // Runs the callbacks of finished transfers on this thread. One thread at a time.
    void DeliverResults();
    // True from Shutdown on (and before Start).
    bool IsStopping() const { return stopFlag_.load() != 0; }

    // Called on the fetch thread each time finished responses were handed
    // over, so a thread that delivers them can stop waiting. Null removes it;
    // once that call returned, the old listener is not called again.
    using HandOverListener = void (*)(void* context);
    void SetHandOverListener(HandOverListener listener, void* context);

    // Read when a transfer starts, so changes apply to the next transfers.
    int connectTimeoutSec = 40;
    int timeoutSec = 60;

private:
    struct Slot {
        CURL* handle = nullptr;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_slist* headerList = nullptr;
        CCurlHttpRequest* request = nullptr;
        CCurlHttpResponse* response = nullptr;
    };

    friend CCurlHttpClient* GetClient();
    friend void Shutdown();

    CCurlHttpClient() = default;
    bool MakeHandles();
    bool SetFixedOptions(Slot& slot);
    void StopThreads();

    void FetchThread();
    void StartTransfer(Slot& slot, CCurlHttpRequest* request,
                       std::vector<CCurlHttpResponse*>& finished);
    void SetUpGet(Slot& slot);
    void SetUpPost(Slot& slot);
    void FinishTransfer(Slot& slot, CURLcode result, std::vector<CCurlHttpResponse*>& finished);
    void AbandonTransfer(Slot& slot);
    // Hands the finished responses over when 100 ms have passed since the
    // last hand-over; returns how long until it may (0: nothing waits).
    uint64_t HandOver(std::vector<CCurlHttpResponse*>& finished, uint64_t& lastHandOver);

    void WriterThread();

    Slot slots_[kSlotCount];
    CURLSH* share_ = nullptr;
    CURLM* multi_ = nullptr;
    bool globalInit_ = false;

    std::mutex requestLock_;
    std::vector<CCurlHttpRequest*> requestQueue_;
    std::mutex completedLock_;
    std::vector<CCurlHttpResponse*> completedQueue_;
    std::mutex writerLock_;
    std::condition_variable writerWake_;
    std::vector<CCurlHttpResponse*> writerQueue_;

    std::mutex listenerLock_;
    HandOverListener listener_ = nullptr;
    void* listenerContext_ = nullptr;

    std::atomic<int> stopFlag_{1};
    std::atomic<int> fetchRunning_{0};
    std::atomic<int> writerRunning_{0};
    bool started_ = false;
    std::thread fetchThread_;
    std::thread writerThread_;
};

// The process-wide client, made on the first call; null when libcurl could
// not make or set up its handles.
CCurlHttpClient* GetClient();

// The client when it has been made, else null; never makes one.
CCurlHttpClient* FindClient();

// Stops both threads, deletes every request and response still held and the
// client itself. Nothing happens when the client was never made.
void Shutdown();

} // namespace fetch
