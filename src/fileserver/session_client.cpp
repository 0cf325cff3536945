#include "fileserver/session_client.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fetch/cache_file.h"
#include "fileserver/file_server.h"
#include "fileserver/session_server.h"
#include "zolib/file_util.h"
#include "zolib/log.h"
#include "zolib/text_convert.h"
#include "zolib/tick.h"

namespace fileserver {
namespace {

constexpr int kAddressBuffer = 256;
constexpr size_t kMaxAddressChars = 127; // 128 wide characters with the terminator
constexpr int kRequestBuffer = 128;
// The reply's size field and the frame's length are 32 bits.
constexpr uint64_t kMostReplyBytes = 0xFFFF0000u;

bool IsSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

template <typename Text>
bool HasDotDotComponent(const Text& path) {
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = begin;
        while (end < path.size() && !IsSeparator(static_cast<wchar_t>(path[end])))
            ++end;
        if (end - begin == 2 && path[begin] == '.' && path[begin + 1] == '.')
            return true;
        begin = end + 1;
    }
    return false;
}

std::wstring WithSlashes(std::wstring text) {
    for (auto& c : text)
        if (c == L'\\')
            c = L'/';
    return text;
}

// Reads up to `size` bytes from the start of the file; what it got.
uint64_t ReadHead(int fd, char* into, uint64_t size) {
    uint64_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<uint64_t>(n);
    }
    return got;
}

} // namespace

bool IsServablePath(std::string_view path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return false;
    if (path.find(':') != std::string_view::npos)
        return false;
    return !HasDotDotComponent(path);
}

// Compared with case: a differently cased directory is another directory here.
bool IsInsideDirectory(const std::wstring& dir, const std::wstring& root) {
    if (root.empty() || HasDotDotComponent(dir))
        return false;
    std::wstring d = WithSlashes(dir), r = WithSlashes(root);
    if (r.back() != L'/')
        r += L'/';
    if (d.empty() || d.back() != L'/')
        d += L'/';
    return d.compare(0, r.size(), r) == 0;
}

std::atomic<int> CSessionClient::liveSessions_{0};

CSessionClient::CSessionClient(int fd, const sockaddr_in& peer, uint32_t sessionId,
                               CSessionServer* owner)
    : CCustomQkServerClientSocket(fd, peer), id(sessionId), server(owner) {
    ++liveSessions_;
}

CSessionClient::~CSessionClient() {
    --liveSessions_;
}

void CSessionClient::OnDisconnected() {
    disconnectedAt = zolib::GetTick64();
}

void CSessionClient::OnPass() {
    uint64_t now = zolib::GetTick64();
    if (now >= nextTrimAt) {
        sendPool.Trim();
        nextTrimAt = now + kTrimIntervalMs;
    }
}

bool CSessionClient::CheckHello(const uint8_t* first) {
    return std::memcmp(first, kHello, 4) == 0;
}

void CSessionClient::OnHello() {
    zolib::LogLine(zolib::kLogInfo, L"连接新的客户端,localddr=%ls", localDir.c_str());
    CDataPacket* packet = NewRawPacket();
    sendPool.WriteBytes(packet, kHelloReply, 4);
    sendPool.QueuePacket(packet);
}

void CSessionClient::SetLocalDir(const std::wstring& dir) {
    localDir = dir.substr(0, 255);
    if (!localDir.empty() && !IsSeparator(localDir.back()))
        localDir += L'/';
    hasCache_ = !localDir.empty();
    cacheSubdir_.clear();
}

size_t CSessionClient::ReleaseResources() {
    size_t bytes = static_cast<size_t>(sendPool.FreeBufferBytes()) +
                   static_cast<size_t>(buffers[0].bufferCapacity + buffers[1].bufferCapacity);
    sendPool.ReleaseAll();
    ReleaseReceiveBuffers();
    std::wstring().swap(localDir);
    std::string().swap(remoteBase);
    std::string().swap(cacheSubdir_);
    hasCache_ = false;
    return bytes;
}

void CSessionClient::SetRemoteBase(const std::string& base) {
    remoteBase = base.substr(0, 255);
    if (!remoteBase.empty() && remoteBase.back() != '/')
        remoteBase += '/';
}

void CSessionClient::OnPacket(uint8_t type, PacketReader* reader) {
    switch (type) {
    case kMsgSetAddresses:
        SetAddresses(reader);
        break;
    case kMsgFileRequest:
        FileRequest(reader);
        break;
    default:
        break;
    }
}

// The movie may move its directory only inside the launcher's cache
// directory; an address it cannot set leaves both as they were.
void CSessionClient::SetAddresses(PacketReader* reader) {
    char buffer[kAddressBuffer];
    reader->ReadString(buffer, sizeof buffer);
    std::wstring dir = zolib::string::Utf8ToWide(buffer);
    std::wstring root = server->GetLocalDir();
    if (dir.size() > kMaxAddressChars || !IsInsideDirectory(dir, root)) {
        zolib::LogLine(zolib::kLogInfo, L"地址设置error");
        return;
    }
    zolib::LogLine(zolib::kLogInfo, L"本地地址设置为%ls", dir.c_str());
    std::wstring inside = WithSlashes(dir);
    if (inside.back() != L'/')
        inside += L'/';
    std::wstring rootText = WithSlashes(root);
    if (rootText.back() != L'/')
        rootText += L'/';
    SetLocalDir(inside);
    cacheSubdir_ = zolib::string::WideToPath(inside.substr(rootText.size()));

    reader->ReadString(buffer, sizeof buffer);
    std::wstring base = zolib::string::Utf8ToWide(buffer);
    if (base.size() > kMaxAddressChars) {
        zolib::LogLine(zolib::kLogError, L"资源地址设置error");
        return;
    }
    zolib::LogLine(zolib::kLogInfo, L"资源地址设置为%ls", base.c_str());
    SetRemoteBase(buffer);
}

// A hit allocates nothing: the texts stay in fixed buffers and the reply
// reuses a packet of the pool.
void CSessionClient::FileRequest(PacketReader* reader) {
    uint32_t echoA = reader->ReadU32();
    uint32_t echoB = reader->ReadU32();
    uint32_t echoC = reader->ReadU32();
    char echoText[kRequestBuffer], path[kRequestBuffer];
    reader->ReadString(echoText, sizeof echoText);
    int declared = reader->ReadString(path, sizeof path);
    std::string_view pathView(path);

    // A path cut to fit would name another file: it is refused, as are
    // paths that leave the resource root.
    if (static_cast<size_t>(declared) > kMaxRequestPath || !IsServablePath(pathView)) {
        ReplyRemote(true, L"", path, nullptr, 0, echoText, echoA, echoB, echoC, 0);
        return;
    }
    // The file below the cache directory, "/" between components.
    char relative[PATH_MAX];
    size_t length = cacheSubdir_.size();
    if (length + pathView.size() + 1 > sizeof relative) {
        ReplyRemote(true, L"", path, nullptr, 0, echoText, echoA, echoB, echoC, 0);
        return;
    }
    std::memcpy(relative, cacheSubdir_.data(), length);
    for (char c : pathView)
        relative[length++] = c == '\\' ? '/' : c;
    relative[length] = '\0';

    // A value of 0 is what a missing key and a name without extension give;
    // it never proves a cached file right.
    uint32_t expected = LookupDictionary(pathView);
    if (hasCache_ && expected != 0 &&
        ReplyFromCache(relative, expected, echoText, echoA, echoB, echoC))
        return;

    std::string address = remoteBase + path;
    zolib::LogLine(zolib::kLogInfo, L"gets file %s,tick=%u", path,
                   static_cast<unsigned>(zolib::GetTick64()));
    if (!server->FetchRemote(address, path, hasCache_ ? relative : nullptr, id, echoText, echoA,
                             echoB, echoC))
        ReplyRemote(true, L"", address, nullptr, 0, echoText, echoA, echoB, echoC, 0);
}

// Answers from the cache file, unscrambled: small files read into the
// reply, larger ones after their first bytes straight from the file. What
// was read stays with the server while the file does not change, so a
// repeated hit reads nothing. When
// the file yields fewer bytes than its size before the reply is queued, the
// reply carries what was read and says so in its size.
bool CSessionClient::ReplyFromCache(const char* relative, uint32_t expected, const char* echoText,
                                    uint32_t echoA, uint32_t echoB, uint32_t echoC) {
    CSessionServer::CacheFile file;
    if (!server->OpenCacheFile(relative, &file))
        return false; // missing, or a link on the way: a miss
    if (!S_ISREG(file.st.st_mode) || static_cast<uint64_t>(file.st.st_size) > kMostReplyBytes ||
        OpenFileChecksum(file.fd, file.st, relative, true) != expected)
        return false;
    int fd = file.fd;
    uint64_t size = static_cast<uint64_t>(file.st.st_size);

    CDataPacket* packet = NewFramedPacket(kMsgFileReply);
    sendPool.WriteU32(packet, echoA);
    sendPool.WriteU32(packet, echoB);
    sendPool.WriteU32(packet, echoC);
    sendPool.WriteString(packet, echoText);
    sendPool.WriteU8(packet, 0);
    int sizeOffset = packet->Size();
    sendPool.WriteU32(packet, static_cast<uint32_t>(size));

    bool inlined = size <= kInlineFileBytes;
    uint64_t head = inlined ? size : fetch::kCacheScrambleBytes;
    sendPool.EnsureRoom(packet, static_cast<int>(head));
    uint64_t got;
    if (file.head->size() == head) {
        std::memcpy(packet->pos, file.head->data(), static_cast<size_t>(head));
        got = head;
    } else {
        got = ReadHead(fd, packet->pos, head);
        fetch::ScrambleCacheHead(packet->pos, static_cast<size_t>(got));
        if (got == head)
            file.head->assign(packet->pos, packet->pos + got);
    }
    packet->pos += got;
    packet->dataEnd = packet->pos;
    if (got < head || inlined) {
        if (got != size)
            sendPool.PatchU32(packet, sizeOffset, static_cast<uint32_t>(got));
    } else {
        // The packet gets a descriptor of its own: the server's may be
        // closed before the file has gone out.
        int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            sendPool.PatchU32(packet, sizeOffset, static_cast<uint32_t>(got));
        } else {
            sendPool.AttachFile(packet, own, static_cast<int64_t>(got), size - got);
        }
    }
    SendFramedPacket(packet);
    return true;
}

void CSessionClient::ReplyRemote(bool failed, const std::wstring& localPath,
                                 const std::string& address, const char* content, uint32_t size,
                                 const std::string& echoText, uint32_t echoA, uint32_t echoB,
                                 uint32_t echoC, int elapsedMs) {
    zolib::LogLine(zolib::kLogInfo, L"get file from remote %ls,tick=%u,usetime=%d",
                   localPath.c_str(), static_cast<unsigned>(zolib::GetTick64()), elapsedMs);
    CDataPacket* packet = NewFramedPacket(kMsgFileReply);
    sendPool.WriteU32(packet, echoA);
    sendPool.WriteU32(packet, echoB);
    sendPool.WriteU32(packet, echoC);
    sendPool.WriteString(packet, echoText.c_str());
    sendPool.WriteU8(packet, failed ? 1 : 0);
    sendPool.WriteU32(packet, size);
    if (!failed)
        sendPool.WriteBytes(packet, content, static_cast<int>(size));
    else
        sendPool.WriteString(packet, address.c_str());
    SendFramedPacket(packet);
}

} // namespace fileserver
