/*
 * Implements the TCP connection object on POSIX sockets. Every call retries on EINTR, turns
 * failures into errno values and keeps "would block" (-2) apart from errors; errors go through
 * HandleSocketError and so close the socket. Closing is funnelled through CloseHandle, which
 * notifies a disconnect only for a connected socket and drops any file bytes still held in the
 * pipe. The blocking flag is both recorded and applied, so a mode chosen before a descriptor
 * exists takes effect in AttachSocket. File sending prefers a splice through a pipe of this
 * connection and falls back to sendfile when no pipe can be made.
 */
#include "zolib/inet/custom_socket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zolib/text_convert.h"

namespace zolib::inet::socket {

// A failure that left errno at 0 still reports a non-zero error (EIO), so callers never read it as
// success.
static int LastError() {
    return errno ? errno : EIO;
}

static bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

CCustomSocket::~CCustomSocket() {
    Close();
}

void CCustomSocket::HandleSocketError(int error) {
    OnSocketError(error);
    Close();
}

void CCustomSocket::CloseHandle() {
    // Closing the pipe and resetting piped_ drops file bytes that were read ahead but not yet
    // sent; they belong to this connection only.
    if (pipe_[0] >= 0) {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
        piped_ = 0;
    }
    if (socket != kInvalidSocket) {
        // Only a connection marked connected is notified, so a second close, or closing a
        // listening socket that was never marked, calls NotifyDisconnected no more than once.
        if (connected == 1)
            NotifyDisconnected();
        ::close(socket);
        socket = kInvalidSocket;
    }
    connected = 0;
    // Back to blocking, so a later AttachSocket on this object makes the new descriptor blocking
    // unless SetBlocking(false) runs again.
    blocking = 1;
}

void CCustomSocket::Close() {
    CloseHandle();
}

void CCustomSocket::AttachSocket(int fd) {
    socket = fd;
    if (fd == kInvalidSocket) {
        connected = 0;
        return;
    }
    connected = 1;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

int CCustomSocket::SetBlocking(bool on) {
    // Asking for the mode already recorded does nothing and succeeds.
    if ((blocking != 0) == on)
        return 0;
    // Without a descriptor only the flag changes; AttachSocket applies it to the next one.
    if (socket != kInvalidSocket) {
        int flags = fcntl(socket, F_GETFL);
        if (flags < 0 ||
            fcntl(socket, F_SETFL, on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) < 0)
            return LastError();
    }
    blocking = on ? 1 : 0;
    return 0;
}

int CCustomSocket::SetRecvBufferSize(int bytes) {
    return setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : LastError();
}

int CCustomSocket::SetSendBufferSize(int bytes) {
    return setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : LastError();
}

int CCustomSocket::SetNoDelay() {
    int one = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : LastError();
}

int CCustomSocket::Bind(const wchar_t* host, int port) {
    std::string name = string::WideToAnsi(host ? host : L"");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return EADDRNOTAVAIL;
    // Only the first resolved address is used; the port is set afterwards because getaddrinfo was
    // asked for none.
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return LastError();
    socklen_t length = sizeof localAddress;
    // Reading the bound address back gives the real port when 0 was asked for, which BoundPort
    // then reports.
    getsockname(socket, reinterpret_cast<sockaddr*>(&localAddress), &length);
    return 0;
}

int CCustomSocket::Listen(int backlog) {
    return ::listen(socket, backlog) == 0 ? 0 : LastError();
}

int CCustomSocket::AcceptWithTimeout(int* newSocket, int ms, sockaddr_in* peer) {
    pollfd waiting{socket, POLLIN, 0};
    int ready = ::poll(&waiting, 1, ms);
    // An interrupted wait counts as a timeout, so the caller simply waits again; kWaitTimedOut and
    // kWouldBlock are both -2.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return kWaitTimedOut;
    if (ready < 0)
        return LastError();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int fd = ::accept4(socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0)
        return LastError();
    *newSocket = fd;
    if (peer)
        *peer = address;
    return 0;
}

int CCustomSocket::CreateListeningSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return LastError();
    socket = fd;
    return 0;
}

int CCustomSocket::Recv(void* buffer, int size, int flags) {
    ssize_t got;
    do {
        got = ::recv(socket, buffer, static_cast<size_t>(size), flags);
    } while (got < 0 && errno == EINTR);
    // A zero-byte read is the peer's orderly close: the socket is closed here, with a disconnect
    // notification, and 0 is returned.
    if (got == 0) {
        CloseHandle();
        return 0;
    }
    if (got < 0) {
        int error = LastError();
        // In blocking mode an error returns -1 without HandleSocketError, so the socket stays open
        // for the caller to deal with.
        if (blocking)
            return -1;
        if (IsWouldBlock(error))
            return kWouldBlock;
        HandleSocketError(error);
        return -1;
    }
    return static_cast<int>(got);
}

int CCustomSocket::Send(const void* buffer, int size, int flags) {
    const char* p = static_cast<const char*>(buffer);
    int sent = 0;
    // Loops until the whole block is sent. On would-block the bytes already sent are returned so
    // the caller can queue the rest: 5000 of 8000 sent returns 5000, and kWouldBlock comes only
    // when nothing was taken.
    while (sent < size) {
        ssize_t put =
            ::send(socket, p + sent, static_cast<size_t>(size - sent), flags | MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0) {
            CloseHandle();
            return 0;
        }
        if (put < 0) {
            int error = LastError();
            if (blocking)
                return sent;
            if (IsWouldBlock(error))
                return sent > 0 ? sent : kWouldBlock;
            HandleSocketError(error);
            return -1;
        }
        sent += static_cast<int>(put);
    }
    return sent;
}

} // namespace zolib::inet::socket

namespace zolib::inet::socket {

int CCustomSocket::SendVector(const iovec* blocks, int count, bool more) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(blocks);
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t put;
    do {
        put = ::sendmsg(socket, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    } while (put < 0 && errno == EINTR);
    if (put >= 0)
        return static_cast<int>(put);
    int error = LastError();
    if (IsWouldBlock(error))
        return kWouldBlock;
    HandleSocketError(error);
    return -1;
}

// Through a pipe of this connection: the file's pages go into the pipe by
// reference, and from there to the socket in one call of up to 1 MiB. That
// hands the network a whole piece at once instead of one 64 KiB step after
// another. Bytes in the pipe belong to this connection until they are sent.
int CCustomSocket::SendFile(int fileFd, int64_t* offset, size_t count) {
    // The pipe is made once per connection and reused by every later call until the connection
    // closes.
    if (pipe_[0] < 0 && ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0)
        ::fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes); // a smaller pipe still works
    // Without a pipe the file goes straight to the socket with sendfile, which also copies nothing
    // through this process.
    if (pipe_[0] < 0)
        return SendFileDirect(fileFd, offset, count);
    // A non-empty pipe is drained before any more of the file is read, so bytes leave in file
    // order.
    if (piped_ == 0) {
        loff_t at = *offset;
        ssize_t got;
        do {
            // At most 1 MiB per fill: with count 3 MiB the pipe takes 1 MiB, and *offset moves on
            // by that much even if the socket then takes only part of it.
            got = ::splice(fileFd, &at, pipe_[1], nullptr, std::min<size_t>(count, kPipeBytes),
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        } while (got < 0 && errno == EINTR);
        if (got == 0)
            return 0; // the file ended
        if (got < 0) {
            HandleSocketError(LastError());
            return -1;
        }
        *offset = at;
        piped_ = static_cast<size_t>(got);
    }
    ssize_t put;
    do {
        put = ::splice(pipe_[0], nullptr, socket, nullptr, piped_,
                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK | (count > piped_ ? SPLICE_F_MORE : 0));
    } while (put < 0 && errno == EINTR);
    if (put >= 0) {
        // What the socket did not take stays in the pipe, and piped_ keeps its size for the next
        // call.
        piped_ -= static_cast<size_t>(put);
        return static_cast<int>(put);
    }
    int error = LastError();
    if (IsWouldBlock(error))
        return kWouldBlock;
    HandleSocketError(error);
    return -1;
}

int CCustomSocket::SendFileDirect(int fileFd, int64_t* offset, size_t count) {
    off_t at = static_cast<off_t>(*offset);
    ssize_t put;
    do {
        put = ::sendfile(socket, fileFd, &at, count);
    } while (put < 0 && errno == EINTR);
    if (put >= 0) {
        *offset = at;
        return static_cast<int>(put);
    }
    int error = LastError();
    if (IsWouldBlock(error))
        return kWouldBlock;
    HandleSocketError(error);
    return -1;
}

} // namespace zolib::inet::socket
