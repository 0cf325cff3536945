#include "zolib/inet/custom_server_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "zolib/log.h"
#include "zolib/tick.h"

namespace zolib::inet::socket {
namespace {

constexpr int kAcceptWaitMs = 3000;
constexpr int kSocketBufferBytes = 32768;
constexpr uint64_t kMaxSleepMs = 20;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Errors that concern one connection or a passing shortage, not the
// listening socket: the accept thread pauses and goes on.
bool IsTransientAcceptError(int error) {
    switch (error) {
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

} // namespace

CCustomServerSocket::CCustomServerSocket() {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CCustomServerSocket::~CCustomServerSocket() {
    Stop();
    if (processThread_.joinable())
        processThread_.join();
    CloseAllClients();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void CCustomServerSocket::SetName(const wchar_t* text) {
    name = std::wstring(text).substr(0, 255);
}

void CCustomServerSocket::SetBindAddress(const wchar_t* text) {
    bindAddress = std::wstring(text).substr(0, 255);
}

void CCustomServerSocket::RunPass() {
    RunClients();
    OnPass();
}

void CCustomServerSocket::RunClients() {
    clients.Flush();
    for (int i = clients.count - 1; i >= 0; --i) {
        CCustomServerClientSocket* client = clients[i];
        client->RunPass();
        if (!client->connected) {
            clients.RemoveAt(i);
            DestroyClient(client);
        }
    }
}

void CCustomServerSocket::CloseAllClients() {
    sync::lock::CScopedLock guard(clientsLock);
    clients.Flush();
    for (int i = clients.count - 1; i >= 0; --i) {
        clients[i]->Close();
        DestroyClient(clients[i]);
    }
    clients.count = 0;
}

int CCustomServerSocket::Start() {
    int expected = 1;
    if (!acceptStopped.compare_exchange_strong(expected, 0))
        return 1;
    if (int error = CreateListeningSocket()) {
        LogError(error, L"创建%ls服务套接字失败", name.c_str());
        return 0;
    }
    if (int error = Bind(bindAddress.c_str(), port)) {
        LogError(error, L"绑定%ls服务器套接字到%ls:%d失败", name.c_str(), bindAddress.c_str(),
                 port);
        return 0;
    }
    if (int error = Listen(5)) {
        LogError(error, L"无法在%ls:%d端口监听%ls服务", bindAddress.c_str(), port, name.c_str());
        return 0;
    }
    if (OnStarting() == 0)
        return 0;
    serverStopped = 0;
    acceptThread_ = std::thread(&CCustomServerSocket::AcceptThread, this);
    return 1;
}

int CCustomServerSocket::StartProcessing() {
    if (processThread_.joinable()) {
        if (!processExited_)
            return 1;
        processThread_.join(); // it found the server stopped and left
    }
    processExited_ = false;
    processThread_ = std::thread(&CCustomServerSocket::ProcessThread, this);
    return 1;
}

void CCustomServerSocket::Stop() {
    int expected = 0;
    if (!acceptStopped.compare_exchange_strong(expected, 1))
        return;
    // Shutting the listening socket down wakes the accept thread's wait at
    // once; the descriptor is closed only after that thread has gone, so it
    // can never be reused under it.
    if (socket != kInvalidSocket)
        ::shutdown(socket, SHUT_RDWR);
    if (acceptThread_.joinable())
        acceptThread_.join();
    serverStopped = 1;
    if (socket != kInvalidSocket)
        Close();
    WakeProcessing();
    if (processThread_.joinable())
        processThread_.join();
    OnStopped();
}

void CCustomServerSocket::WakeProcessing() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
        (void)ignored;
    }
}

void CCustomServerSocket::AcceptThread() {
    pthread_setname_np(pthread_self(), "srv-accept");
    while (acceptStopped == 0) {
        int fd = kInvalidSocket;
        sockaddr_in peer{};
        int result = AcceptWithTimeout(&fd, kAcceptWaitMs, &peer);
        if (result == kWaitTimedOut)
            continue;
        if (result != 0) {
            if (acceptStopped != 0)
                break;
            LogError(result, L"CCustomServerSocket::ServerSocketAcceptThreadRoutine错误");
            if (IsTransientAcceptError(result)) {
                SleepMs(result == EMFILE || result == ENFILE ? 100 : 10);
                continue;
            }
            SleepMs(1000);
            break;
        }
        if (acceptStopped != 0) {
            ::close(fd);
            break;
        }
        CCustomServerClientSocket* client = CreateClient(fd, peer);
        if (!client) {
            ::close(fd);
            continue;
        }
        if (int error = client->SetBlocking(false)) {
            LogError(error, L"无法将%ls套接字接受的连接设置为非阻塞模式", name.c_str());
            delete client;
            continue;
        }
        if (int error = client->SetRecvBufferSize(kSocketBufferBytes))
            LogError(error, L"无法将%ls套接字接受的连接调整接受缓冲区大小", name.c_str());
        // The send buffer is left to the kernel's tuning. Fixed at 32768
        // bytes it holds less than one loopback segment (64 KiB), so every
        // segment of a large reply waits for the peer's delayed ACK (40 ms).
        // Every reply is one whole send; waiting for acknowledgements before
        // its last segment would only add a delayed-ACK pause to it.
        client->SetNoDelay();
        OnClientAccepted(client);
        if (client->connected == 1)
            clients.Append(client);
        else
            DestroyClient(client);
        LogLine(kLogInfo, L"接入新连接");
        WakeProcessing();
        SleepMs(1);
    }
    serverStopped = 1;
    WakeProcessing();
}

void CCustomServerSocket::ProcessThread() {
    pthread_setname_np(pthread_self(), "srv-process");
    OnProcessThreadStart();
    while (serverStopped == 0) {
        uint64_t t0 = GetTick64();
        RunPass();
        int passes = 1;
        uint64_t sleepMs;
        for (;;) {
            uint64_t elapsed = GetTick64() - t0;
            if (elapsed >= cycleMs) {
                sleepMs = 1;
                break;
            }
            if (passes >= maxPassesPerCycle) {
                sleepMs = std::min(cycleMs - elapsed, kMaxSleepMs);
                break;
            }
            RunPass();
            ++passes;
        }
        WaitForActivity(static_cast<int>(sleepMs));
    }
    OnProcessThreadEnd();
    CloseAllClients();
    processExited_ = true;
}

// Sleeps between cycles, but not past the moment there is work: bytes to
// read, bytes read last pass that the next pass parses, a blocked send that
// can go on, or a wake-up.
void CCustomServerSocket::WaitForActivity(int ms) {
    std::vector<pollfd> fds;
    fds.reserve(static_cast<size_t>(clients.count) + 1);
    fds.push_back({wakeFd_, POLLIN, 0});
    for (int i = 0; i < clients.count; ++i) {
        CCustomServerClientSocket* client = clients[i];
        if (!client->connected)
            continue;
        if (client->HasUnparsedInput())
            ms = 0;
        short events = POLLIN;
        if (client->HasQueuedSend())
            events |= POLLOUT;
        fds.push_back({client->socket, events, 0});
    }
    int ready;
    do {
        ready = ::poll(fds.data(), fds.size(), ms);
    } while (ready < 0 && errno == EINTR && ms == 0);
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
        (void)ignored;
    }
}

} // namespace zolib::inet::socket
