#pragma once

// The game movie's cipher. A published movie is masked word by word and
// then enciphered with AES-128 in ECB mode over its whole 16-byte blocks
// (a shorter tail stays as it is); the launcher undoes both in the reverse
// order. The launcher and the operator's tool share these functions, and
// with them the four mask words.

#include <cstddef>
#include <cstdint>
#include <string>

namespace game {

// The words of the mask, applied to little-endian 32-bit word i as m[i % 4].
constexpr uint32_t kMovieMask[4] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au};

// Deciphers n bytes of `in` into `out` (room for n bytes) with a 16-byte
// key: n, or -1 when an argument is missing or the key is not 16 bytes.
long DecipherGameMovie(const uint8_t* in, size_t n, const std::string& key, uint8_t* out);
// The inverse: mask, then encipher the whole blocks.
long EncipherGameMovie(const uint8_t* in, size_t n, const std::string& key, uint8_t* out);

} // namespace game
