#pragma once

// A TCP connection object over a BSD socket with a receive and a send path.
// Errors are returned as errno values; "would block" is -2.

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/uio.h>

namespace zolib::inet::socket {

constexpr int kInvalidSocket = -1;
constexpr int kWouldBlock = -2; // Recv/Send found nothing to do on a non-blocking socket
constexpr int kWaitTimedOut = -2;

class CCustomSocket {
public:
    CCustomSocket() = default;
    CCustomSocket(const CCustomSocket&) = delete;
    CCustomSocket& operator=(const CCustomSocket&) = delete;

    virtual void OnConnected() {}
    virtual void OnDisconnected() {}
    virtual void OnSocketError(int /*error*/) {}
    virtual void NotifyConnected() { OnConnected(); }
    virtual void NotifyDisconnected() { OnDisconnected(); }
    // Reports the error, then closes the socket.
    virtual void HandleSocketError(int error);
    virtual ~CCustomSocket();
    // One recv: the count, 0 when the peer closed (the socket is then
    // closed), -2 when a non-blocking socket has nothing, -1 on an error
    // (reported through HandleSocketError).
    virtual int Recv(void* buffer, int size, int flags);
    // Sends the whole block unless the socket would block: the bytes sent,
    // -2 when none could be, 0 when the peer closed, -1 on an error.
    virtual int Send(const void* buffer, int size, int flags);

    // Sends what it can of the blocks, in order, with one call: the bytes
    // sent, -2 when none could be, -1 on an error (reported). A peer that
    // went away is an error here (EPIPE), not a signal.
    int SendVector(const iovec* blocks, int count, bool more);
    // Sends up to `count` bytes of a file from *offset without copying them
    // through this process; returns as SendVector does, and 0 when the file
    // ended before the bytes did. *offset moves on by what was read from
    // the file, which may run ahead of what was sent: the connection keeps
    // that difference and sends it first on the next call.
    int SendFile(int fileFd, int64_t* offset, size_t count);

    // Notifies a disconnect (when connected) and closes the socket.
    void Close();
    void AttachSocket(int fd);
    int SetBlocking(bool on);
    int SetRecvBufferSize(int bytes);
    int SetSendBufferSize(int bytes);
    // Sends each block at once instead of holding small tails back for the
    // peer's acknowledgement.
    int SetNoDelay();
    // Resolves the host (IPv4), binds to its first address and fills localAddress.
    int Bind(const wchar_t* host, int port);
    int Listen(int backlog);
    // Waits up to ms for a connection: 0 with the new descriptor and peer,
    // -2 when the wait ran out, otherwise the errno of poll or accept.
    int AcceptWithTimeout(int* newSocket, int ms, sockaddr_in* peer);
    int CreateListeningSocket();

    int socket = kInvalidSocket;
    sockaddr_in localAddress{};
    uint8_t blocking = 1;
    uint8_t connected = 0;

private:
    static constexpr size_t kPipeBytes = 1 << 20;
    int SendFileDirect(int fileFd, int64_t* offset, size_t count);

    int pipe_[2] = {-1, -1}; // file bytes on their way to the socket
    size_t piped_ = 0;       // bytes in the pipe
    // The closing half shared by Close and the peer-close paths.
    void CloseHandle();
};

} // namespace zolib::inet::socket
