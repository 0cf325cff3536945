#pragma once

// The packets of one connection: a free list of records with buffers kept
// for reuse, and a send queue that goes out in order.
//
//   AllocPacket ─> build (Write*) ─> QueuePacket ─> sendQueue.pending
//        ^                                  │ Flush (processing thread)
//        │                                  v
//   freeList <── whole queue written ── sendQueue[sendIndex..count)
//
// Records come in blocks of 64 and are freed only with the pool; buffers
// grow in 256-byte steps and only Trim gives them back.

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

    // An empty packet goes straight back to the free list.
    void QueuePacket(CDataPacket* packet);
    // Sends as much of the queue as the socket takes, in order; the bytes sent.
    int SendQueued(zolib::inet::socket::CCustomSocket& socket);
    bool HasQueued();
    // Gives back the buffers of the free packets when they add up to more
    // than 4 MiB.
    void Trim();

    // Sum of the buffer sizes of the free packets.
    uint64_t FreeBufferBytes();

    zolib::sync::lock::CCSLock sendLock;
    zolib::sync::lock::CCSLock freeLock;
    int sendIndex = 0;
    zolib::container::CQueueList<CDataPacket*> sendQueue{&sendLock};
    zolib::container::CLockList<CDataPacket*> freeList{&freeLock};

private:
    void EnsureRoom(CDataPacket* packet, int bytes);

    std::vector<CDataPacket*> blocks_;
};

} // namespace fileserver
