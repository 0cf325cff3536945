/*
 * Decodes little-endian integers and length-prefixed strings from a frame payload, clamping every
 * read to the bytes left.
 */
#include "fileserver/packet_reader.h"

#include <algorithm>
#include <cstring>

namespace fileserver {

uint32_t PacketReader::ReadLittle(size_t width) {
    size_t n = std::min(width, Left());
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value |= static_cast<uint32_t>(cur[i]) << (8 * i);
    cur += n;
    return value;
}

uint32_t PacketReader::ReadU32() {
    return ReadLittle(4);
}

int PacketReader::ReadString(char* buffer, int size) {
    if (size > 0)
        buffer[0] = '\0';
    if (Left() == 0)
        return 0;
    // A record is a 2-byte length, that many bytes and a zero byte. With size 8 and declared 10,
    // eight bytes are copied, the eighth becomes the terminator, and the reader moves on 11 bytes.
    int declared = static_cast<int>(ReadLittle(2));
    size_t copied =
        std::min({static_cast<size_t>(declared), static_cast<size_t>(std::max(size, 0)), Left()});
    if (copied > 0)
        std::memcpy(buffer, cur, copied);
    cur += std::min(static_cast<size_t>(declared), Left());
    if (Left() > 0)
        ++cur; // the record's zero byte
    if (size > 0)
        buffer[copied < static_cast<size_t>(size) ? copied : static_cast<size_t>(size) - 1] = '\0';
    return declared;
}

} // namespace fileserver
