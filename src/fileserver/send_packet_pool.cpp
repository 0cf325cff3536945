#include "fileserver/send_packet_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace fileserver {

using zolib::sync::lock::CScopedLock;

CSendPacketPool::~CSendPacketPool() {
    CScopedLock sendGuard(sendLock);
    CScopedLock freeGuard(freeLock);
    for (CDataPacket* block : blocks_) {
        for (int i = 0; i < kBlockRecords; ++i)
            std::free(block[i].begin);
        delete[] block;
    }
}

CDataPacket* CSendPacketPool::AllocPacket() {
    CScopedLock guard(freeLock);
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

void CSendPacketPool::Grow(CDataPacket* packet, int needed) {
    size_t size = static_cast<size_t>((needed + 256) & ~255);
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer)
        throw std::bad_alloc();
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
    if (packet->capacityEnd - packet->pos < bytes)
        Grow(packet, packet->Capacity() + bytes);
}

void CSendPacketPool::WriteBytes(CDataPacket* packet, const void* data, int count) {
    if (count <= 0)
        return;
    EnsureRoom(packet, count);
    std::memcpy(packet->pos, data, static_cast<size_t>(count));
    packet->pos += count;
    if (packet->pos > packet->dataEnd)
        packet->dataEnd = packet->pos;
}

void CSendPacketPool::WriteU8(CDataPacket* packet, uint8_t value) {
    WriteBytes(packet, &value, 1);
}

void CSendPacketPool::WriteU32(CDataPacket* packet, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    WriteBytes(packet, bytes, 4);
}

void CSendPacketPool::PatchU32(CDataPacket* packet, int offset, uint32_t value) {
    char* saved = packet->pos;
    packet->pos = packet->begin + offset;
    WriteU32(packet, value);
    packet->pos = saved;
}

void CSendPacketPool::WriteString(CDataPacket* packet, const char* text, int length) {
    if (length < 0)
        length = text ? static_cast<uint16_t>(std::strlen(text)) : 0;
    length &= 0xFFFF;
    uint8_t head[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    WriteBytes(packet, head, 2);
    WriteBytes(packet, text, length);
    WriteU8(packet, 0);
}

void CSendPacketPool::QueuePacket(CDataPacket* packet) {
    if (packet->dataEnd == packet->begin) {
        freeList.Append(packet);
        return;
    }
    packet->pos = packet->begin;
    sendQueue.Append(packet);
}

bool CSendPacketPool::HasQueued() {
    CScopedLock guard(sendLock);
    return sendIndex < sendQueue.count || sendQueue.PendingCount() > 0;
}

int CSendPacketPool::SendQueued(zolib::inet::socket::CCustomSocket& socket) {
    sendQueue.Flush();
    int sent = 0;
    while (sendIndex < sendQueue.count) {
        CDataPacket* packet = sendQueue[sendIndex];
        int remaining = static_cast<int>(packet->dataEnd - packet->pos);
        if (remaining >= 1) {
            int result = socket.Send(packet->pos, remaining, 0);
            if (result < 1)
                return sent;
            sent += result;
            if (result < remaining) {
                packet->pos += result;
                return sent;
            }
        }
        packet->pos = packet->dataEnd = packet->begin;
        ++sendIndex;
    }
    sendIndex = 0;
    CScopedLock guard(freeLock);
    for (int i = 0; i < sendQueue.count; ++i)
        freeList.AppendUnlocked(sendQueue[i]);
    sendQueue.count = 0;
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
    if (FreeBufferBytes() <= kTrimThreshold)
        return;
    CScopedLock guard(freeLock);
    for (int i = 0; i < freeList.count; ++i) {
        CDataPacket* packet = freeList[i];
        std::free(packet->begin);
        packet->begin = packet->capacityEnd = packet->pos = packet->dataEnd = nullptr;
    }
    freeList.Clear();
}

} // namespace fileserver
