#pragma once

// The packets of one connection: a free list of records with buffers kept
// for reuse, and a send queue that goes out in order.
//
//   AllocPacket ─> build (Write*) ─> QueuePacket ─> sendQueue.pending
//        ^                                  │ Flush (processing thread)
//        │                                  v
//   freeList <── whole queue written ── sendQueue[sendIndex..count)
//
// Records come in blocks of 64 and are freed only with the pool (or by
// ReleaseAll when the connection has closed); buffers grow in 256-byte steps
// and only Trim and ReleaseAll give them back. Trim runs whenever the whole
// queue has gone out.
//
// What is queued is counted (bytes, files still to send), so that a
// connection whose peer does not read can stop taking requests.

#include <atomic>
#include <cstdint>
#include <vector>

#include "fileserver/data_packet.h"
#include "zolib/cs_lock.h"
#include "zolib/inet/custom_socket.h"
#include "zolib/list.h"

namespace fileserver {

class CSendPacketPool {
public:
    static constexpr int kBlockRecords = 64;
    static constexpr uint64_t kTrimThreshold = 4194304;
    // Beyond either limit the connection takes no more requests until the
    // queue has drained below it.
    static constexpr uint64_t kMaxQueuedBytes = 4u << 20;
    static constexpr int kMaxQueuedFiles = 4;

    CSendPacketPool() = default;
    ~CSendPacketPool();
    CSendPacketPool(const CSendPacketPool&) = delete;
    CSendPacketPool& operator=(const CSendPacketPool&) = delete;

    CDataPacket* AllocPacket();
    void Grow(CDataPacket* packet, int needed);

    void WriteU8(CDataPacket* packet, uint8_t value);
    void WriteU32(CDataPacket* packet, uint32_t value);
    void WriteBytes(CDataPacket* packet, const void* data, int count);
    // A string record: 16-bit length, the bytes, a zero byte. A length of -1
    // takes the text's own length (as 16 bits; 0 for null).
    void WriteString(CDataPacket* packet, const char* text, int length = -1);
    // Overwrites 4 bytes at an offset already written.
    void PatchU32(CDataPacket* packet, int offset, uint32_t value);
    // Makes sure `bytes` more can be written at pos without growing.
    void EnsureRoom(CDataPacket* packet, int bytes);
    // The packet goes on with `count` bytes of the file from `offset`; the
    // packet owns the descriptor from now on.
    void AttachFile(CDataPacket* packet, int fd, int64_t offset, uint64_t count);

    // An empty packet goes straight back to the free list.
    void QueuePacket(CDataPacket* packet);
    // Sends as much of the queue as the socket takes, in order; the bytes sent.
    int SendQueued(zolib::inet::socket::CCustomSocket& socket);
    bool HasQueued();
    // True while more is queued than a connection should hold for its peer.
    bool IsBackPressured() const {
        return queuedBytes_.load() > kMaxQueuedBytes || queuedFiles_.load() >= kMaxQueuedFiles;
    }
    uint64_t QueuedBytes() const { return queuedBytes_.load(); }
    // Gives back the buffers of the free packets when they add up to more
    // than 4 MiB.
    void Trim();
    // Drops whatever is queued and gives every buffer, record and file back
    // (the connection has closed).
    void ReleaseAll();

    // Sum of the buffer sizes of the free packets.
    uint64_t FreeBufferBytes();

    zolib::sync::lock::CCSLock sendLock;
    zolib::sync::lock::CCSLock freeLock;
    int sendIndex = 0;
    zolib::container::CQueueList<CDataPacket*> sendQueue{&sendLock};
    zolib::container::CLockList<CDataPacket*> freeList{&freeLock};

private:
    // A packet completely sent: emptied, its file closed.
    void Finish(CDataPacket* packet);
    // Sends the file part of the packet at sendIndex; false when the socket
    // took no more.
    bool SendFileTail(zolib::inet::socket::CCustomSocket& socket, CDataPacket* packet, int* sent);
    void Sent(uint64_t bytes) { queuedBytes_ -= bytes; }

    std::vector<CDataPacket*> blocks_;
    std::atomic<uint64_t> queuedBytes_{0};
    std::atomic<int> queuedFiles_{0};
};

} // namespace fileserver
