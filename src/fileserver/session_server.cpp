#include "fileserver/session_server.h"

#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fetch/curl_http_client.h"
#include "fileserver/file_server.h"
#include "fileserver/session_client.h"
#include "zolib/file_util.h"
#include "zolib/log.h"
#include "zolib/text_convert.h"
#include "zolib/tick.h"

namespace fileserver {
namespace {

constexpr int kClosesPerTrim = 32;
constexpr size_t kBytesPerTrim = 1 << 20;

// How long a session has been closed. One that closed during this pass has
// a disconnection time after `now`: closed for no time at all.
uint64_t ClosedFor(const CSessionClient* session, uint64_t now) {
    return now > session->disconnectedAt ? now - session->disconnectedAt : 0;
}

} // namespace

std::atomic<uint32_t> CSessionServer::sessionCounter{1};

CSessionServer::CSessionServer() {
    SetName(L"会话");
}

CSessionServer::~CSessionServer() {
    Stop();
    CloseAllClients();
    ForgetOpenFiles();
    if (rootFd_ >= 0)
        ::close(rootFd_);
}

zolib::inet::socket::CCustomServerClientSocket*
CSessionServer::CreateClient(int fd, const sockaddr_in& peer) {
    auto* session = new CSessionClient(fd, peer, sessionCounter++, this);
    std::string base = GetRemoteBase();
    std::wstring dir = GetLocalDir();
    if (!base.empty())
        session->SetRemoteBase(base);
    if (!dir.empty())
        session->SetLocalDir(dir);
    return session;
}

void CSessionServer::RunPass() {
    fetch::CCurlHttpClient* client = fetch::FindClient();
    if (client)
        client->DeliverResults();
    CCustomServerSocket::RunPass();
    // The downloads a pass asked for start together.
    if (client && fetchQueued_)
        client->Wake();
    fetchQueued_ = false;
    DeleteExpiredSessions();
}

// A closed session keeps nothing but its record, and only a limited number
// of records are kept: the oldest go first.
void CSessionServer::OnClientClosed(zolib::inet::socket::CCustomServerClientSocket* client) {
    auto* session = static_cast<CSessionClient*>(client);
    size_t released = session->ReleaseResources();
    // The allocator keeps freed blocks for reuse; after many closes, or a
    // large one, it is asked to give the free pages back to the system.
    releasedSinceTrim_ += released;
    if (++closedSinceTrim_ >= kClosesPerTrim || releasedSinceTrim_ >= kBytesPerTrim) {
        malloc_trim(0);
        closedSinceTrim_ = 0;
        releasedSinceTrim_ = 0;
    }
    closed_.push_back(session);
    while (closed_.size() > kMostKeptClosed) {
        delete closed_.front();
        closed_.pop_front();
    }
}

void CSessionServer::DeleteExpiredSessions() {
    uint64_t now = zolib::GetTick64();
    while (!closed_.empty() && ClosedFor(closed_.front(), now) >= kKeepClosedMs) {
        delete closed_.front();
        closed_.pop_front();
    }
}

uint64_t CSessionServer::NextDeadline() {
    uint64_t next = CCustomServerSocket::NextDeadline();
    if (!closed_.empty())
        next = std::min(next, closed_.front()->disconnectedAt + kKeepClosedMs);
    return next;
}

void CSessionServer::CloseAllClients() {
    CCustomServerSocket::CloseAllClients();
    for (CSessionClient* session : closed_)
        delete session;
    closed_.clear();
}

void CSessionServer::OnHandOver(void* self) {
    static_cast<CSessionServer*>(self)->WakeProcessing();
}

void CSessionServer::OnProcessThreadStart() {
    if (fetch::CCurlHttpClient* client = fetch::FindClient())
        client->SetHandOverListener(&CSessionServer::OnHandOver, this);
}

void CSessionServer::OnProcessThreadEnd() {
    if (fetch::CCurlHttpClient* client = fetch::FindClient())
        client->SetHandOverListener(nullptr, nullptr);
}

bool CSessionServer::FetchRemote(const std::string& address, const std::string& dictionaryKey,
                                 const char* cachePath, uint32_t sessionId,
                                 const std::string& echoText, uint32_t echoA, uint32_t echoB,
                                 uint32_t echoC) {
    fetch::CCurlHttpClient* client = fetch::GetClient();
    if (!client)
        return false;
    // Downloads that finish wake this server's wait at once.
    client->SetHandOverListener(&CSessionServer::OnHandOver, this);
    auto* request = new CResourceRequest();
    request->SetMethod(fetch::kMethodGet);
    request->SetUrl(address);
    request->dictionaryKey = dictionaryKey;
    std::wstring root = GetLocalDir();
    if (cachePath && !root.empty()) {
        if (root.back() != L'/' && root.back() != L'\\')
            root += L'/';
        request->targetRoot = root;
        request->targetFile = root + zolib::string::PathToWide(cachePath);
    } else {
        request->SetSaveToFile(false);
    }
    request->SetEcho(echoText, static_cast<int>(sessionId), echoA, echoB, echoC);
    request->SetCallback(this, &CSessionServer::OnHttpResponse);
    if (client->Enqueue(request, false) != 0) {
        delete request;
        return false;
    }
    fetchQueued_ = true;
    return true;
}

CSessionClient* CSessionServer::FindSession(uint32_t id) {
    for (int i = clients.count - 1; i >= 0; --i) {
        auto* session = static_cast<CSessionClient*>(clients[i]);
        if (session->connected && session->id == id)
            return session;
    }
    return nullptr;
}

// Runs on the processing thread inside DeliverResults. The movie gets what
// the CDN sent (the dictionary may be older than the CDN), but only a body
// whose checksum is the dictionary's is cached. A download whose movie went
// away is not answered.
void CSessionServer::OnHttpResponse(void* self, fetch::CCurlHttpResponse* response) {
    if (!response || !response->request)
        return;
    auto* server = static_cast<CSessionServer*>(self);
    auto* request = static_cast<CResourceRequest*>(response->request);
    if (response->IsOk()) {
        uint32_t expected = LookupDictionary(request->dictionaryKey);
        if (expected == 0 || ContentChecksum(request->dictionaryKey, response->body.data(),
                                             response->body.size()) != expected)
            request->SetSaveToFile(false);
    }
    uint32_t a, b, c;
    int sessionId = request->GetEcho(&a, &b, &c);
    CSessionClient* session = server->FindSession(static_cast<uint32_t>(sessionId));
    if (!session)
        return;
    session->ReplyRemote(!response->IsOk(), request->targetFile, request->url,
                         response->body.data(), static_cast<uint32_t>(response->body.size()),
                         request->echoText, a, b, c, 0);
    server->RequestPass(session);
}

// Opened again when the directory was set anew, and tried again on each
// request while it does not exist yet (the first download makes it).
int CSessionServer::CacheRootFd() {
    uint32_t version = localDirVersion_.load();
    if (version != rootFdVersion_) {
        ForgetOpenFiles();
        if (rootFd_ >= 0)
            ::close(rootFd_);
        rootFd_ = -1;
        rootFdVersion_ = version;
        rootPath_ = zolib::string::WideToPath(GetLocalDir());
    }
    if (rootFd_ < 0 && !rootPath_.empty())
        rootFd_ = ::open(rootPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return rootFd_;
}

namespace {

constexpr size_t kMostOpenFiles = 32;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

// Only descriptors opened without following links are ever read from. The
// path's status (not following a final link) merely tells whether the file
// there is still the one held open; if a directory on the way was swapped
// for a link, the status differs and the file is opened anew, which fails.
bool CSessionServer::OpenCacheFile(const char* relative, CacheFile* file) {
    int root = CacheRootFd();
    if (root < 0)
        return false;
    struct stat atPath;
    if (::fstatat(root, relative, &atPath, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    OpenFile* slot = nullptr;
    for (OpenFile& f : openFiles_)
        if (f.relative == relative)
            slot = &f;
    // The same inode in the same state as when it was opened: a change in
    // place moves its times on, a new file is another inode.
    if (slot && SameFile(slot->st, atPath)) {
        slot->lastUse = ++useCounter_;
        *file = CacheFile{slot->fd, slot->st, &slot->head};
        return true;
    }
    struct stat st;
    int fd = zolib::OpenBeneath(root, relative, O_RDONLY);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        if (slot)
            DropOpenFile(slot);
        return false;
    }
    if (slot) {
        ::close(slot->fd);
    } else {
        if (openFiles_.size() >= kMostOpenFiles) {
            auto oldest = std::min_element(
                openFiles_.begin(), openFiles_.end(),
                [](const OpenFile& a, const OpenFile& b) { return a.lastUse < b.lastUse; });
            DropOpenFile(&*oldest);
        }
        openFiles_.push_back(OpenFile{relative, -1, {}, 0, {}});
        slot = &openFiles_.back();
    }
    slot->fd = fd;
    slot->st = st;
    slot->head.clear();
    slot->lastUse = ++useCounter_;
    *file = CacheFile{fd, st, &slot->head};
    return true;
}

void CSessionServer::DropOpenFile(OpenFile* file) {
    ::close(file->fd);
    if (file != &openFiles_.back())
        *file = std::move(openFiles_.back());
    openFiles_.pop_back();
}

void CSessionServer::ForgetOpenFiles() {
    for (OpenFile& f : openFiles_)
        if (f.fd >= 0)
            ::close(f.fd);
    openFiles_.clear();
}

void CSessionServer::SetLocalDir(const std::wstring& dir) {
    std::lock_guard<std::mutex> guard(addressLock_);
    localDir_ = dir.substr(0, 259);
    ++localDirVersion_;
}

void CSessionServer::SetRemoteBase(const std::string& base) {
    std::lock_guard<std::mutex> guard(addressLock_);
    remoteBase_ = base.substr(0, 127);
}

std::wstring CSessionServer::GetLocalDir() {
    std::lock_guard<std::mutex> guard(addressLock_);
    return localDir_;
}

std::string CSessionServer::GetRemoteBase() {
    std::lock_guard<std::mutex> guard(addressLock_);
    return remoteBase_;
}

} // namespace fileserver
