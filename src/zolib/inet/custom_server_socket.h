#pragma once

// A listening server with an accept thread and a processing thread.
//
// The accept thread waits for connections (without ever waking on its own),
// takes every one that is queued, makes client objects through CreateClient
// and appends them to the pending side of `clients`. The processing thread
// owns the consumer side. It sleeps in one wait on every connection, a wake
// descriptor and the earliest deadline, and runs a pass only for the
// connections that need one:
//
//   wait ──> ready connections ──> their passes ──> interest updated ──> wait
//     ^ readable, writable, hung up, their deadline came, RequestPass,
//       or WakeProcessing (a new connection, finished downloads, Stop)
//
// With nothing to do it does not wake at all.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zolib/inet/custom_server_client_socket.h"

namespace zolib::inet::socket {

class CCustomServerSocket : public CCustomWorkSocket {
public:
    CCustomServerSocket();
    // The threads call the derived class's hooks, so the most derived class
    // must call Stop in its own destructor: by the time this one runs, the
    // derived part is gone. Stopping here again is only a last resort.
    ~CCustomServerSocket() override;

    // The listening socket reads and sends nothing: RunClients, then OnPass.
    void RunPass() override;
    // Makes the object for an accepted connection; null refuses it.
    virtual CCustomServerClientSocket* CreateClient(int fd, const sockaddr_in& peer) = 0;
    virtual void DestroyClient(CCustomServerClientSocket* client) { delete client; }
    virtual void OnProcessThreadStart() {}
    virtual void OnProcessThreadEnd() {}
    virtual void OnClientAccepted(CCustomServerClientSocket* /*client*/) {}
    // Non-zero lets Start go on.
    virtual int OnStarting() { return 1; }
    virtual void OnStopped() {}
    // One pass for every connection that needs one; a connection found
    // closed afterwards leaves `clients` and goes to OnClientClosed.
    virtual void RunClients();
    virtual void CloseAllClients();
    // A connection that has closed, already out of `clients`; destroyed here.
    virtual void OnClientClosed(CCustomServerClientSocket* client) { DestroyClient(client); }
    // The earliest GetTick64 time at which the server must run without any
    // traffic (UINT64_MAX: never). This one: the connections' deadlines.
    virtual uint64_t NextDeadline();

    void SetName(const wchar_t* text);
    void SetBindAddress(const wchar_t* text);
    void SetPort(int value) { port = value; }
    // Non-zero when listening (or already started).
    int Start();
    // 1 when the processing thread runs (or already ran).
    int StartProcessing();
    void Stop();
    // Ends the processing thread's present wait (any thread).
    void WakeProcessing();
    // Runs a pass for the client in this round or the next (processing thread).
    void RequestPass(CCustomServerClientSocket* client);
    // The port actually bound (differs from `port` when that was 0).
    int BoundPort() const { return ntohs(localAddress.sin_port); }

    std::atomic<int> acceptStopped{1};
    std::atomic<int> serverStopped{1};
    std::wstring name;
    std::wstring bindAddress = L"0.0.0.0";
    int port = 0;
    // Connections beyond this many are refused at once (the newest ones).
    // 0 until Start, which derives it from the descriptor limit.
    int maxConnections = 0;
    // Connections accepted and not yet closed.
    std::atomic<int> openConnections{0};
    sync::lock::CCSLock clientsLock;
    container::CQueueList<CCustomServerClientSocket*> clients{&clientsLock};

private:
    void AcceptThread();
    bool AcceptQueued();
    void ProcessThread();
    void WaitForActivity();
    void TakeNewClients();
    void AfterPass(CCustomServerClientSocket* client);
    void RemoveClient(CCustomServerClientSocket* client);
    void UpdateInterest(CCustomServerClientSocket* client);

    std::thread acceptThread_;
    std::thread processThread_;
    std::atomic<bool> processExited_{false};
    int wakeFd_ = -1;
    int epollFd_ = -1;
    // Processing thread only: the connections whose pass is due, and the
    // list being run now.
    std::vector<CCustomServerClientSocket*> due_, running_;
};

} // namespace zolib::inet::socket
