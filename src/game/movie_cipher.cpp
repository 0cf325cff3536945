/*
 * Applies or removes the movie's two layers in the caller's output buffer: the input is copied
 * there first, then deciphering runs AES over the whole blocks before unmasking, and enciphering
 * masks before running AES, so each undoes the other. Both return n on success and -1 on a bad
 * argument or an OpenSSL failure, and after a failure `out` may hold partly processed bytes.
 */
#include "game/movie_cipher.h"

#include <cstring>
#include <memory>
#include <openssl/evp.h>

namespace game {
namespace {

// XORs each complete 4-byte word with mask word (index mod 4), low byte first, and leaves a 1–3
// byte tail untouched; XOR is its own inverse, so one call both masks and unmasks. Example: n = 10
// masks bytes 0–7 with words 0 and 1 and leaves bytes 8–9.
void Mask(uint8_t* data, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t m = kMovieMask[(i / 4) % 4];
        for (int b = 0; b < 4; ++b)
            data[i + b] ^= static_cast<uint8_t>(m >> (8 * b));
    }
}

// AES-128-ECB over the whole blocks of data, in place, without padding.
bool Blocks(uint8_t* data, size_t n, const std::string& key, bool encrypt) {
    // Rounds n down to a multiple of 16 (37 gives 32, so 5 bytes pass through); under 16 bytes
    // nothing is ciphered and the call succeeds.
    size_t whole = n / 16 * 16;
    if (whole == 0)
        return true;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                                  reinterpret_cast<const uint8_t*>(key.data()), nullptr,
                                  encrypt ? 1 : 0) != 1)
        return false;
    // With padding off, no block is added or expected, so the output length equals the input
    // length.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Whole blocks at a time; EVP handles them in place.
    size_t done = 0;
    while (done < whole) {
        // EVP_CipherUpdate takes an int length, so the data goes in chunks of at most 2^30 bytes,
        // itself a multiple of 16, and each chunk must come back at exactly its own size.
        int step = static_cast<int>(std::min<size_t>(whole - done, 1u << 30));
        int produced = 0;
        if (EVP_CipherUpdate(ctx.get(), data + done, &produced, data + done, step) != 1 ||
            produced != step)
            return false;
        done += static_cast<size_t>(step);
    }
    return true;
}

// n is not checked and may be zero.
bool Valid(const uint8_t* in, const std::string& key, const uint8_t* out) {
    return in && out && key.size() == 16;
}

} // namespace

long DecipherGameMovie(const uint8_t* in, size_t n, const std::string& key, uint8_t* out) {
    if (!Valid(in, key, out))
        return -1;
    // memmove rather than memcpy because out may overlap in; with out == in the work happens in
    // the caller's buffer.
    if (out != in)
        std::memmove(out, in, n);
    if (!Blocks(out, n, key, false))
        return -1;
    Mask(out, n);
    return static_cast<long>(n);
}

long EncipherGameMovie(const uint8_t* in, size_t n, const std::string& key, uint8_t* out) {
    if (!Valid(in, key, out))
        return -1;
    if (out != in)
        std::memmove(out, in, n);
    Mask(out, n);
    if (!Blocks(out, n, key, true))
        return -1;
    return static_cast<long>(n);
}

} // namespace game
