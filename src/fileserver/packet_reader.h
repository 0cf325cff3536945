#pragma once

#include <cstddef>
#include <cstdint>

namespace fileserver {

// A view over one received frame's payload, past its type byte. Reads never
// go beyond `end`.
struct PacketReader {
    const uint8_t* start;
    const uint8_t* cur;
    const uint8_t* end;

    size_t Left() const { return static_cast<size_t>(end - cur); }

    // The next 4 bytes, little-endian. With 1 to 3 left, they are the low
    // bytes of the value and the reader ends; with none left, 0.
    uint32_t ReadU32();
    // Reads a string record into buffer (size bytes, always terminated, cut
    // to size - 1) and returns its declared length.
    int ReadString(char* buffer, int size);

private:
    uint32_t ReadLittle(size_t width);
};

} // namespace fileserver
