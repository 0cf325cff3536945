#pragma once

namespace fileserver {

class CSendPacketPool;

// One outgoing message in a reusable buffer.
//
//   begin ........ pos ............ dataEnd ......... capacityEnd
//   | sent or written | still to send/ | free            |
//                       written beyond pos
//
// While the packet is built, pos is the write position and dataEnd the
// high-water mark; while it is sent, pos is the send position.
struct CDataPacket {
    char* begin = nullptr;
    char* capacityEnd = nullptr;
    char* pos = nullptr;
    char* dataEnd = nullptr;
    CSendPacketPool* pool = nullptr;

    int Capacity() const { return static_cast<int>(capacityEnd - begin); }
    int Size() const { return static_cast<int>(dataEnd - begin); }
};

} // namespace fileserver
