/*
 * Maps each stream call onto one POSIX descriptor call, turning failures into -1 or false.
 */
#include "zolib/handle_stream.h"

#include <cerrno>
#include <unistd.h>

namespace zolib::stream {

bool CHandleStream::SetSize(int64_t size) {
    // The position is left at the new size, even when ftruncate then fails.
    if (Seek(size, kSeekBegin) < 0)
        return false;
    return ftruncate(handle, size) == 0;
}

int64_t CHandleStream::Seek(int64_t offset, int origin) {
    int whence;
    switch (origin) {
    case kSeekBegin:
        whence = SEEK_SET;
        break;
    case kSeekCurrent:
        whence = SEEK_CUR;
        break;
    case kSeekEnd:
        whence = SEEK_END;
        break;
    default:
        // An unknown origin fails without touching the descriptor.
        return -1;
    }
    off_t pos = lseek(handle, offset, whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

// One system call with the low 32 bits of the count, as a file read does.
int64_t CHandleStream::Read(void* buffer, uint64_t count) {
    // A count of 0x100000005 asks for only 5 bytes.
    size_t n = static_cast<uint32_t>(count);
    ssize_t got;
    do {
        got = ::read(handle, buffer, n);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : got;
}

int64_t CHandleStream::Write(const void* buffer, uint64_t count) {
    // The same 32-bit cut applies, and a partial write is returned rather than completed.
    size_t n = static_cast<uint32_t>(count);
    ssize_t put;
    do {
        put = ::write(handle, buffer, n);
    } while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : put;
}

} // namespace zolib::stream
