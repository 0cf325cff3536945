#include "fileserver/session_server.h"

#include "fetch/curl_http_client.h"
#include "fileserver/session_client.h"
#include "zolib/log.h"
#include "zolib/tick.h"

namespace fileserver {

std::atomic<uint32_t> CSessionServer::sessionCounter{1};

CSessionServer::CSessionServer() {
    SetName(L"会话");
}

CSessionServer::~CSessionServer() {
    Stop();
    CloseAllClients();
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

// Closed sessions stay for five minutes and keep their passes (which only
// trim their packet pools) before they are deleted.
void CSessionServer::RunClients() {
    uint64_t now = zolib::GetTick64();
    clients.Flush();
    for (int i = clients.count - 1; i >= 0; --i) {
        auto* session = static_cast<CSessionClient*>(clients[i]);
        session->RunPass();
        // A session that closed during this pass has a disconnection time
        // after `now`: it has been closed for no time at all.
        uint64_t closedFor = now > session->disconnectedAt ? now - session->disconnectedAt : 0;
        if (!session->connected && closedFor >= kKeepClosedMs) {
            clients.RemoveAt(i);
            delete session;
        }
    }
}

void CSessionServer::RunPass() {
    CCustomServerSocket::RunPass();
    fetch::CCurlHttpClient* client = fetch::FindClient();
    if (!client)
        return;
    // The downloads a pass asked for start together, as one batch.
    if (fetchQueued_) {
        fetchQueued_ = false;
        client->Wake();
    }
    client->DeliverResults();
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

bool CSessionServer::FetchRemote(const std::string& address, const std::wstring& localPath,
                                 uint32_t sessionId, const std::string& echoText, uint32_t echoA,
                                 uint32_t echoB, uint32_t echoC) {
    fetch::CCurlHttpClient* client = fetch::GetClient();
    if (!client)
        return false;
    // Downloads that finish wake this server's wait at once.
    client->SetHandOverListener(&CSessionServer::OnHandOver, this);
    auto* request = new fetch::CCurlHttpRequest();
    request->SetMethod(fetch::kMethodGet);
    request->SetUrl(address);
    request->targetFile = localPath;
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

// Runs on the processing thread inside DeliverResults. A download whose
// movie went away is not answered; the client still caches its body.
void CSessionServer::OnHttpResponse(void* self, fetch::CCurlHttpResponse* response) {
    if (!response || !response->request)
        return;
    auto* server = static_cast<CSessionServer*>(self);
    const fetch::CCurlHttpRequest* request = response->request;
    uint32_t a, b, c;
    int sessionId = request->GetEcho(&a, &b, &c);
    CSessionClient* session = server->FindSession(static_cast<uint32_t>(sessionId));
    if (!session)
        return;
    session->ReplyRemote(!response->IsOk(), request->targetFile, request->url,
                         response->body.data(), static_cast<uint32_t>(response->body.size()),
                         request->echoText, a, b, c, 0);
}

void CSessionServer::SetLocalDir(const std::wstring& dir) {
    std::lock_guard<std::mutex> guard(addressLock_);
    localDir_ = dir.substr(0, 259);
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
