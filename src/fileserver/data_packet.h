#pragma once

#include <cstdint>

namespace fileserver {

class CSendPacketPool;

// One outgoing message in a reusable buffer, optionally followed by a part
// of an open file that goes out straight from the file.
//
//   begin ........ pos ............ dataEnd ......... capacityEnd
//   | sent or written | still to send/ | free            |
//                       written beyond pos
//   then, when fileFd >= 0: fileRemaining bytes of fileFd from fileOffset
//
// While the packet is built, pos is the write position and dataEnd the
// high-water mark; while it is sent, pos is the send position.
struct CDataPacket {
    char* begin = nullptr;
    char* capacityEnd = nullptr;
    char* pos = nullptr;
    char* dataEnd = nullptr;
    CSendPacketPool* pool = nullptr;
    int fileFd = -1; // owned by the packet
    int64_t fileOffset = 0;
    uint64_t fileRemaining = 0;
    bool fileEnded = false; // the file ended early: the rest goes out as zeros

    int Capacity() const { return static_cast<int>(capacityEnd - begin); }
    int Size() const { return static_cast<int>(dataEnd - begin); }
    bool HasFileTail() const { return fileFd >= 0; }
};

} // namespace fileserver
