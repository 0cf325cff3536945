/*
 * Reads and writes SWF movie files. ParseSwf checks the 8-byte header, turns the body into plain
 * bytes by copying it, inflating it with zlib or decoding it with LZMA, then walks the bit-packed
 * stage rectangle, the frame rate and count, and the tag list. It keeps the first background
 * colour and the first script tag. BuildSwf works the other way, using BitWriter and the Put
 * helpers to lay out a one-frame body and then compressing it in the layout that ParseSwf reads.
 * The two decoders ask for one byte more than the declared length, so that a stream longer than
 * declared is caught.
 */
#include "platform/flash/swf_movie.h"

#include <cmath>
#include <cstring>
#include <lzma.h>
#include <zlib.h>

namespace platform {
namespace {

// Tag codes as they appear in the upper ten bits of each tag header.
constexpr int kTagEnd = 0, kTagShowFrame = 1, kTagSetBackgroundColor = 9, kTagDefineBinaryData = 87;

// Little-endian 32-bit read; the caller must have checked that four bytes are there.
uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Inflates a whole zlib stream that must yield exactly `want` bytes: fewer,
// more, or a damaged or unfinished stream is refused.
bool Inflate(const uint8_t* in, size_t size, std::vector<uint8_t>* out, size_t want) {
    // One spare byte: a stream that inflates past `want` fills it and is refused, because produced
    // becomes want + 1.
    out->resize(want + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(want + 1);
    // A single Z_FINISH call with the whole input and a buffer large enough for the full result;
    // anything short of Z_STREAM_END means the stream is cut or damaged.
    int rc = inflate(&z, Z_FINISH);
    size_t produced = want + 1 - z.avail_out;
    inflateEnd(&z);
    out->resize(want);
    return produced == want && rc == Z_STREAM_END;
}

// Decodes raw LZMA1 data with its 5 property bytes into exactly `want`
// bytes. The end-of-stream marker may or may not be there.
bool DecodeLzma(const uint8_t* props, const uint8_t* in, size_t size, std::vector<uint8_t>* out,
                size_t want) {
    // The .lzma header: the properties and an unknown uncompressed size.
    std::vector<uint8_t> alone(13 + size);
    // The .lzma header is 13 bytes: the 5 property bytes, then an 8-byte size where all 0xFF means
    // the size is unknown.
    std::memcpy(alone.data(), props, 5);
    std::memset(alone.data() + 5, 0xFF, 8);
    if (size)
        std::memcpy(alone.data() + 13, in, size);
    lzma_stream s = LZMA_STREAM_INIT;
    // UINT64_MAX puts no limit on the decoder's memory.
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK)
        return false;
    // As in Inflate, the extra byte makes output longer than declared show up as produced == want
    // + 1.
    out->resize(want + 1);
    s.next_in = alone.data();
    s.avail_in = alone.size();
    s.next_out = out->data();
    s.avail_out = want + 1;
    lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    size_t produced = want + 1 - s.avail_out;
    lzma_end(&s);
    out->resize(want);
    if (produced != want)
        return false;
    // Full: the stream ended there, or it lacks the marker and is cut there.
    return rc == LZMA_STREAM_END || rc == LZMA_OK || rc == LZMA_BUF_ERROR;
}

// Reads bits most significant first across bytes. Once it runs past the end, ok_ stays false and
// every later read returns 0, so the caller checks ok() once after all its reads.
class BitReader {
public:
    BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    uint32_t Bits(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            if (bit_ / 8 >= n_) {
                ok_ = false;
                return 0;
            }
            v = (v << 1) | ((p_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
            ++bit_;
        }
        return v;
    }
    int32_t Signed(int count) {
        uint32_t v = Bits(count);
        // Sign extension from the top read bit. For example, 5 bits 11110 (30) have bit 4 set, so
        // the bits above are filled and the result is -2.
        if (count > 0 && count < 32 && (v >> (count - 1)) & 1)
            v |= ~0u << count;
        return static_cast<int32_t>(v);
    }
    // Rounds up, so a partly used last byte counts: the rectangle is padded to a byte boundary.
    size_t BytesUsed() const { return (bit_ + 7) / 8; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t bit_ = 0;
    bool ok_ = true;
};

// Stores the reason only when the caller asked for one; always false, so callers can return it
// directly.
bool Fail(std::string* why, const std::string& reason) {
    if (why)
        *why = reason;
    return false;
}

} // namespace

// *movie is written only on success, so on failure the caller's movie is left as it was.
bool ParseSwf(const uint8_t* data, size_t size, SwfMovie* movie, std::string* why) {
    if (!data || size < 8)
        return Fail(why, "too short for a SWF header");
    char c = static_cast<char>(data[0]);
    if ((c != 'F' && c != 'C' && c != 'Z') || data[1] != 'W' || data[2] != 'S')
        return Fail(why, "no SWF signature");
    SwfMovie m;
    m.compression = c;
    m.version = data[3];
    m.fileLength = U32(data + 4);
    // The body must hold at least the smallest rectangle and the frame rate and count.
    if (m.fileLength < 8 + 5)
        return Fail(why, "declared length too small");
    if (m.fileLength > kMaxMovieBytes)
        return Fail(why, "declared length too large");
    std::vector<uint8_t> body; // everything after the first 8 bytes
    size_t bodySize = m.fileLength - 8;
    if (c == 'F') {
        if (size != m.fileLength)
            return Fail(why, "declared length " + std::to_string(m.fileLength) +
                                 " does not match the file's " + std::to_string(size));
        body.assign(data + 8, data + size);
    } else if (c == 'C') {
        // The zlib stream starts right after the 8-byte header and must inflate to fileLength - 8
        // bytes.
        if (!Inflate(data + 8, size - 8, &body, bodySize))
            return Fail(why, "the zlib body is damaged or does not match the declared length");
    } else {
        if (size < 17)
            return Fail(why, "too short for an LZMA header");
        // ZWS layout: bytes 8..11 hold the packed length, 12..16 the LZMA properties and the data
        // starts at 17. The earlier size < 17 check keeps size - 17 from wrapping.
        uint32_t packed = U32(data + 8);
        if (packed > size - 17)
            return Fail(why, "the LZMA body is cut short");
        if (!DecodeLzma(data + 12, data + 17, packed, &body, bodySize))
            return Fail(why, "the LZMA body is damaged or does not match the declared length");
    }

    BitReader bits(body.data(), body.size());
    // The first 5 bits give the width of each of the four signed coordinates.
    int nbits = static_cast<int>(bits.Bits(5));
    int32_t xmin = bits.Signed(nbits), xmax = bits.Signed(nbits);
    int32_t ymin = bits.Signed(nbits), ymax = bits.Signed(nbits);
    size_t at = bits.BytesUsed();
    // Four more bytes must follow the rectangle for the frame rate and frame count.
    if (!bits.ok() || at + 4 > body.size())
        return Fail(why, "the stage rectangle is cut short");
    if (xmax < xmin || ymax < ymin)
        return Fail(why, "the stage rectangle is inverted");
    // Twips to pixels, subtracted in 64 bits so extreme coordinates cannot overflow; the division
    // truncates, so 11019 twips gives 550 px.
    m.width = static_cast<int>((static_cast<int64_t>(xmax) - xmin) / 20);
    m.height = static_cast<int>((static_cast<int64_t>(ymax) - ymin) / 20);
    // 8.8 fixed point, fraction byte first. Bytes F8 1D give 29 + 248/256 = 29.97 fps.
    m.frameRate = body[at + 1] + body[at] / 256.0;
    m.frameCount = static_cast<uint16_t>(body[at + 2] | (body[at + 3] << 8));
    at += 4;

    bool ended = false;
    // A body that ends without an End tag is still accepted.
    while (at < body.size() && !ended) {
        if (at + 2 > body.size())
            return Fail(why, "a tag header is cut short");
        uint16_t head = static_cast<uint16_t>(body[at] | (body[at + 1] << 8));
        at += 2;
        int code = head >> 6;
        // For example, 0x0243 is code 9 (SetBackgroundColor) with a 3-byte payload. A short length
        // of 0x3F means a 32-bit length follows.
        size_t length = head & 0x3F;
        if (length == 0x3F) {
            if (at + 4 > body.size())
                return Fail(why, "a long tag header is cut short");
            length = U32(body.data() + at);
            at += 4;
        }
        // at never exceeds body.size() here, so the subtraction cannot wrap.
        if (length > body.size() - at)
            return Fail(why, "tag " + std::to_string(code) + " runs past the end");
        const uint8_t* tag = body.data() + at;
        switch (code) {
        case kTagEnd:
            ended = true;
            break;
        case kTagSetBackgroundColor:
            // Only the first usable background tag counts.
            if (length >= 3 && !m.hasBackground) {
                m.hasBackground = true;
                m.background = RGB(tag[0], tag[1], tag[2]);
            }
            break;
        case kTagDefineBinaryData: {
            const size_t skip = 6; // character id, reserved word
            // A tag shorter than the 6 skipped bytes gives an empty text rather than reading past
            // it.
            std::string text(reinterpret_cast<const char*>(tag) + std::min(length, skip),
                             length - std::min(length, skip));
            if (!m.hasScript &&
                text.compare(0, sizeof kMovieScriptMagic - 1, kMovieScriptMagic) == 0) {
                m.hasScript = true;
                m.script = std::move(text);
            }
            break;
        }
        default:
            break;
        }
        at += length;
    }
    *movie = std::move(m);
    return true;
}

namespace {

// Writes bits most significant first and starts a zeroed byte at each byte boundary, so unused
// trailing bits stay zero.
class BitWriter {
public:
    void Bits(uint32_t v, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bit_ % 8 == 0)
                out_.push_back(0);
            if ((v >> i) & 1)
                out_.back() |= static_cast<uint8_t>(0x80 >> (bit_ % 8));
            ++bit_;
        }
    }
    std::vector<uint8_t> Take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
    size_t bit_ = 0;
};

// Little-endian writes, the byte order ParseSwf reads.
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

void PutTag(std::vector<uint8_t>& out, int code, const std::vector<uint8_t>& data) {
    // A length of exactly 63 must take the long form, because 0x3F in the short field means a
    // 32-bit length follows.
    if (data.size() < 0x3F) {
        PutU16(out, static_cast<uint32_t>(code << 6) | static_cast<uint32_t>(data.size()));
    } else {
        PutU16(out, static_cast<uint32_t>(code << 6) | 0x3F);
        PutU32(out, static_cast<uint32_t>(data.size()));
    }
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

std::vector<uint8_t> BuildSwf(const SwfBuildOptions& o) {
    // The stage rectangle in twips, each value in 16 signed bits (819 px is
    // the most 15 bits hold, so 17 bits give room up to 3276 px).
    const int nbits = 17;
    BitWriter rect;
    // The 5-bit width field, then xmin, xmax, ymin and ymax: 5 + 4 × 17 = 73 bits, padded to 10
    // bytes.
    rect.Bits(nbits, 5);
    rect.Bits(0, nbits);
    rect.Bits(static_cast<uint32_t>(o.width * 20), nbits);
    rect.Bits(0, nbits);
    rect.Bits(static_cast<uint32_t>(o.height * 20), nbits);
    std::vector<uint8_t> body = rect.Take();
    // 8.8 fixed point: 24 fps becomes 6144, written as bytes 00 18.
    int rate = static_cast<int>(std::lround(o.frameRate * 256));
    PutU16(body, static_cast<uint32_t>(rate));
    PutU16(body, 1); // one frame
    PutTag(body, kTagSetBackgroundColor,
           {static_cast<uint8_t>(GetRValue(o.background)),
            static_cast<uint8_t>(GetGValue(o.background)),
            static_cast<uint8_t>(GetBValue(o.background))});
    if (!o.script.empty()) {
        std::vector<uint8_t> data;
        // The 2-byte id and 4-byte reserved field make up the 6 bytes that ParseSwf skips before
        // the script.
        PutU16(data, 1); // character id
        PutU32(data, 0); // reserved
        data.insert(data.end(), o.script.begin(), o.script.end());
        PutTag(body, kTagDefineBinaryData, data);
    }
    PutTag(body, kTagShowFrame, {});
    PutTag(body, kTagEnd, {});

    std::vector<uint8_t> out = {static_cast<uint8_t>(o.compression), 'W', 'S', o.version};
    // The header length is always that of the uncompressed file, which ParseSwf compares against
    // the decoded body.
    PutU32(out, static_cast<uint32_t>(body.size() + 8));
    if (o.compression == 'C') {
        uLongf packed = compressBound(body.size());
        std::vector<uint8_t> z(packed);
        compress2(z.data(), &packed, body.data(), body.size(), Z_BEST_COMPRESSION);
        out.insert(out.end(), z.begin(), z.begin() + static_cast<long>(packed));
    } else if (o.compression == 'Z') {
        lzma_options_lzma lzmaOptions;
        lzma_lzma_preset(&lzmaOptions, 6);
        lzma_stream s = LZMA_STREAM_INIT;
        // Half again the body plus 1 KB of room; if the encoder needs more, rc is not
        // LZMA_STREAM_END and the build returns empty.
        std::vector<uint8_t> packed(body.size() + body.size() / 2 + 1024);
        if (lzma_alone_encoder(&s, &lzmaOptions) != LZMA_OK)
            return {};
        s.next_in = body.data();
        s.avail_in = body.size();
        s.next_out = packed.data();
        s.avail_out = packed.size();
        lzma_ret rc = lzma_code(&s, LZMA_FINISH);
        size_t produced = packed.size() - s.avail_out;
        lzma_end(&s);
        if (rc != LZMA_STREAM_END || produced < 13)
            return {};
        // The .lzma header is 5 property bytes and 8 size bytes; SWF keeps the properties.
        PutU32(out, static_cast<uint32_t>(produced - 13));
        out.insert(out.end(), packed.begin(), packed.begin() + 5);
        out.insert(out.end(), packed.begin() + 13, packed.begin() + static_cast<long>(produced));
    } else {
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

} // namespace platform
