#pragma once

// Drawing into a bitmap: what a device context is to the product's windows.
// Logical (0, 0) maps to `origin` in the target; everything is clipped to a
// rectangle of the target and, optionally, to a region. Copies follow the
// raster operations the product uses: SRCCOPY copies whole pixels, SRCINVERT
// XORs and SRCAND ANDs the colour bits. Text is drawn without smoothing, so
// every text pixel has exactly the text colour.

#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/constants.h"
#include "platform/font.h"
#include "platform/region.h"

namespace platform {

COLORREF GetSysColor(int index);

class Canvas {
public:
    // A canvas over the whole bitmap.
    explicit Canvas(Bitmap& target);
    Canvas(Bitmap& target, POINT origin, RECT clip);

    Bitmap& Target() { return *target_; }
    POINT Origin() const { return origin_; }
    // Limits drawing further; the region is in target coordinates.
    void SetClipRegion(const Region& region) { clipRegion_ = std::make_shared<Region>(region); }
    void IntersectClip(const RECT& logical);

    void FillRect(const RECT& r, COLORREF color);
    void FrameRect(const RECT& r, COLORREF color);
    void DrawEdge(RECT r, UINT edge, UINT flags);
    void DrawFocusRect(const RECT& r);

    void BitBlt(int x, int y, int w, int h, const Bitmap& src, int sx, int sy, DWORD rop);
    // Nearest-neighbour stretch of (sx, sy, sw, sh) onto (x, y, w, h).
    void StretchBlt(int x, int y, int w, int h, const Bitmap& src, int sx, int sy, int sw, int sh,
                    DWORD rop);
    // Covers the rectangle with copies of the tile from its top-left corner;
    // the last column and row are cut at the rectangle's edges.
    void TileBitmap(const Bitmap& tile, const RECT& area);
    // Blends an image with its alpha over the target (premultiplied result),
    // stretched to (x, y, w, h).
    void DrawImage(const Bitmap& src, int x, int y, int w, int h);
    // A copy of a logical rectangle of what is drawn so far.
    std::unique_ptr<Bitmap> CopyArea(const RECT& r) const;

    COLORREF SetTextColor(COLORREF c) {
        COLORREF old = textColor_;
        textColor_ = c;
        return old;
    }
    COLORREF SetBkColor(COLORREF c) {
        COLORREF old = bkColor_;
        bkColor_ = c;
        return old;
    }
    int SetBkMode(int mode) {
        int old = bkMode_;
        bkMode_ = mode;
        return old;
    }
    Font SelectFont(const Font& f) {
        Font old = font_;
        font_ = f;
        return old;
    }
    COLORREF GetTextColor() const { return textColor_; }
    const Font& GetFont() const { return font_; }

    // Text whose top-left corner is (x, y).
    void TextOut(int x, int y, const std::wstring& text);
    // Single-line text in a rectangle: DT_LEFT/CENTER/RIGHT, DT_VCENTER.
    void DrawText(const std::wstring& text, const RECT& r, UINT format);
    SIZE MeasureText(const std::wstring& text) const;

    void SetPixel(int x, int y, COLORREF c);
    COLORREF GetPixel(int x, int y) const;

private:
    // The logical rectangle mapped to the target and clipped.
    RECT ToTarget(const RECT& logical) const;
    bool Visible(int tx, int ty) const;
    void PutText(int x, int y, const std::wstring& text, SIZE size);

    Bitmap* target_;
    POINT origin_;
    RECT clip_;
    std::shared_ptr<const Region> clipRegion_;
    COLORREF textColor_ = 0;
    COLORREF bkColor_ = RGB(255, 255, 255);
    int bkMode_ = OPAQUE;
    Font font_;
};

} // namespace platform
