#pragma once

#include <cstdint>
#include <string>

#include "zolib/inet/custom_work_socket.h"

namespace zolib::inet::socket {

class CCustomServerSocket;

// The accepted side of a connection: the peer's address and an idle check.
class CCustomServerClientSocket : public CCustomWorkSocket {
public:
    CCustomServerClientSocket(int fd, const sockaddr_in& peer);

    // The work-socket pass, then the idle check.
    void RunPass() override;
    // Called on the passes that run while nothing moved for 30000 ms or
    // more; nothing wakes the server for it.
    virtual void OnIdleTimeout() {}

    static constexpr uint64_t kIdleMs = 30000;

    sockaddr_in remoteAddress{};
    std::wstring remoteIpText; // "%d.%d.%d.%d"
    int remotePort = 0;        // host byte order
    int idleCheckEnabled = 1;
    // A GetTick64 time at which the server runs a pass for this connection
    // even when nothing arrives (0: none). Set on the processing thread.
    uint64_t deadline = 0;

private:
    friend class CCustomServerSocket;
    // Kept by the server, on its processing thread.
    int listIndex_ = -1;      // place in the server's clients list
    uint32_t interest_ = 0;   // the readiness the server waits for
    bool passQueued_ = false; // already in the server's list of passes to run
};

} // namespace zolib::inet::socket
