#pragma once

#include <string>

#include "zolib/inet/custom_work_socket.h"

namespace zolib::inet::socket {

// The accepted side of a connection: the peer's address and an idle check.
class CCustomServerClientSocket : public CCustomWorkSocket {
public:
    CCustomServerClientSocket(int fd, const sockaddr_in& peer);

    // The work-socket pass, then the idle check.
    void RunPass() override;
    // Called on every pass while nothing moved for 30000 ms or more.
    virtual void OnIdleTimeout() {}

    static constexpr uint64_t kIdleMs = 30000;

    sockaddr_in remoteAddress{};
    std::wstring remoteIpText; // "%d.%d.%d.%d"
    int remotePort = 0;        // host byte order
    int idleCheckEnabled = 1;
};

} // namespace zolib::inet::socket
