#include "zolib/inet/custom_server_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zolib/log.h"
#include "zolib/tick.h"

namespace zolib::inet::socket {
namespace {

constexpr int kSocketBufferBytes = 32768;
constexpr int kMaxEvents = 64;
// Descriptors kept back from connections: files being sent, the HTTP
// client's transfers, the cache writer.
constexpr int kReservedDescriptors = 64;
constexpr int kMostConnections = 4096;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Errors that concern one connection or a passing shortage, not the
// listening socket: the accept thread pauses and goes on.
bool IsTransientAcceptError(int error) {
    switch (error) {
    case ECONNABORTED:
    case EINTR:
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

// The longest listen queue the system allows; asking for more is cut to it.
int SystemBacklog() {
    int value = SOMAXCONN;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (std::fscanf(f, "%d", &value) != 1 || value <= 0)
            value = SOMAXCONN;
        std::fclose(f);
    }
    return value;
}

// Half the descriptors this process may still open, so that connections can
// never take the last ones the server itself needs.
int ConnectionsForDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMostConnections;
    long usable = (static_cast<long>(limit.rlim_cur) - kReservedDescriptors) / 2;
    return static_cast<int>(std::clamp(usable, 8L, static_cast<long>(kMostConnections)));
}

} // namespace

CCustomServerSocket::CCustomServerSocket() {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = nullptr; // the wake descriptor; every other entry is a client
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake);
}

CCustomServerSocket::~CCustomServerSocket() {
    Stop();
    if (processThread_.joinable())
        processThread_.join();
    CloseAllClients();
    if (epollFd_ >= 0)
        ::close(epollFd_);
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

void CCustomServerSocket::RequestPass(CCustomServerClientSocket* client) {
    if (client->passQueued_)
        return;
    client->passQueued_ = true;
    due_.push_back(client);
}

void CCustomServerSocket::TakeNewClients() {
    int before;
    {
        sync::lock::CScopedLock guard(clientsLock);
        before = clients.count;
        clients.Flush();
    }
    for (int i = before; i < clients.count; ++i) {
        CCustomServerClientSocket* client = clients[i];
        client->listIndex_ = i;
        client->interest_ = EPOLLIN;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = client;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, client->socket, &event) != 0) {
            LogError(errno, L"%ls cannot watch a connection", name.c_str());
            client->Close();
        }
        RequestPass(client); // the first pass takes what came with the connection
    }
}

uint64_t CCustomServerSocket::NextDeadline() {
    uint64_t next = UINT64_MAX;
    for (int i = 0; i < clients.count; ++i)
        if (clients[i]->deadline != 0)
            next = std::min(next, clients[i]->deadline);
    return next;
}

void CCustomServerSocket::RunClients() {
    TakeNewClients();
    uint64_t now = GetTick64();
    for (int i = 0; i < clients.count; ++i)
        if (clients[i]->deadline != 0 && clients[i]->deadline <= now)
            RequestPass(clients[i]);
    running_.swap(due_);
    for (CCustomServerClientSocket* client : running_) {
        client->passQueued_ = false;
        client->RunPass();
        AfterPass(client);
    }
    running_.clear();
}

void CCustomServerSocket::AfterPass(CCustomServerClientSocket* client) {
    if (!client->connected) {
        // Its descriptor is closed, which also took it out of the wait.
        RemoveClient(client);
        OnClientClosed(client);
        return;
    }
    UpdateInterest(client);
}

// The wait reports input only while the connection takes it, and output
// only while something waits to be sent.
void CCustomServerSocket::UpdateInterest(CCustomServerClientSocket* client) {
    uint32_t wanted =
        (client->WantsInput() ? EPOLLIN : 0u) | (client->HasQueuedSend() ? EPOLLOUT : 0u);
    if (wanted == client->interest_)
        return;
    epoll_event event{};
    event.events = wanted;
    event.data.ptr = client;
    if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, client->socket, &event) == 0)
        client->interest_ = wanted;
}

void CCustomServerSocket::RemoveClient(CCustomServerClientSocket* client) {
    sync::lock::CScopedLock guard(clientsLock);
    int i = client->listIndex_;
    if (i >= 0 && i < clients.count && clients[i] == client) {
        CCustomServerClientSocket* last = clients[clients.count - 1];
        clients[i] = last;
        last->listIndex_ = i;
        --clients.count;
    }
    client->listIndex_ = -1;
    --openConnections;
}

void CCustomServerSocket::CloseAllClients() {
    sync::lock::CScopedLock guard(clientsLock);
    clients.Flush();
    for (int i = clients.count - 1; i >= 0; --i) {
        clients[i]->Close();
        DestroyClient(clients[i]);
        --openConnections;
    }
    clients.count = 0;
    due_.clear();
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
    // The system's longest queue: a crowd connecting at once waits there
    // instead of having its connection attempts dropped.
    if (int error = Listen(SystemBacklog())) {
        LogError(error, L"无法在%ls:%d端口监听%ls服务", bindAddress.c_str(), port, name.c_str());
        return 0;
    }
    // Accepting goes on until the queue is empty, so it must not block.
    int flags = fcntl(socket, F_GETFL);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    if (maxConnections <= 0)
        maxConnections = ConnectionsForDescriptorLimit();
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
        // No time limit: Stop wakes this wait by shutting the socket down.
        pollfd waiting{socket, POLLIN, 0};
        if (::poll(&waiting, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            LogError(errno, L"CCustomServerSocket::ServerSocketAcceptThreadRoutine错误");
            SleepMs(1000);
            break;
        }
        if (acceptStopped != 0 || !AcceptQueued())
            break;
    }
    serverStopped = 1;
    WakeProcessing();
}

// Takes every connection that waits in the queue; false when the listening
// socket has failed for good.
bool CCustomServerSocket::AcceptQueued() {
    bool added = false;
    while (acceptStopped == 0) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (acceptStopped != 0)
                break;
            LogError(error, L"CCustomServerSocket::ServerSocketAcceptThreadRoutine错误");
            if (IsTransientAcceptError(error)) {
                SleepMs(error == EMFILE || error == ENFILE ? 100 : 10);
                break;
            }
            SleepMs(1000);
            return false;
        }
        if (openConnections.load() >= maxConnections) {
            ::close(fd);
            LogLine(kLogError, L"%ls refused a connection: %d connections are open", name.c_str(),
                    maxConnections);
            continue;
        }
        CCustomServerClientSocket* client = CreateClient(fd, peer);
        if (!client) {
            ::close(fd);
            continue;
        }
        if (int error = client->SetBlocking(false)) {
            LogError(error, L"无法将%ls套接字接受的连接设置为非阻塞模式", name.c_str());
            DestroyClient(client);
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
        if (client->connected == 1) {
            ++openConnections;
            clients.Append(client);
            added = true;
        } else {
            DestroyClient(client);
        }
        LogLine(kLogInfo, L"接入新连接");
    }
    if (added)
        WakeProcessing();
    return true;
}

void CCustomServerSocket::ProcessThread() {
    pthread_setname_np(pthread_self(), "srv-process");
    // A peer that went away makes a send fail with EPIPE; the signal that
    // comes with it stays blocked on this thread instead of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    OnProcessThreadStart();
    while (serverStopped == 0) {
        RunPass();
        WaitForActivity();
    }
    OnProcessThreadEnd();
    CloseAllClients();
    processExited_ = true;
}

// Sleeps until there is work: a connection readable, writable or hung up,
// a deadline, a requested pass, or a wake-up. Never wakes on its own.
void CCustomServerSocket::WaitForActivity() {
    int timeout = -1;
    if (!due_.empty()) {
        timeout = 0;
    } else {
        uint64_t deadline = NextDeadline();
        if (deadline != UINT64_MAX) {
            uint64_t now = GetTick64();
            timeout =
                deadline <= now ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX));
        }
    }
    epoll_event events[kMaxEvents];
    int ready = ::epoll_wait(epollFd_, events, kMaxEvents, timeout);
    for (int i = 0; i < ready; ++i) {
        auto* client = static_cast<CCustomServerClientSocket*>(events[i].data.ptr);
        if (client) {
            RequestPass(client);
        } else {
            uint64_t count;
            ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
            (void)ignored;
        }
    }
}

} // namespace zolib::inet::socket
