#include "game/flash_memory_stream.h"

#include <cstring>

#include "platform/flash/flash_player.h"

namespace game {

using namespace platform;

namespace {
void PutU32(void* buffer, uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    std::memcpy(buffer, b, 4);
}
} // namespace

uint8_t FlashMemoryStream::At(uint64_t offset) const {
    if (offset < 4)
        return static_cast<uint8_t>(kMovieStreamSignature >> (8 * offset));
    if (offset < 8)
        return static_cast<uint8_t>(length_ >> (8 * (offset - 4)));
    return data_[offset - 8];
}

HRESULT FlashMemoryStream::Read(void* buffer, ULONG count, ULONG* read) {
    if (!buffer)
        return E_POINTER;
    // The signature and the length, as the control asks for them; the
    // count-read value is left alone, as the control expects.
    if (position_ == 0 && count == 4) {
        PutU32(buffer, kMovieStreamSignature);
        position_ += 4;
        return S_OK;
    }
    if (position_ == 4 && count == 4) {
        PutU32(buffer, length_);
        position_ += 4;
        return S_OK;
    }
    uint64_t total = static_cast<uint64_t>(length_) + 8;
    uint64_t left = position_ < total ? total - position_ : 0;
    if (count > left)
        count = static_cast<ULONG>(left);
    if (count == 0)
        return S_FALSE;
    auto* out = static_cast<uint8_t*>(buffer);
    ULONG done = 0;
    // The head of the virtual sequence byte by byte, then the movie in one copy.
    for (; done < count && position_ + done < 8; ++done)
        out[done] = At(position_ + done);
    if (done < count)
        std::memcpy(out + done, data_ + (position_ + done - 8), count - done);
    if (read)
        *read = count;
    position_ += count;
    return S_OK;
}

} // namespace game
