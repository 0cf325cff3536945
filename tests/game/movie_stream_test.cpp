// The in-memory movie stream and the game movie's cipher.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <openssl/aes.h>
#include <vector>

#include "game/flash_memory_stream.h"
#include "game/movie_cipher.h"

using namespace game;
using namespace platform;

// The stream presents the movie as a virtual sequence: the 4-byte signature, the 4-byte
// little-endian length (100), then the 100 movie bytes. The position therefore ends at 4 + 4 + 100
// = 108.
TEST(FlashMemoryStream, ReadsAsTheControlAsksAndAnswersNothingElse) {
    std::vector<uint8_t> movie(100);
    for (size_t i = 0; i < movie.size(); ++i)
        movie[i] = static_cast<uint8_t>(i + 1);
    FlashMemoryStream stream(movie.data(), 100);
    struct Row {
        ULONG count;
        HRESULT result;
        ULONG read; // 0xFFFF: left unwritten
        std::vector<uint8_t> first;
    };
    // The first two reads leave the read count untouched. Only the clamped movie read writes 100.
    // Once the sequence is used up, S_FALSE is returned.
    const Row rows[] = {
        {4, S_OK, 0xFFFF, {0x66, 0x55, 0x66, 0x55}}, // the signature, "fUfU"
        {4, S_OK, 0xFFFF, {100, 0, 0, 0}},           // the movie's length
        {4096, S_OK, 100, {1, 2, 3}},                // the whole movie, clamped
        {4096, S_FALSE, 0xFFFF, {}},                 // nothing left
        {1, S_FALSE, 0xFFFF, {}},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> buffer(row.count, 0xEE);
        ULONG read = 0xFFFF;
        EXPECT_EQ(stream.Read(buffer.data(), row.count, &read), row.result) << row.count;
        EXPECT_EQ(read, row.read);
        for (size_t i = 0; i < row.first.size(); ++i)
            EXPECT_EQ(buffer[i], row.first[i]) << i;
    }
    EXPECT_EQ(stream.Position(), 108u);

    // Reads of other shapes still come from the virtual sequence and never
    // run past the movie.
    FlashMemoryStream whole(movie.data(), 100);
    std::vector<uint8_t> all(200, 0);
    ULONG read = 0;
    EXPECT_EQ(whole.Read(all.data(), 200, &read), S_OK);
    EXPECT_EQ(read, 108u);
    EXPECT_EQ(all[0], 0x66);
    EXPECT_EQ(all[4], 100);
    EXPECT_EQ(all[8], 1);
    EXPECT_EQ(all[107], 100);

    // Every other stream method returns E_NOTIMPL, even AddRef and Release. QueryInterface leaves
    // the out pointer as it was, and the position stays at 108.
    void* object = &stream;
    EXPECT_EQ(stream.QueryInterface("IStream", &object), E_NOTIMPL);
    EXPECT_EQ(object, &stream); // untouched
    EXPECT_EQ(stream.AddRef(), static_cast<ULONG>(E_NOTIMPL));
    EXPECT_EQ(stream.Release(), static_cast<ULONG>(E_NOTIMPL));
    EXPECT_EQ(stream.Write(all.data(), 1, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream.Seek(0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream.SetSize(0), E_NOTIMPL);
    EXPECT_EQ(stream.CopyTo(nullptr, 0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream.Commit(0), E_NOTIMPL);
    EXPECT_EQ(stream.Revert(), E_NOTIMPL);
    EXPECT_EQ(stream.LockRegion(0, 0, 0), E_NOTIMPL);
    EXPECT_EQ(stream.UnlockRegion(0, 0, 0), E_NOTIMPL);
    EXPECT_EQ(stream.Stat(nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(stream.Clone(nullptr), E_NOTIMPL);
    EXPECT_EQ(stream.Position(), 108u);
}

namespace {

// A 16-byte key, the same as the aesKey setting used by the game window tests.
const std::string kKey = "0123456789abcdef";

// The expected plain text, worked out here with the cipher's low-level
// block function: decrypt each whole block, keep the tail, then mask.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& in) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Each whole 16-byte block is decrypted independently, AES-128 with no chaining. Bytes after
    // the last whole block are copied unchanged.
    AES_KEY key;
    AES_set_decrypt_key(reinterpret_cast<const uint8_t*>(kKey.data()), 128, &key);
    std::vector<uint8_t> out = in;
    for (size_t at = 0; at + 16 <= in.size(); at += 16)
        AES_decrypt(in.data() + at, out.data() + at, &key);
#pragma GCC diagnostic pop
    // Every whole 4-byte word is XORed with mask[(i / 4) % 4], so the mask repeats every 16 bytes.
    // For 20 bytes, the word at 16 is copied undecrypted and then masked with mask[0]. A trailing
    // 1 to 3 bytes stay unmasked.
    const uint32_t mask[4] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au};
    for (size_t i = 0; i + 4 <= out.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, out.data() + i, 4); // little-endian machine
        w ^= mask[(i / 4) % 4];
        std::memcpy(out.data() + i, &w, 4);
    }
    return out;
}

} // namespace

TEST(MovieCipher, DecipherMatchesTheBlockCipherAndTheMask) {
    // The sizes cover a block plus a whole word (20), a block plus a partial tail (18), no whole
    // block (15), exactly one block (16), and empty input (0).
    for (size_t n : {20u, 18u, 15u, 16u, 0u}) {
        std::vector<uint8_t> in(n);
        for (size_t i = 0; i < n; ++i)
            in[i] = static_cast<uint8_t>(i * 37 + 11);
        // The output gets 200 bytes of slack, which are cut off before the comparison.
        std::vector<uint8_t> out(n + 200);
        uint8_t none = 0; // an empty movie still has somewhere to point
        ASSERT_EQ(DecipherGameMovie(n ? in.data() : &none, n, kKey, out.data()),
                  static_cast<long>(n));
        out.resize(n);
        EXPECT_EQ(out, Reference(in)) << n;
    }
    // The 18-byte movie: bytes 16 and 17 are copied, and left unmasked.
    std::vector<uint8_t> in(18, 0x5A), out(18);
    DecipherGameMovie(in.data(), 18, kKey, out.data());
    EXPECT_EQ(out[16], 0x5A);
    EXPECT_EQ(out[17], 0x5A);
    // A key that is not 16 bytes, or a null input, makes the call return -1 instead of the length.
    EXPECT_EQ(DecipherGameMovie(in.data(), 18, "short", out.data()), -1);
    EXPECT_EQ(DecipherGameMovie(nullptr, 18, kKey, out.data()), -1);
}

TEST(MovieCipher, EncipherThenDecipherGivesTheMovieBack) {
    for (size_t n = 0; n <= 40; ++n) {
        // Buffers get one spare byte so that data() points somewhere even when n is 0.
        std::vector<uint8_t> movie(n + 1), sealed(n + 1), back(n + 1);
        for (size_t i = 0; i < n; ++i)
            movie[i] = static_cast<uint8_t>(i ^ 0xA5);
        ASSERT_EQ(EncipherGameMovie(movie.data(), n, kKey, sealed.data()), static_cast<long>(n));
        ASSERT_EQ(DecipherGameMovie(sealed.data(), n, kKey, back.data()), static_cast<long>(n));
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + n, movie.begin())) << n;
        // From one whole block upward, the sealed bytes must differ from the movie.
        if (n >= 16) {
            EXPECT_NE(sealed, movie) << n;
        }
    }
}
