#pragma once

// A connection driven in passes by a processing thread. Each pass reads what
// the socket has, parses it, runs internal messages and the pass hook, and
// sends what is queued; when sending made room for input that was held
// back, the pass goes on with it.
//
// Two receive buffers of the same shape take turns:
//
//   processBuffer:  start ........ readPos ............... start+length
//                   | parsed      | not yet parsed        |
//   receiveBuffer:  start ..................... start+length ..... capacity
//                   | read from the socket this pass      | free
//
// CompactReceive either swaps the two (everything parsed) or moves the
// unparsed tail to the front of the process buffer and appends the
// received bytes behind it. A pass compacts right after reading, so bytes
// are parsed in the pass that read them.

#include <cstdint>

#include "zolib/cs_lock.h"
#include "zolib/inet/custom_socket.h"
#include "zolib/list.h"

namespace zolib::inet::socket {

struct ReceiveBuffer {
    char* start = nullptr;
    char* readPos = nullptr;
    int length = 0;         // bytes held from start
    int bufferCapacity = 0; // bytes allocated

    int Unparsed() const { return length - static_cast<int>(readPos - start); }
    void Empty() {
        readPos = start;
        length = 0;
    }
};

struct tagAppInternalMessage {
    uint32_t message;
    uint64_t param1, param2, param3, param4;
};

class CCustomWorkSocket : public CCustomSocket {
public:
    CCustomWorkSocket();
    ~CCustomWorkSocket() override;

    // Also empties both receive buffers.
    void NotifyDisconnected() override;
    // Parses the process buffer; this class discards it.
    virtual void ProcessReceived(ReceiveBuffer& buffer);
    virtual void OnInternalMessage(uint32_t message, uint64_t param1, uint64_t param2,
                                   uint64_t param3, uint64_t param4);
    virtual void OnPass() {}
    virtual void RunPass();
    // Sends what the connection has queued; returns the bytes sent.
    virtual int SendQueued() { return 0; }
    // True while queued bytes wait to be sent.
    virtual bool HasQueuedSend() { return false; }
    // False while the connection takes no input (too much waits to be sent
    // to a peer that does not read): nothing is read or parsed until the
    // queue has drained.
    virtual bool WantsInput() { return true; }

    // Queues a message that the next pass hands to OnInternalMessage (any thread).
    void PostInternalMessage(uint32_t message, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4);
    void CompactReceive();
    // Gives both receive buffers back to the system (a closed connection).
    void ReleaseReceiveBuffers();

    uint64_t lastActivity = 0;
    ReceiveBuffer buffers[2];
    ReceiveBuffer* receiveBuffer = &buffers[0];
    ReceiveBuffer* processBuffer = &buffers[1];
    sync::lock::CCSLock internalLock;
    container::CQueueList<tagAppInternalMessage*> internalMessages{&internalLock};

protected:
    void ReadSocket();
};

} // namespace zolib::inet::socket
