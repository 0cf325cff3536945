/*
 * Records the accepted peer as dotted text and a host-order port, stamps the activity time, and
 * adds an idle check after each pass.
 */
#include "zolib/inet/custom_server_client_socket.h"

#include <cwchar>

#include "zolib/tick.h"

namespace zolib::inet::socket {

CCustomServerClientSocket::CCustomServerClientSocket(int fd, const sockaddr_in& peer)
    : remoteAddress(peer) {
    AttachSocket(fd);
    // s_addr is in network order, so b[0] is the first octet, as in 192.168.1.5.
    const auto* b = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    wchar_t text[128];
    std::swprintf(text, 128, L"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    remoteIpText = text;
    remotePort = ntohs(peer.sin_port);
    lastActivity = GetTick64();
}

void CCustomServerClientSocket::RunPass() {
    CCustomWorkSocket::RunPass();
    if (idleCheckEnabled && connected && GetTick64() - lastActivity >= kIdleMs)
        OnIdleTimeout();
}

} // namespace zolib::inet::socket
