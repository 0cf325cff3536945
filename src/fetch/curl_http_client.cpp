/*
 * Runs the client through two threads and three locked queues. Each queued request belongs to the
 * client; once a transfer starts it belongs to its response, and the two are always deleted
 * together. stopFlag_ starts at 1, so Enqueue refuses requests until Start clears it, and Shutdown
 * sets it again before joining the threads. The singleton pointer is set only after every handle
 * was made, and the destructor clears it last under the same lock.
 */
#include "fetch/curl_http_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fetch/cache_file.h"
#include "zolib/file_util.h"
#include "zolib/log.h"
#include "zolib/text_convert.h"
#include "zolib/tick.h"

namespace fetch {
namespace {

std::mutex g_instanceLock;
CCurlHttpClient* g_instance = nullptr;

constexpr long kDnsCacheSeconds = 259200; // three days
// The shortest gap in milliseconds between two hand-overs to completedQueue_.
constexpr uint64_t kHandOverMs = 100;
// A wait with nothing to time: libcurl still shortens it to its own timers.
constexpr int kWaitForever = INT_MAX;

// Returning the full size keeps the transfer going; libcurl aborts a transfer whose write callback
// reports fewer bytes.
size_t AppendBody(char* data, size_t size, size_t count, void* userp) {
    auto* body = static_cast<std::vector<char>*>(userp);
    body->insert(body->end(), data, data + size * count);
    return size * count;
}

// libcurl's verbose output goes to the library's log, never to stderr.
int DebugToLog(CURL*, curl_infotype type, char* data, size_t size, void*) {
    // Only informational text and headers are logged, never body data.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    while (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r'))
        --size;
    zolib::LogLine(zolib::kLogInfo, L"%.*s", static_cast<int>(size), data);
    return 0;
}

template <typename T>
void DeleteAll(std::vector<T*>& items) {
    for (T* item : items)
        delete item;
    items.clear();
}

// The response's request is deleted together with it.
void DeleteWithRequest(CCurlHttpResponse* response) {
    delete response->request;
    delete response;
}

} // namespace

CCurlHttpClient* GetClient() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance)
        return g_instance;
    auto* client = new CCurlHttpClient();
    // A partly set-up client is deleted here, and the next call tries again from scratch.
    if (!client->MakeHandles()) {
        delete client;
        return nullptr;
    }
    g_instance = client;
    return client;
}

CCurlHttpClient* FindClient() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    return g_instance;
}

void CCurlHttpClient::SetHandOverListener(HandOverListener listener, void* context) {
    std::lock_guard<std::mutex> guard(listenerLock_);
    listener_ = listener;
    listenerContext_ = context;
}

bool CCurlHttpClient::MakeHandles() {
    // The flag lets the destructor balance curl_global_init even when a later step fails.
    curl_global_init(CURL_GLOBAL_ALL);
    globalInit_ = true;
    share_ = curl_share_init();
    // All ten handles share one DNS cache.
    if (!share_ || curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)
        return false;
    for (Slot& slot : slots_) {
        slot.handle = curl_easy_init();
        if (!slot.handle || !SetFixedOptions(slot))
            return false;
    }
    multi_ = curl_multi_init();
    return multi_ != nullptr;
}

// The options every transfer of a slot starts with. Each slot has its own
// error buffer, so parallel transfers never mix their error texts.
bool CCurlHttpClient::SetFixedOptions(Slot& slot) {
    CURL* h = slot.handle;
    // Cleared so that FinishTransfer's check sees only this transfer's error text.
    slot.errorBuffer[0] = '\0';
    if (curl_easy_setopt(h, CURLOPT_ERRORBUFFER, slot.errorBuffer) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeoutSec)) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSec)) !=
            CURLE_OK)
        return false;
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
    // Keeps libcurl from using signals for its time-outs, which threaded programs need.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Lets the fetch thread map a finished easy handle back to its slot.
    curl_easy_setopt(h, CURLOPT_PRIVATE, &slot);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, DebugToLog);
    // Plain web addresses only, also after a redirect: an address given by a
    // peer must never read local files or reach other protocols.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    return true;
}

CCurlHttpClient::~CCurlHttpClient() {
    // The threads are joined before any handle is freed, because the fetch thread uses the
    // handles.
    StopThreads();
    for (Slot& slot : slots_) {
        if (slot.request)
            AbandonTransfer(slot);
        if (slot.handle)
            curl_easy_cleanup(slot.handle);
    }
    if (multi_)
        curl_multi_cleanup(multi_);
    if (share_)
        curl_share_cleanup(share_);
    if (globalInit_)
        curl_global_cleanup();
    // Safe to empty only now that neither thread runs.
    DeleteAll(requestQueue_);
    for (auto* r : completedQueue_)
        DeleteWithRequest(r);
    for (auto* r : writerQueue_)
        DeleteWithRequest(r);

    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance == this)
        g_instance = nullptr;
}

bool CCurlHttpClient::Start() {
    if (started_)
        return false;
    started_ = true;
    int expected = 1;
    // Clears the flag only if it still holds 1.
    stopFlag_.compare_exchange_strong(expected, 0);
    fetchThread_ = std::thread(&CCurlHttpClient::FetchThread, this);
    writerThread_ = std::thread(&CCurlHttpClient::WriterThread, this);
    return true;
}

int CCurlHttpClient::Enqueue(CCurlHttpRequest* request, bool wake) {
    int stop = stopFlag_.load();
    if (stop)
        return stop;
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        requestQueue_.push_back(request);
    }
    if (wake)
        Wake();
    return 0;
}

void CCurlHttpClient::Wake() {
    curl_multi_wakeup(multi_);
}

void CCurlHttpClient::StopThreads() {
    // Stored before the wake-ups so that both loops see it once they return.
    stopFlag_.store(1);
    if (multi_)
        curl_multi_wakeup(multi_);
    {
        // Notifying under the lock means the writer cannot miss the signal between its check and
        // its wait.
        std::lock_guard<std::mutex> guard(writerLock_);
        writerWake_.notify_all();
    }
    if (writerThread_.joinable())
        writerThread_.join();
    if (fetchThread_.joinable())
        fetchThread_.join();
}

void Shutdown() {
    CCurlHttpClient* client;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        // Read under the lock but deleted outside it, because the destructor takes g_instanceLock
        // itself and std::mutex is not recursive.
        client = g_instance;
    }
    if (!client)
        return;
    // The instance stays findable while its threads stop (the destructor
    // forgets it last), so a late Enqueue is refused rather than reaching a
    // fresh client.
    delete client;
}

// --- fetch thread ---------------------------------------------------------

void CCurlHttpClient::FetchThread() {
    // A second entry returns at once.
    if (fetchRunning_.exchange(1) == 1)
        return;
    pthread_setname_np(pthread_self(), "fetch");
    std::deque<CCurlHttpRequest*> pending;
    std::vector<CCurlHttpResponse*> finished;
    uint64_t lastHandOver = 0;

    while (!stopFlag_.load()) {
        {
            std::lock_guard<std::mutex> guard(requestLock_);
            // The whole queue moves over in one short locked step.
            pending.insert(pending.end(), requestQueue_.begin(), requestQueue_.end());
            requestQueue_.clear();
        }
        // A free slot takes the next request at once.
        for (Slot& slot : slots_) {
            // Null requests are dropped. A failed add frees the slot again at once, so the loop
            // goes on to the next request.
            while (!slot.request && !pending.empty()) {
                CCurlHttpRequest* request = pending.front();
                pending.pop_front();
                if (request)
                    StartTransfer(slot, request, finished);
            }
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        bool freed = false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Slot* slot = nullptr;
            // Finds the slot through the pointer stored with CURLOPT_PRIVATE.
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slot));
            if (slot && slot->request) {
                FinishTransfer(*slot, msg->data.result, finished);
                freed = true;
            }
        }
        uint64_t handOverIn = HandOver(finished, lastHandOver);
        // Skips the wait so that the freed slots are refilled straight away.
        if (freed && !pending.empty())
            continue;
        // Enqueue, Wake and Shutdown end this wait early, and so does any
        // transfer's socket; libcurl shortens it to its own timers. Without
        // transfers or results to hand over it has no end of its own.
        curl_multi_poll(multi_, nullptr, 0,
                        handOverIn > 0 ? static_cast<int>(handOverIn) : kWaitForever, nullptr);
    }

    // After a stop, running, queued and undelivered work is all deleted without callbacks.
    for (Slot& slot : slots_)
        if (slot.request)
            AbandonTransfer(slot);
    for (auto* request : pending)
        delete request;
    for (auto* response : finished)
        DeleteWithRequest(response);
    fetchRunning_.store(0);
}

void CCurlHttpClient::StartTransfer(Slot& slot, CCurlHttpRequest* request,
                                    std::vector<CCurlHttpResponse*>& finished) {
    // A slot's handle is reset before each transfer, so nothing of the
    // previous one (method, body, headers) carries over.
    curl_easy_reset(slot.handle);
    // The reset also cleared the fixed options, so they are applied again here, with the current
    // time-out values.
    SetFixedOptions(slot);
    slot.request = request;
    // From here the response owns the request.
    slot.response = new CCurlHttpResponse(request);

    switch (request->method) {
    case kMethodGet:
        SetUpGet(slot);
        break;
    case kMethodPost:
        SetUpPost(slot);
        break;
    default:
        zolib::LogLine(zolib::kLogError,
                       L"CCurlHttpClient: unkown request type, only GET and POSt are supported");
        break;
    }
    if (curl_multi_add_handle(multi_, slot.handle) != CURLM_OK) {
        zolib::LogLine(zolib::kLogError, L"add handle error[%ls]", request->targetFile.c_str());
        // It never runs: it is delivered as a failure like any other.
        std::snprintf(slot.errorBuffer, sizeof slot.errorBuffer, "add handle error");
        FinishTransfer(slot, CURLE_FAILED_INIT, finished);
    }
}

// A failing option ends the set-up; the transfer is added all the same and
// then fails in libcurl.
void CCurlHttpClient::SetUpGet(Slot& slot) {
    CURL* h = slot.handle;
    CCurlHttpRequest* request = slot.request;
    for (const auto& line : request->headers)
        slot.headerList = curl_slist_append(slot.headerList, line.c_str());
    slot.headerList = curl_slist_append(slot.headerList, "Connect: keep-alive");
    if (curl_easy_setopt(h, CURLOPT_URL, request->url.c_str()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &slot.response->body) != CURLE_OK)
        return;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, slot.headerList);
}

void CCurlHttpClient::SetUpPost(Slot& slot) {
    CURL* h = slot.handle;
    CCurlHttpRequest* request = slot.request;
    for (const auto& line : request->headers)
        slot.headerList = curl_slist_append(slot.headerList, line.c_str());
    // Headers are set only when the request has any.
    if (slot.headerList && curl_easy_setopt(h, CURLOPT_HTTPHEADER, slot.headerList) != CURLE_OK)
        return;
    if (curl_easy_setopt(h, CURLOPT_URL, request->url.c_str()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &slot.response->body) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_POST, 1L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request->postBody.data()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->postBody.size())) !=
            CURLE_OK)
        return;
    if (request->progressCallback) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, request->progressCallback);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, request->userData);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    }
}

void CCurlHttpClient::FinishTransfer(Slot& slot, CURLcode result,
                                     std::vector<CCurlHttpResponse*>& finished) {
    CCurlHttpResponse* response = slot.response;
    CCurlHttpRequest* request = slot.request;
    long code = 0;
    // The code stays 0 when no response arrived.
    CURLcode info = curl_easy_getinfo(slot.handle, CURLINFO_RESPONSE_CODE, &code);
    // A transfer that broke off after a 200 status (time-out, reset) is a
    // failure too: its body is incomplete.
    if (info != CURLE_OK || code != 200 || result != CURLE_OK) {
        response->ok = 0;
        if (slot.errorBuffer[0])
            response->errorText = slot.errorBuffer;
        else if (result != CURLE_OK)
            response->errorText = curl_easy_strerror(result);
        else
            response->errorText = "The requested URL returned error: " + std::to_string(code);
    } else {
        response->ok = 1;
    }
    // Recorded whether or not the transfer succeeded.
    response->statusCode = static_cast<int>(code);
    // The handle is removed from the multi handle before the slot is freed, so it can be added
    // again later.
    curl_multi_remove_handle(multi_, slot.handle);
    curl_slist_free_all(slot.headerList);
    slot.headerList = nullptr;
    slot.request = nullptr;
    slot.response = nullptr;

    // Such callbacks run on the fetch thread and the response is freed at once; all others wait in
    // finished.
    if (request->callbackOnFetchThread) {
        if (request->userData && request->callback)
            request->callback(request->userData, response);
        DeleteWithRequest(response);
    } else {
        finished.push_back(response);
    }
}

// A transfer cut short by Shutdown: removed and deleted, never delivered.
void CCurlHttpClient::AbandonTransfer(Slot& slot) {
    curl_multi_remove_handle(multi_, slot.handle);
    curl_slist_free_all(slot.headerList);
    slot.headerList = nullptr;
    DeleteWithRequest(slot.response);
    slot.request = nullptr;
    slot.response = nullptr;
}

uint64_t CCurlHttpClient::HandOver(std::vector<CCurlHttpResponse*>& finished,
                                   uint64_t& lastHandOver) {
    if (finished.empty())
        return 0;
    uint64_t now = zolib::GetTick64();
    // With the last hand-over at 1000 and now at 1040 this returns 60, so the poll waits at most
    // 60 ms. A zero lastHandOver lets the first hand-over go out at once.
    if (lastHandOver != 0 && now - lastHandOver < kHandOverMs)
        return kHandOverMs - (now - lastHandOver);
    {
        std::lock_guard<std::mutex> guard(completedLock_);
        completedQueue_.insert(completedQueue_.end(), finished.begin(), finished.end());
    }
    finished.clear();
    lastHandOver = now;
    // Called under listenerLock_, which is why SetHandOverListener's change takes effect as soon
    // as it returns.
    std::lock_guard<std::mutex> guard(listenerLock_);
    if (listener_)
        listener_(listenerContext_);
    return 0;
}

// --- delivery and the cache writer ------------------------------------------

void CCurlHttpClient::DeliverResults() {
    if (stopFlag_.load() || !started_)
        return;
    uint64_t start = zolib::GetTick64();
    std::vector<CCurlHttpResponse*> delivery;
    {
        std::lock_guard<std::mutex> guard(completedLock_);
        // Takes the whole queue so that callbacks run without completedLock_ held.
        delivery.swap(completedQueue_);
    }
    if (delivery.empty())
        return;
    for (CCurlHttpResponse* response : delivery) {
        CCurlHttpRequest* request = response->request;
        if (request && request->userData && request->callback)
            request->callback(request->userData, response);
    }
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(writerLock_);
        // Filled in reverse; the writer walks its batch backwards, so one delivery of [A, B] is
        // written A first, then B.
        for (auto it = delivery.rbegin(); it != delivery.rend(); ++it) {
            CCurlHttpResponse* response = *it;
            // Failed responses and those not saved to a file are deleted here.
            if (response->request && response->request->saveToFile && response->ok) {
                writerQueue_.push_back(response);
                queued = true;
            } else {
                DeleteWithRequest(response);
            }
        }
    }
    // The writer is woken at once, so a resource asked for again right after
    // its download is already a cache hit.
    if (queued)
        writerWake_.notify_one();
    // Logs deliveries that took longer than 1 ms.
    uint64_t took = zolib::GetTick64() - start;
    if (took > 1)
        zolib::LogLine(zolib::kLogInfo, L"time response=%d", static_cast<int>(took));
}

void CCurlHttpClient::WriterThread() {
    if (writerRunning_.exchange(1) == 1)
        return;
    pthread_setname_np(pthread_self(), "cache-writer");
    std::vector<CCurlHttpResponse*> batch;
    while (!stopFlag_.load()) {
        if (batch.empty()) {
            std::unique_lock<std::mutex> guard(writerLock_);
            // Woken by deliveries and by Shutdown; never on a timer.
            writerWake_.wait(guard, [this] { return stopFlag_.load() || !writerQueue_.empty(); });
            // Takes the whole queue, so the files are written without writerLock_ held and
            // DeliverResults is not blocked.
            batch.swap(writerQueue_);
            if (batch.empty())
                continue;
        }
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
            CCurlHttpResponse* response = *it;
            const auto& body = response->body;
            // A failed write is not retried; the resource is just not in the cache.
            WriteCacheFile(response->request->targetFile, body.data(), body.size(),
                           response->request->targetRoot);
            DeleteWithRequest(response);
        }
        batch.clear();
    }
    for (auto* response : batch)
        DeleteWithRequest(response);
    writerRunning_.store(0);
}

} // namespace fetch
