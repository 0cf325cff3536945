#include "fetch/cache_file.h"

namespace fetch {

void ScrambleCacheHead(void* bytes, size_t length) {
    auto* p = static_cast<uint8_t*>(bytes);
    size_t words = (length < kCacheScrambleBytes ? length : kCacheScrambleBytes) / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t key = kCacheFileKey[i % 4];
        for (size_t b = 0; b < 4; ++b)
            p[i * 4 + b] ^= static_cast<uint8_t>(key >> (8 * b));
    }
}

} // namespace fetch
