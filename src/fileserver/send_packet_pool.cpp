/*
 * Keeps per-connection send packets: records come from a free list refilled 64 at a time, are
 * filled through the Write* helpers, queued, and then written out in order by SendQueued. Packets
 * are built on one side and queued through sendQueue's pending part; SendQueued flushes that part
 * and walks the queue from sendIndex, sending in-memory bytes with gathered writes and any
 * attached file part straight from its descriptor. Once the whole queue has gone out, every record
 * returns to freeList and Trim may drop their buffers. queuedBytes_ and queuedFiles_ rise in
 * QueuePacket and fall as bytes leave or packets finish.
 */
#include "fileserver/send_packet_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "zolib/log.h"

namespace fileserver {

using zolib::sync::lock::CScopedLock;

namespace {

// Consecutive packets go out together in one call, up to this many.
constexpr int kMaxGather = 64;
// The largest piece of a file handed to the kernel at once.
constexpr size_t kFileStep = size_t{1} << 30;

// Source of the zero bytes sent in place of file bytes when a file ends early.
const char kZeros[4096] = {};

} // namespace

// Closes any attached descriptors and frees all buffers and blocks.
CSendPacketPool::~CSendPacketPool() {
    ReleaseAll();
}

// Pops the last free record under freeLock. Its buffer is kept and only its cursors are reset, so
// a reused record may already have capacity.
CDataPacket* CSendPacketPool::AllocPacket() {
    CScopedLock guard(freeLock);
    // An empty list gets a whole block of kBlockRecords records. The blocks are kept in blocks_ so
    // ReleaseAll can delete them.
    if (freeList.count == 0) {
        auto* block = new CDataPacket[kBlockRecords];
        blocks_.push_back(block);
        if (freeList.capacity < kBlockRecords)
            freeList.SetCapacity(kBlockRecords);
        for (int i = 0; i < kBlockRecords; ++i) {
            block[i].pool = this;
            freeList.AppendUnlocked(&block[i]);
        }
    }
    CDataPacket* packet = freeList[--freeList.count];
    packet->dataEnd = packet->begin;
    packet->pos = packet->begin;
    return packet;
}

// The new size is needed plus 256, rounded down to a multiple of 256, so it always exceeds needed.
// For example, 300 gives 556 & ~255 = 512, and 0 gives 256. If malloc fails, bad_alloc is thrown
// and the packet is left unchanged.
void CSendPacketPool::Grow(CDataPacket* packet, int needed) {
    size_t size = static_cast<size_t>((needed + 256) & ~255);
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer)
        throw std::bad_alloc();
    // The cursors are kept as offsets so that they point at the same bytes in the new buffer.
    ptrdiff_t posOffset = packet->pos - packet->begin;
    ptrdiff_t endOffset = packet->dataEnd - packet->begin;
    if (endOffset > 0)
        std::memcpy(buffer, packet->begin, static_cast<size_t>(endOffset));
    std::free(packet->begin);
    packet->begin = buffer;
    packet->capacityEnd = buffer + size;
    packet->pos = buffer + posOffset;
    packet->dataEnd = buffer + endOffset;
}

void CSendPacketPool::EnsureRoom(CDataPacket* packet, int bytes) {
    // The new size is the current capacity plus bytes, which leaves at least bytes of room after
    // pos.
    if (packet->capacityEnd - packet->pos < bytes)
        Grow(packet, packet->Capacity() + bytes);
}

void CSendPacketPool::WriteBytes(CDataPacket* packet, const void* data, int count) {
    if (count <= 0)
        return;
    EnsureRoom(packet, count);
    std::memcpy(packet->pos, data, static_cast<size_t>(count));
    packet->pos += count;
    // dataEnd moves only forward, so writing behind the end, as PatchU32 does, never shortens the
    // data.
    if (packet->pos > packet->dataEnd)
        packet->dataEnd = packet->pos;
}

void CSendPacketPool::WriteU8(CDataPacket* packet, uint8_t value) {
    WriteBytes(packet, &value, 1);
}

void CSendPacketPool::WriteU32(CDataPacket* packet, uint32_t value) {
    // Little-endian byte order: 0x11223344 is written as 44 33 22 11.
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    WriteBytes(packet, bytes, 4);
}

// The offset should lie within the written data, with 4 bytes after it, or EnsureRoom may grow the
// buffer and the data end moves. pos is restored so later writes continue at the end.
void CSendPacketPool::PatchU32(CDataPacket* packet, int offset, uint32_t value) {
    char* saved = packet->pos;
    packet->pos = packet->begin + offset;
    WriteU32(packet, value);
    packet->pos = saved;
}

void CSendPacketPool::WriteString(CDataPacket* packet, const char* text, int length) {
    if (length < 0)
        length = text ? static_cast<uint16_t>(std::strlen(text)) : 0;
    // Longer lengths wrap to 16 bits, so 70000 becomes 4464, and only that many text bytes follow
    // the header.
    length &= 0xFFFF;
    uint8_t head[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    WriteBytes(packet, head, 2);
    WriteBytes(packet, text, length);
    WriteU8(packet, 0);
}

void CSendPacketPool::AttachFile(CDataPacket* packet, int fd, int64_t offset, uint64_t count) {
    packet->fileFd = fd;
    packet->fileOffset = offset;
    packet->fileRemaining = count;
    packet->fileEnded = false;
}

// The send cursor is rewound to begin because SendQueued reads from pos up to dataEnd.
void CSendPacketPool::QueuePacket(CDataPacket* packet) {
    if (packet->dataEnd == packet->begin && !packet->HasFileTail()) {
        freeList.Append(packet);
        return;
    }
    packet->pos = packet->begin;
    CScopedLock guard(sendLock);
    // The file bytes still to send are counted too, so one large file can trigger IsBackPressured.
    queuedBytes_ += static_cast<uint64_t>(packet->Size()) + packet->fileRemaining;
    if (packet->HasFileTail())
        ++queuedFiles_;
    sendQueue.Append(packet);
}

bool CSendPacketPool::HasQueued() {
    CScopedLock guard(sendLock);
    // Also counts packets queued but not yet flushed into the send queue.
    return sendIndex < sendQueue.count || sendQueue.PendingCount() > 0;
}

void CSendPacketPool::Finish(CDataPacket* packet) {
    if (packet->HasFileTail()) {
        ::close(packet->fileFd);
        packet->fileFd = -1;
        --queuedFiles_;
    }
    // Subtracts any file bytes that were never sent, so queuedBytes_ stays balanced.
    Sent(packet->fileRemaining);
    packet->fileRemaining = 0;
    packet->pos = packet->dataEnd = packet->begin;
}

bool CSendPacketPool::SendFileTail(zolib::inet::socket::CCustomSocket& socket, CDataPacket* packet,
                                   int* sent) {
    // Each call hands the kernel at most 1 GiB of the file.
    while (packet->fileRemaining > 0) {
        int result;
        if (!packet->fileEnded) {
            result = socket.SendFile(packet->fileFd, &packet->fileOffset,
                                     std::min<uint64_t>(packet->fileRemaining, kFileStep));
            // A result of 0 here means the file gave no more bytes. From then on the remainder is
            // padded with zeros, up to 4096 bytes per call.
            if (result == 0) {
                // The file shrank after its size went out. The frame keeps
                // the size it announced, so the peer's stream stays whole.
                zolib::LogLine(zolib::kLogError,
                               L"a cached file ended %llu bytes early; zeros sent in its place",
                               static_cast<unsigned long long>(packet->fileRemaining));
                packet->fileEnded = true;
                continue;
            }
        } else {
            iovec zeros{const_cast<char*>(kZeros), static_cast<size_t>(std::min<uint64_t>(
                                                       packet->fileRemaining, sizeof kZeros))};
            result = socket.SendVector(&zeros, 1, false);
        }
        // When the socket takes nothing, this returns false and the packet stays at sendIndex, to
        // be resumed on the next SendQueued.
        if (result < 1)
            return false;
        *sent += result;
        packet->fileRemaining -= static_cast<uint64_t>(result);
        Sent(static_cast<uint64_t>(result));
    }
    Finish(packet);
    ++sendIndex;
    return true;
}

// Sends as much of the queue as the socket takes, in order. Consecutive
// packets go out in one call, up to the first one with a file part, whose
// file bytes follow straight from the file.
int CSendPacketPool::SendQueued(zolib::inet::socket::CCustomSocket& socket) {
    sendQueue.Flush();
    int sent = 0;
    while (sendIndex < sendQueue.count) {
        CDataPacket* first = sendQueue[sendIndex];
        if (first->pos == first->dataEnd) {
            if (!first->HasFileTail()) {
                Finish(first);
                ++sendIndex;
                continue;
            }
            if (!SendFileTail(socket, first, &sent))
                return sent;
            continue;
        }
        iovec blocks[kMaxGather];
        int count = 0;
        size_t total = 0;
        bool fileFollows = false;
        // Gathering stops after the first packet with a file tail, so its file bytes are sent
        // before any later packet's data.
        for (int i = sendIndex; i < sendQueue.count && count < kMaxGather; ++i) {
            CDataPacket* p = sendQueue[i];
            size_t left = static_cast<size_t>(p->dataEnd - p->pos);
            if (left > 0) {
                blocks[count++] = iovec{p->pos, left};
                total += left;
            }
            if (p->HasFileTail()) {
                fileFollows = true;
                break;
            }
        }
        int result = socket.SendVector(blocks, count, fileFollows);
        if (result < 1)
            return sent;
        sent += result;
        Sent(static_cast<uint64_t>(result));
        // Moves the packets on by what went out.
        size_t left = static_cast<size_t>(result);
        // Spreads the bytes sent over the packets in order. With packets of 10 and 20 bytes and a
        // result of 25, the first packet finishes and the second advances by 15. A packet with a
        // file tail stays at sendIndex so the first branch sends its file next.
        while (left > 0) {
            CDataPacket* p = sendQueue[sendIndex];
            size_t take = std::min(left, static_cast<size_t>(p->dataEnd - p->pos));
            p->pos += take;
            left -= take;
            if (p->pos < p->dataEnd || p->HasFileTail())
                break;
            Finish(p);
            ++sendIndex;
        }
        // A short write means the socket is full, so the rest waits for the next call.
        if (static_cast<size_t>(result) < total)
            return sent;
    }
    // Reached only when every packet has been sent. All records go back to the free list at once,
    // with their buffers.
    sendIndex = 0;
    {
        CScopedLock guard(freeLock);
        for (int i = 0; i < sendQueue.count; ++i)
            freeList.AppendUnlocked(sendQueue[i]);
        sendQueue.count = 0;
    }
    Trim();
    return sent;
}

uint64_t CSendPacketPool::FreeBufferBytes() {
    CScopedLock guard(freeLock);
    uint64_t total = 0;
    for (int i = 0; i < freeList.count; ++i)
        total += static_cast<uint64_t>(freeList[i]->Capacity());
    return total;
}

void CSendPacketPool::Trim() {
    // 4 MiB of idle buffers are kept for reuse before anything is freed.
    if (FreeBufferBytes() <= kTrimThreshold)
        return;
    // The records stay on the free list without buffers: dropping them
    // would make the next AllocPacket take a new block each time.
    CScopedLock guard(freeLock);
    for (int i = 0; i < freeList.count; ++i) {
        CDataPacket* packet = freeList[i];
        std::free(packet->begin);
        packet->begin = packet->capacityEnd = packet->pos = packet->dataEnd = nullptr;
    }
}

void CSendPacketPool::ReleaseAll() {
    // Takes sendLock before freeLock.
    CScopedLock sendGuard(sendLock);
    CScopedLock freeGuard(freeLock);
    for (CDataPacket* block : blocks_) {
        for (int i = 0; i < kBlockRecords; ++i) {
            // Closes descriptors still attached to packets that were queued but not fully sent.
            if (block[i].fileFd >= 0)
                ::close(block[i].fileFd);
            std::free(block[i].begin);
        }
        delete[] block;
    }
    blocks_.clear();
    blocks_.shrink_to_fit();
    sendQueue.Clear();
    sendQueue.pending.Clear();
    freeList.Clear();
    sendIndex = 0;
    queuedBytes_ = 0;
    queuedFiles_ = 0;
}

} // namespace fileserver
