#pragma once

#include <cstdint>

namespace zolib::stream {

// Seek origins.
enum : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// An abstract byte stream. Failures are reported through return values only:
// -1 from Seek, Read and Write, false from SetSize.
class CBaseStream {
public:
    virtual ~CBaseStream() = default;

    // The size, leaving the position where it was.
    virtual int64_t GetSize();
    virtual bool SetSize(int64_t size);
    // Returns the new position, or -1.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    // Returns the bytes transferred (0 at end of file), or -1.
    virtual int64_t Read(void* buffer, uint64_t count) = 0;
    virtual int64_t Write(const void* buffer, uint64_t count) = 0;
    // Copies count bytes from the source's position; a count of 0 copies the
    // whole source from its beginning. The source's position is restored.
    virtual int64_t CopyFrom(CBaseStream& source, int64_t count);
};

} // namespace zolib::stream
