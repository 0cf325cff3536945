#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "fetch/curl_http_response.h"
#include "zolib/inet/custom_server_socket.h"

namespace fileserver {

class CSessionClient;

// The resource server: numbers its sessions, keeps closed ones for five
// minutes, and answers finished downloads on its processing thread. Final:
// its destructor stops both threads before any part of it is destroyed.
class CSessionServer final : public zolib::inet::socket::CCustomServerSocket {
public:
    static constexpr uint64_t kKeepClosedMs = 300000;

    CSessionServer();
    ~CSessionServer() override;

    zolib::inet::socket::CCustomServerClientSocket* CreateClient(int fd,
                                                                 const sockaddr_in& peer) override;
    void RunClients() override;
    // The server pass, then delivery of finished downloads.
    void RunPass() override;
    void OnProcessThreadStart() override;
    void OnProcessThreadEnd() override;

    // Queues a download whose answer goes to session `sessionId`; false when
    // the HTTP client cannot take it.
    bool FetchRemote(const std::string& address, const std::wstring& localPath, uint32_t sessionId,
                     const std::string& echoText, uint32_t echoA, uint32_t echoB, uint32_t echoC);
    static void OnHttpResponse(void* self, fetch::CCurlHttpResponse* response);

    // The directory and resource base handed to new sessions (any thread).
    void SetLocalDir(const std::wstring& dir);
    void SetRemoteBase(const std::string& base);
    std::wstring GetLocalDir();
    std::string GetRemoteBase();

    static std::atomic<uint32_t> sessionCounter;

private:
    static void OnHandOver(void* self);
    CSessionClient* FindSession(uint32_t id);

    bool fetchQueued_ = false; // a download was queued in this pass

    std::mutex addressLock_;
    std::wstring localDir_;  // at most 259 characters
    std::string remoteBase_; // at most 127 bytes
};

} // namespace fileserver
