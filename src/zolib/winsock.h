#pragma once

namespace zolib {

// Starts the socket library; 0 on success. BSD sockets need no start.
int StartupWinsock();

} // namespace zolib
