/*
 * Implements the pass-driven connection: RunPass reads into receiveBuffer, CompactReceive hands
 * the bytes to processBuffer, and ProcessReceived parses them before internal messages, OnPass and
 * sending follow. Both buffers grow by realloc in 8 KiB steps and get a zero byte written behind
 * the bytes appended to them. Internal messages can be queued from any thread; each is handled
 * once on the next pass and then deleted.
 */
#include "zolib/inet/custom_work_socket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zolib/tick.h"

namespace zolib::inet::socket {
namespace {

constexpr int kGrowStep = 8192;

// realloc may move the block, so readPos is rebuilt from its offset; a failed growth throws
// std::bad_alloc and leaves the buffer as it was.
void Reserve(ReceiveBuffer& b, int capacity) {
    int offset = static_cast<int>(b.readPos - b.start);
    char* grown = static_cast<char*>(std::realloc(b.start, static_cast<size_t>(capacity)));
    if (!grown)
        throw std::bad_alloc();
    b.start = grown;
    b.readPos = grown + offset;
    b.bufferCapacity = capacity;
}

} // namespace

CCustomWorkSocket::CCustomWorkSocket() = default;

CCustomWorkSocket::~CCustomWorkSocket() {
    // Close runs while this class's NotifyDisconnected is the one called, then the buffers are
    // freed; messages still listed after Flush are deleted without reaching OnInternalMessage.
    Close();
    for (auto& b : buffers)
        std::free(b.start);
    internalMessages.Flush();
    for (int i = 0; i < internalMessages.count; ++i)
        delete internalMessages[i];
}

void CCustomWorkSocket::NotifyDisconnected() {
    OnDisconnected();
    for (auto& b : buffers)
        b.Empty();
}

void CCustomWorkSocket::ProcessReceived(ReceiveBuffer& buffer) {
    buffer.Empty();
}

void CCustomWorkSocket::OnInternalMessage(uint32_t, uint64_t, uint64_t, uint64_t, uint64_t) {}

void CCustomWorkSocket::PostInternalMessage(uint32_t message, uint64_t p1, uint64_t p2, uint64_t p3,
                                            uint64_t p4) {
    internalMessages.Append(new tagAppInternalMessage{message, p1, p2, p3, p4});
}

// Reads what the socket holds. A read that does not fill the free space
// has emptied the socket, so no further call is made to learn that; the
// wait reports the next arrival.
void CCustomWorkSocket::ReadSocket() {
    uint64_t now = GetTick64();
    ReceiveBuffer& b = *receiveBuffer;
    for (;;) {
        // Growth happens once less than 8 KiB is free. Example: capacity 8192 and length 0 reads
        // up to 8191; if that fills it, 1 byte is free, capacity becomes 16384 and the next read
        // takes up to 8192.
        if (b.bufferCapacity - b.length < kGrowStep)
            Reserve(b, b.bufferCapacity + kGrowStep);
        int room = b.bufferCapacity - b.length - 1; // a byte for the terminator
        int got = Recv(b.start + b.length, room, 0);
        if (got <= 0)
            break;
        b.length += got;
        b.start[b.length] = '\0';
        // lastActivity moves only when bytes arrive; 0, -2 and -1 from Recv end the loop without
        // touching it.
        lastActivity = now;
        if (got < room)
            break;
    }
}

void CCustomWorkSocket::ReleaseReceiveBuffers() {
    for (auto& b : buffers) {
        std::free(b.start);
        b = ReceiveBuffer{};
    }
}

void CCustomWorkSocket::CompactReceive() {
    ReceiveBuffer& process = *processBuffer;
    ReceiveBuffer& received = *receiveBuffer;
    // With everything parsed the buffers swap, so the new bytes are parsed where they were read,
    // without copying, and the old process buffer becomes the next receive buffer.
    if (process.Unparsed() <= 0) {
        std::swap(processBuffer, receiveBuffer);
        processBuffer->readPos = processBuffer->start;
        receiveBuffer->Empty();
        return;
    }
    if (received.length == 0)
        return;
    int unparsed = process.Unparsed();
    std::memmove(process.start, process.readPos, static_cast<size_t>(unparsed));
    process.readPos = process.start;
    process.length = unparsed;
    // Growing by at least received.length+1 leaves room for the copy and its terminator: capacity
    // 8192 with 100 unparsed and 8100 received grows to 16384.
    if (process.bufferCapacity <= unparsed + received.length)
        Reserve(process, process.bufferCapacity + std::max(received.length + 1, kGrowStep));
    std::memcpy(process.start + unparsed, received.start, static_cast<size_t>(received.length));
    process.length += received.length;
    process.start[process.length] = '\0';
    received.Empty();
}

void CCustomWorkSocket::RunPass() {
    if (connected && WantsInput()) {
        ReadSocket();
        CompactReceive();
    }
    // ProcessReceived runs whenever the connection is open, even when nothing was read this pass,
    // so input held back earlier is still offered.
    if (connected)
        ProcessReceived(*processBuffer);
    internalMessages.Flush();
    for (int i = 0; i < internalMessages.count; ++i) {
        tagAppInternalMessage* m = internalMessages[i];
        OnInternalMessage(m->message, m->param1, m->param2, m->param3, m->param4);
        delete m;
    }
    internalMessages.Truncate();
    OnPass();
    // Sending may make room for input held back; it is taken now, for as
    // long as that makes progress.
    while (connected) {
        if (SendQueued() > 0)
            lastActivity = GetTick64();
        int unparsed = processBuffer->Unparsed();
        if (!connected || unparsed <= 0 || !WantsInput())
            break;
        ProcessReceived(*processBuffer);
        // Parsing that consumed nothing ends the loop, so a parser waiting for more bytes cannot
        // spin here.
        if (processBuffer->Unparsed() == unparsed)
            break;
    }
}

} // namespace zolib::inet::socket
