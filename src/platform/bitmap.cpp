/*
 * Converts between Bitmap's pixel store and PNG bytes through cairo, and makes cropped and
 * premultiplied copies. Decoding feeds the bytes to cairo through a cursor callback, then copies
 * cairo's rows into the bitmap while turning premultiplied pixels into straight alpha. Encoding
 * premultiplies a straight-alpha image first, copies its rows into a cairo surface, and collects
 * the PNG through a callback that appends to a string. The constructor keeps width and height
 * non-negative with exactly width × height pixels; Row and Pixel index that store directly, so
 * callers must stay in range.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <cairo.h>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Read state for cairo's stream callback: the whole buffer, its length, and how far decoding has
// read.
struct ReadCursor {
    const uint8_t* data;
    size_t size;
    size_t at;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
    auto* c = static_cast<ReadCursor*>(closure);
    // size - at is what is left (at never passes size), so a request past the end makes the decode
    // fail instead of reading beyond the buffer.
    if (c->size - c->at < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, c->data + c->at, length);
    c->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// Never fails; each chunk cairo produces is appended to the output string.
cairo_status_t WritePng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

// A negative width or height becomes 0, which leaves an empty bitmap with no pixels.
Bitmap::Bitmap(int width, int height, uint32_t fill)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0),
      pixels_(static_cast<size_t>(width_) * height_, fill) {}

COLORREF Bitmap::PixelColor(int x, int y) const {
    return ColorFromArgb(Pixel(x, y));
}

std::unique_ptr<Bitmap> Bitmap::FromPng(const void* bytes, size_t size) {
    // The 8-byte signature is checked before cairo sees the bytes, so data that is not a PNG is
    // refused at once.
    if (!bytes || size < sizeof kPngSignature || std::memcmp(bytes, kPngSignature, 8) != 0)
        return nullptr;
    ReadCursor cursor{static_cast<const uint8_t*>(bytes), size, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPng, &cursor);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface);
    int h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // In RGB24 images cairo leaves the top byte unused, so those pixels are forced opaque below.
    bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    auto bitmap = std::make_unique<Bitmap>(w, h);
    bitmap->hasAlpha = alpha;
    for (int y = 0; y < h; ++y) {
        // Cairo's rows lie stride bytes apart, while the bitmap packs them at width, so each row
        // is addressed separately.
        const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        uint32_t* dst = bitmap->Row(y);
        for (int x = 0; x < w; ++x) {
            uint32_t p = src[x];
            if (!alpha) {
                dst[x] = p | 0xFF000000u;
                continue;
            }
            // Cairo hands out premultiplied pixels; the image keeps straight alpha.
            uint32_t a = p >> 24;
            // A fully transparent pixel becomes 0, and a fully opaque one needs no division.
            if (a == 0 || a == 255) {
                dst[x] = a == 0 ? 0 : p;
                continue;
            }
            // Unpremultiplies with rounding as (c·255 + a/2)/a. Example: a = 128 with stored red
            // 64 gives (16320 + 64)/128 = 128. The min keeps a stored colour above a from
            // exceeding 255.
            uint32_t r = (((p >> 16) & 0xFF) * 255 + a / 2) / a;
            uint32_t g = (((p >> 8) & 0xFF) * 255 + a / 2) / a;
            uint32_t b = ((p & 0xFF) * 255 + a / 2) / a;
            dst[x] = (a << 24) | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) |
                     std::min(b, 255u);
        }
    }
    cairo_surface_destroy(surface);
    return bitmap;
}

std::unique_ptr<Bitmap> Bitmap::FromPngFile(const std::string& path) {
    // Reads the whole file in 64 KiB chunks; a missing or empty file gives null.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    std::fclose(f);
    return FromPng(bytes.data(), bytes.size());
}

std::string Bitmap::EncodePng() const {
    // Cairo writes premultiplied ARGB32; straight images are converted first.
    std::unique_ptr<Bitmap> pre = hasAlpha && !premultiplied ? Premultiplied() : nullptr;
    const Bitmap& source = pre ? *pre : *this;
    cairo_format_t format = hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    cairo_surface_t* surface = cairo_image_surface_create(format, width_, height_);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Copies width·4 bytes per row, because cairo's stride may be wider than the packed row.
    for (int y = 0; y < height_; ++y)
        std::memcpy(data + static_cast<size_t>(y) * stride, source.Row(y),
                    static_cast<size_t>(width_) * 4);
    cairo_surface_mark_dirty(surface);
    std::string out;
    // SavePng treats an empty result as failure.
    cairo_surface_write_to_png_stream(surface, WritePng, &out);
    cairo_surface_destroy(surface);
    return out;
}

bool Bitmap::SavePng(const std::string& path) const {
    std::string bytes = EncodePng();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs before the checks, so the file is closed on every path; the result is false if
    // opening, writing or closing failed, or if nothing was encoded.
    return std::fclose(f) == 0 && ok && !bytes.empty();
}

// Pixels outside the source keep the new bitmap's fill of 0, and a non-positive width or height
// gives an empty bitmap. Example: Crop(-2, 0, 4, 1) on a 3-wide image copies source columns 0–1
// into columns 2–3.
std::unique_ptr<Bitmap> Bitmap::Crop(int x, int y, int width, int height) const {
    auto out = std::make_unique<Bitmap>(width, height);
    out->hasAlpha = hasAlpha;
    out->premultiplied = premultiplied;
    for (int row = 0; row < out->Height(); ++row) {
        int sy = y + row;
        if (sy < 0 || sy >= height_)
            continue;
        for (int col = 0; col < out->Width(); ++col) {
            int sx = x + col;
            if (sx >= 0 && sx < width_)
                out->Row(row)[col] = Pixel(sx, sy);
        }
    }
    return out;
}

std::unique_ptr<Bitmap> Bitmap::Premultiplied() const {
    auto out = Clone();
    out->premultiplied = true;
    // An already premultiplied image is cloned unchanged; an image without alpha only has its
    // alpha set to 255, since multiplying by full alpha changes no colour.
    if (premultiplied)
        return out;
    if (!hasAlpha) {
        for (auto& p : out->pixels_)
            p |= 0xFF000000u;
        return out;
    }
    for (auto& p : out->pixels_) {
        uint32_t a = p >> 24;
        // Rounds c·a/255 to the nearest value. Example: a = 128 with red 255 gives (32640 +
        // 127)/255 = 128.
        uint32_t r = (((p >> 16) & 0xFF) * a + 127) / 255;
        uint32_t g = (((p >> 8) & 0xFF) * a + 127) / 255;
        uint32_t b = ((p & 0xFF) * a + 127) / 255;
        p = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return out;
}

} // namespace platform
