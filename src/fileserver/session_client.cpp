#include "fileserver/session_client.h"

#include <cstring>
#include <sys/stat.h>

#include "fetch/cache_file.h"
#include "fileserver/file_server.h"
#include "fileserver/session_server.h"
#include "zolib/file_stream.h"
#include "zolib/log.h"
#include "zolib/text_convert.h"
#include "zolib/tick.h"

namespace fileserver {
namespace {

constexpr int kAddressBuffer = 256;
constexpr size_t kMaxAddressChars = 127; // 128 wide characters with the terminator
constexpr int kRequestBuffer = 128;
constexpr int kReadStep = 1024;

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

bool IsRegularFile(const std::wstring& path) {
    struct stat st;
    return stat(zolib::string::WideToPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool IsServablePath(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return false;
    if (path.find(':') != std::string::npos)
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
    if (dir.size() > kMaxAddressChars || !IsInsideDirectory(dir, server->GetLocalDir())) {
        zolib::LogLine(zolib::kLogInfo, L"地址设置error");
        return;
    }
    zolib::LogLine(zolib::kLogInfo, L"本地地址设置为%ls", dir.c_str());
    SetLocalDir(WithSlashes(dir));

    reader->ReadString(buffer, sizeof buffer);
    std::wstring base = zolib::string::Utf8ToWide(buffer);
    if (base.size() > kMaxAddressChars) {
        zolib::LogLine(zolib::kLogError, L"资源地址设置error");
        return;
    }
    zolib::LogLine(zolib::kLogInfo, L"资源地址设置为%ls", base.c_str());
    SetRemoteBase(buffer);
}

void CSessionClient::FileRequest(PacketReader* reader) {
    uint32_t echoA = reader->ReadU32();
    uint32_t echoB = reader->ReadU32();
    uint32_t echoC = reader->ReadU32();
    char echoBuffer[kRequestBuffer], pathBuffer[kRequestBuffer];
    reader->ReadString(echoBuffer, sizeof echoBuffer);
    reader->ReadString(pathBuffer, sizeof pathBuffer);
    std::string echoText = echoBuffer, path = pathBuffer;

    if (!IsServablePath(path)) {
        ReplyRemote(true, L"", path, nullptr, 0, echoText, echoA, echoB, echoC, 0);
        return;
    }
    std::wstring relative = zolib::string::Utf8ToWide(path);
    for (auto& c : relative)
        if (c == L'\\')
            c = L'/';
    // Without a cache directory nothing is read from or written to disk.
    std::wstring localPath = localDir.empty() ? std::wstring() : localDir + relative;

    if (!localPath.empty() && IsRegularFile(localPath) &&
        LookupDictionary(path) == FileChecksum(localPath, nullptr, 0, true) &&
        ReplyFromCache(localPath, echoText, echoA, echoB, echoC))
        return;

    std::string address = remoteBase + path;
    zolib::LogLine(zolib::kLogInfo, L"gets file %ls,tick=%u", relative.c_str(),
                   static_cast<unsigned>(zolib::GetTick64()));
    if (!server->FetchRemote(address, localPath, id, echoText, echoA, echoB, echoC))
        ReplyRemote(true, localPath, address, nullptr, 0, echoText, echoA, echoB, echoC, 0);
}

// Answers from the cache file, unscrambled. When the file yields fewer bytes
// than its size, the reply carries what was read and says so in its size.
bool CSessionClient::ReplyFromCache(const std::wstring& localPath, const std::string& echoText,
                                    uint32_t echoA, uint32_t echoB, uint32_t echoC) {
    zolib::stream::CFileStream file(localPath, zolib::stream::kModeRead);
    if (!file.IsValid())
        return false;
    uint32_t size = static_cast<uint32_t>(file.GetSize());

    CDataPacket* packet = NewFramedPacket(kMsgFileReply);
    sendPool.WriteU32(packet, echoA);
    sendPool.WriteU32(packet, echoB);
    sendPool.WriteU32(packet, echoC);
    sendPool.WriteString(packet, echoText.c_str());
    sendPool.WriteU8(packet, 0);
    int sizeOffset = packet->Size();
    sendPool.WriteU32(packet, size);

    int contentOffset = packet->Size();
    // Room for the whole file at once: growing step by step would copy the
    // packet over and over.
    if (packet->capacityEnd - packet->pos < static_cast<int64_t>(size))
        sendPool.Grow(packet, contentOffset + static_cast<int>(size));
    uint32_t total = 0;
    char step[kReadStep];
    while (total < size) {
        uint32_t want = std::min<uint32_t>(size - total, kReadStep);
        int64_t got = file.Read(step, want);
        if (got <= 0)
            break;
        sendPool.WriteBytes(packet, step, static_cast<int>(got));
        total += static_cast<uint32_t>(got);
    }
    fetch::ScrambleCacheHead(packet->begin + contentOffset, total);
    if (total != size)
        sendPool.PatchU32(packet, sizeOffset, total);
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
