#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fetch/curl_http_response.h"
#include "zolib/inet/custom_server_socket.h"

namespace fileserver {

class CSessionClient;

// The resource server: numbers its sessions, keeps closed ones (without
// their buffers) for five minutes, at most 1000 of them, and answers
// finished downloads on its processing thread. Final: its destructor stops
// both threads before any part of it is destroyed.
class CSessionServer final : public zolib::inet::socket::CCustomServerSocket {
public:
    static constexpr uint64_t kKeepClosedMs = 300000;
    static constexpr size_t kMostKeptClosed = 1000;

    CSessionServer();
    ~CSessionServer() override;

    zolib::inet::socket::CCustomServerClientSocket* CreateClient(int fd,
                                                                 const sockaddr_in& peer) override;
    // Finished downloads are answered first, so their replies go out in the
    // same pass; then the server pass; then closed sessions whose time is up
    // are deleted.
    void RunPass() override;
    void OnClientClosed(zolib::inet::socket::CCustomServerClientSocket* client) override;
    void CloseAllClients() override;
    uint64_t NextDeadline() override;
    void OnProcessThreadStart() override;
    void OnProcessThreadEnd() override;

    // Queues a download whose answer goes to session `sessionId`; with a
    // cache path (below the cache directory) its body is cached when the
    // dictionary's value for `dictionaryKey` matches it. False when the
    // HTTP client cannot take it.
    bool FetchRemote(const std::string& address, const std::string& dictionaryKey,
                     const char* cachePath, uint32_t sessionId, const std::string& echoText,
                     uint32_t echoA, uint32_t echoB, uint32_t echoC);
    static void OnHttpResponse(void* self, fetch::CCurlHttpResponse* response);

    // The directory and resource base handed to new sessions (any thread).
    void SetLocalDir(const std::wstring& dir);
    void SetRemoteBase(const std::string& base);
    std::wstring GetLocalDir();
    std::string GetRemoteBase();
    // The cache directory, open for lookups beneath it; -1 while it cannot be
    // opened (processing thread).
    int CacheRootFd();
    // A cache file as a hit needs it: opened beneath the cache directory
    // without following links, its status, and the server's copy of its
    // first bytes (unscrambled; empty until a reply has read them, emptied
    // when the file changes). Everything stays the server's.
    struct CacheFile {
        int fd;
        struct stat st;
        std::vector<char>* head;
    };
    // False when the file is missing or a link is on the way (processing thread).
    bool OpenCacheFile(const char* relative, CacheFile* file);

    static std::atomic<uint32_t> sessionCounter;

private:
    static void OnHandOver(void* self);
    CSessionClient* FindSession(uint32_t id);
    void DeleteExpiredSessions();

    bool fetchQueued_ = false;           // a download was queued in this pass
    std::deque<CSessionClient*> closed_; // oldest first
    int closedSinceTrim_ = 0;
    size_t releasedSinceTrim_ = 0;

    std::mutex addressLock_;
    std::wstring localDir_;  // at most 259 characters
    std::string remoteBase_; // at most 127 bytes
    std::atomic<uint32_t> localDirVersion_{0};

    // Processing thread only.
    struct OpenFile {
        std::string relative;
        int fd;
        struct stat st; // when it was opened or last found unchanged
        uint64_t lastUse;
        std::vector<char> head;
    };
    void ForgetOpenFiles();
    void DropOpenFile(OpenFile* file);
    // Files served lately, kept open: a hit then only looks at the path's
    // status to learn that the file there is still the one held open.
    std::vector<OpenFile> openFiles_;
    uint64_t useCounter_ = 0;
    int rootFd_ = -1;
    uint32_t rootFdVersion_ = 0;
    std::string rootPath_;
};

} // namespace fileserver
