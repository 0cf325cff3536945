/*
 * Gives default size and copy behaviour built only on the derived Seek, Read and Write.
 */
#include "zolib/base_stream.h"

#include <algorithm>

namespace zolib::stream {

int64_t CBaseStream::GetSize() {
    int64_t saved = Seek(0, kSeekCurrent);
    // If this seek fails, -1 is returned as the size.
    int64_t size = Seek(0, kSeekEnd);
    Seek(saved, kSeekBegin);
    return size;
}

bool CBaseStream::SetSize(int64_t) {
    return false;
}

int64_t CBaseStream::CopyFrom(CBaseStream& source, int64_t count) {
    int64_t saved = source.Seek(0, kSeekCurrent);
    // For a 100-byte source, this rewinds and sets count to 100.
    if (count == 0) {
        source.Seek(0, kSeekBegin);
        count = source.GetSize();
    }
    // A negative count, an empty source or a failed GetSize (-1) is returned as is.
    if (count <= 0)
        return count;

    constexpr int64_t kChunk = 8192;
    char buffer[kChunk];
    int64_t copied = 0;
    while (copied < count) {
        // For a count of 20000, the chunks are 8192, 8192 and 3616.
        int64_t want = std::min(count - copied, kChunk);
        int64_t got = source.Read(buffer, static_cast<uint64_t>(want));
        if (got <= 0)
            break;
        int64_t written = Write(buffer, static_cast<uint64_t>(got));
        if (written <= 0)
            break;
        copied += written;
        // Bytes read but not written are dropped, and copied counts only those written.
        if (written < got)
            break;
    }
    source.Seek(saved, kSeekBegin);
    return copied;
}

} // namespace zolib::stream
