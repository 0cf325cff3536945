#pragma once

#include <string>
#include <vector>

namespace fetch {

class CCurlHttpRequest;

// The result of one transfer, made by the fetch thread.
class CCurlHttpResponse {
public:
    explicit CCurlHttpResponse(CCurlHttpRequest* req) : request(req) {}
    virtual ~CCurlHttpResponse() = default;

    CCurlHttpRequest* GetRequest() const { return request; }
    bool IsOk() const { return ok != 0; }
    const std::vector<char>& GetBody() const { return body; }

    CCurlHttpRequest* request;
    unsigned char ok = 0; // 1 when the transfer ended with status 200
    std::vector<char> body;
    int statusCode = 0;
    std::string errorText; // set when ok is 0
};

} // namespace fetch
