#pragma once

// An image for the product: what GDI bitmaps, DIB sections and GDI+ bitmaps
// are on the system the launcher was designed for. 32-bit pixels 0xAARRGGBB,
// rows top to bottom. `hasAlpha` says whether the alpha bytes mean anything;
// `premultiplied` whether the colour is already multiplied by it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int width, int height, uint32_t fill = 0);

    // Decodes PNG bytes. Images with an alpha channel keep straight alpha;
    // others are opaque. Null on bytes that are not a PNG.
    static std::unique_ptr<Bitmap> FromPng(const void* bytes, size_t size);
    static std::unique_ptr<Bitmap> FromPngFile(const std::string& path);
    bool SavePng(const std::string& path) const;
    std::string EncodePng() const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }
    uint32_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
    const uint32_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
    uint32_t Pixel(int x, int y) const { return Row(y)[x]; }
    void SetPixel(int x, int y, uint32_t argb) { Row(y)[x] = argb; }
    // The pixel's colour as 0x00BBGGRR (alpha ignored).
    COLORREF PixelColor(int x, int y) const;
    std::vector<uint32_t>& Pixels() { return pixels_; }

    // A copy of a rectangle (parts outside the image are transparent black).
    std::unique_ptr<Bitmap> Crop(int x, int y, int width, int height) const;
    std::unique_ptr<Bitmap> Clone() const { return std::make_unique<Bitmap>(*this); }
    // A premultiplied copy (for pushing to a per-pixel-alpha window).
    std::unique_ptr<Bitmap> Premultiplied() const;

    bool hasAlpha = false;
    bool premultiplied = false;

private:
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
};

constexpr uint32_t ArgbFromColor(COLORREF c, uint8_t alpha = 0xFF) {
    return (static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(GetRValue(c)) << 16) |
           (static_cast<uint32_t>(GetGValue(c)) << 8) | static_cast<uint32_t>(GetBValue(c));
}
constexpr COLORREF ColorFromArgb(uint32_t p) {
    return RGB(static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
               static_cast<int>(p & 0xFF));
}

} // namespace platform
