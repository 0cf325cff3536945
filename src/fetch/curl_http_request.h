#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace fetch {

class CCurlHttpResponse;

// Runs on the thread that calls DeliverResults (or on the fetch thread for
// requests with callbackOnFetchThread). It must not keep either pointer.
using HttpCallback = void (*)(void* userData, CCurlHttpResponse* response);

enum HttpMethod : int { kMethodGet = 0, kMethodPost = 1, kMethodNone = 2 };

// One download. Once queued with Enqueue it belongs to the client, which
// deletes it together with its response.
class CCurlHttpRequest {
public:
    virtual ~CCurlHttpRequest() = default;

    void SetUrl(const std::string& address) { url = address; }
    void SetMethod(int m) { method = m; }
    void SetCallbackOnFetchThread(bool on) { callbackOnFetchThread = on ? 1 : 0; }
    void SetSaveToFile(bool on) { saveToFile = on ? 1 : 0; }
    void SetCallback(void* data, HttpCallback function) {
        userData = data;
        callback = function;
    }
    void SetEcho(const std::string& text, int session, uint32_t a, uint32_t b, uint32_t c) {
        echoText = text;
        sessionId = session;
        echoA = a;
        echoB = b;
        echoC = c;
    }
    const std::string& GetUrl() const { return url; }
    int GetEcho(uint32_t* a, uint32_t* b, uint32_t* c) const {
        if (a)
            *a = echoA;
        if (b)
            *b = echoB;
        if (c)
            *c = echoC;
        return sessionId;
    }

    uint8_t callbackOnFetchThread = 0;
    uint8_t saveToFile = 1;
    int method = kMethodNone;
    std::string url;
    std::vector<char> postBody;
    void* userData = nullptr;
    HttpCallback callback = nullptr;
    curl_xferinfo_callback progressCallback = nullptr; // POST only; gets userData
    std::vector<std::string> headers;
    std::wstring targetFile;
    // When set: a directory targetFile lies in; below it the cache writer
    // follows no link (a link on the way makes the write fail).
    std::wstring targetRoot;
    int sessionId = 0;
    std::string echoText;
    uint32_t echoA = 0, echoB = 0, echoC = 0;
};

} // namespace fetch
