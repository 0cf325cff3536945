#pragma once

// A listening server with an accept thread and a processing thread.
//
// The accept thread takes connections, makes client objects through
// CreateClient and appends them to the pending side of `clients`. The
// processing thread owns the consumer side: it runs passes over every client
// in cycles (up to maxPassesPerCycle passes back to back, at most cycleMs per
// cycle) and between cycles waits for up to 20 ms. That wait ends early when
// a client has bytes to read or a blocked send can go on, or when someone
// calls WakeProcessing (a new connection, finished downloads, Stop).

#include <atomic>
#include <string>
#include <thread>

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
    // One pass over every client; closed clients are removed and destroyed.
    virtual void RunClients();
    virtual void CloseAllClients();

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
    // The port actually bound (differs from `port` when that was 0).
    int BoundPort() const { return ntohs(localAddress.sin_port); }

    std::atomic<int> acceptStopped{1};
    std::atomic<int> serverStopped{1};
    std::wstring name;
    std::wstring bindAddress = L"0.0.0.0";
    int port = 0;
    int maxPassesPerCycle = 5;
    uint64_t cycleMs = 300;
    sync::lock::CCSLock clientsLock;
    container::CQueueList<CCustomServerClientSocket*> clients{&clientsLock};

private:
    void AcceptThread();
    void ProcessThread();
    void WaitForActivity(int ms);

    std::thread acceptThread_;
    std::thread processThread_;
    std::atomic<bool> processExited_{false};
    int wakeFd_ = -1;
};

} // namespace zolib::inet::socket
