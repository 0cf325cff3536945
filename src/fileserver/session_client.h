#pragma once

// One connection of the game movie. After the hello the movie sends
//   type 1 SetAddresses: local directory, resource base (strings)
//   type 2 FileRequest:  echoA, echoB, echoC (u32), echoText, path (strings)
// and gets for each request a type 2 FileReply:
//   echoA, echoB, echoC, echoText, failed (u8), size (u32),
//   then the content (failed 0) or the address tried (failed 1).
// A request is answered from the cache when the dictionary lists the path
// with a non-zero value and the cached file's checksum matches it,
// otherwise after a download.
//
// Cache files are opened beneath the server's cache directory without
// following any link; a link is a miss.

#include <atomic>
#include <cstdint>
#include <string>

#include "fetch/curl_http_request.h"
#include "fileserver/custom_qk_server_client_socket.h"

namespace fileserver {

class CSessionServer;

// The hello the movie greets with, and the launcher's answer.
constexpr uint8_t kHello[4] = {0x46, 0x4C, 0x48, 0x31};      // "FLH1"
constexpr uint8_t kHelloReply[4] = {0x46, 0x4C, 0x4F, 0x4B}; // "FLOK"

enum : uint8_t { kMsgSetAddresses = 1, kMsgFileRequest = 2, kMsgFileReply = 2 };

// A request path must fit the movie's 128-byte field with its terminator.
constexpr size_t kMaxRequestPath = 127;
// Cached files up to this size are read into the reply; larger ones are
// sent straight from the file after the frame head and their unscrambled
// first bytes.
constexpr uint64_t kInlineFileBytes = 64 * 1024;

// A resource download: the dictionary key travels with it, so its body is
// cached only when its checksum is the one the dictionary lists.
class CResourceRequest : public fetch::CCurlHttpRequest {
public:
    std::string dictionaryKey;
};

class CSessionClient : public CCustomQkServerClientSocket {
public:
    static constexpr uint64_t kTrimIntervalMs = 60000;

    CSessionClient(int fd, const sockaddr_in& peer, uint32_t sessionId, CSessionServer* owner);
    ~CSessionClient() override;

    // Sessions alive in the process, closed ones included until deleted.
    static int LiveSessions() { return liveSessions_.load(); }

    void OnDisconnected() override;
    void OnPass() override;
    void OnPacket(uint8_t type, PacketReader* reader) override;
    bool CheckHello(const uint8_t* first) override;
    void OnHello() override;

    // The server's cache directory: a separator is appended when the text
    // lacks one, and requests are looked up in it.
    void SetLocalDir(const std::wstring& dir);
    void SetRemoteBase(const std::string& base);
    // Gives back every buffer, packet and file of a closed session (about
    // how many bytes); what is left is kept a while by the server, small.
    size_t ReleaseResources();

    void ReplyRemote(bool failed, const std::wstring& localPath, const std::string& address,
                     const char* content, uint32_t size, const std::string& echoText,
                     uint32_t echoA, uint32_t echoB, uint32_t echoC, int elapsedMs);

    uint32_t id;
    CSessionServer* server; // not owned
    uint64_t disconnectedAt = 0;
    uint64_t nextTrimAt = 0;
    std::wstring localDir;  // ends with a separator once set
    std::string remoteBase; // ends with "/" once set

private:
    static std::atomic<int> liveSessions_;

    void SetAddresses(PacketReader* reader);
    void FileRequest(PacketReader* reader);
    bool ReplyFromCache(const char* relative, uint32_t expected, const char* echoText,
                        uint32_t echoA, uint32_t echoB, uint32_t echoC);

    bool hasCache_ = false;   // requests may be looked up and cached
    std::string cacheSubdir_; // below the server's cache directory: "" or "a/b/"
};

// True when a requested path may be served: relative, no drive or ':', no
// ".." component ("/" and "\" both separate).
bool IsServablePath(std::string_view path);
// True when dir is root or lies inside it, with no ".." component.
bool IsInsideDirectory(const std::wstring& dir, const std::wstring& root);

} // namespace fileserver
