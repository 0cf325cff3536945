/*
 * Draws into a Bitmap's 32-bit pixel rows for window painting code, and supplies a fixed system
 * colour table. Every drawing call turns logical coordinates into target ones by adding origin_,
 * then limits pixels to clip_ and, when one is set, to clipRegion_. Rectangles, edges and copies
 * write pixels directly, while DrawImage and all text go through cairo. Text is rendered into an
 * A8 mask that is thresholded, so each drawn pixel gets exactly the text colour. DrawText
 * measures, places, then draws through a copy of the canvas whose clip is narrowed to the
 * rectangle.
 */
#include "platform/canvas.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

#include "platform/text.h"

namespace platform {

// Indices not listed fall back to black.
COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_BTNFACE:
        return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
        return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
        return RGB(109, 109, 109);
    case COLOR_BTNTEXT:
        return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT:
        return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW:
        return RGB(105, 105, 105);
    case COLOR_3DLIGHT:
        return RGB(227, 227, 227);
    case COLOR_HIGHLIGHT:
        return RGB(0, 120, 215);
    case COLOR_WINDOW:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
        return RGB(0, 0, 0);
    default:
        return RGB(0, 0, 0);
    }
}

namespace {

// Fonts are measured and drawn through cairo's simple text API.
struct TextContext {
    cairo_surface_t* surface;
    cairo_t* cr;
    // The cairo context is created on the given surface and destroyed with this object, while the
    // surface itself stays with the caller. Weights of 600 and up are bold, a zero height falls
    // back to size 12, and a negative height uses its absolute value.
    TextContext(cairo_surface_t* s, const Font& font) : surface(s), cr(cairo_create(s)) {
        std::string face = text::WideToUtf8(font.face);
        cairo_select_font_face(cr, face.c_str(), CAIRO_FONT_SLANT_NORMAL,
                               font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD
                                                  : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, std::abs(font.height) > 0 ? std::abs(font.height) : 12);
        cairo_font_options_t* options = cairo_font_options_create();
        // With antialiasing off, glyph coverage is close to all-or-nothing, which PutText's
        // threshold relies on to give single-colour text.
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
    }
    ~TextContext() { cairo_destroy(cr); }
    TextContext(const TextContext&) = delete;
    TextContext& operator=(const TextContext&) = delete;
};

} // namespace

Canvas::Canvas(Bitmap& target)
    : target_(&target), origin_{0, 0}, clip_{0, 0, target.Width(), target.Height()} {}

// The given clip is intersected with the bitmap bounds so that row and column writes stay inside
// the target.
Canvas::Canvas(Bitmap& target, POINT origin, RECT clip)
    : target_(&target), origin_(origin),
      clip_(clip.Intersect(RECT{0, 0, target.Width(), target.Height()})) {}

// The rectangle is shifted into target coordinates before narrowing clip_, so the clip can only
// shrink.
void Canvas::IntersectClip(const RECT& logical) {
    RECT r = logical;
    r.Offset(origin_.x, origin_.y);
    clip_ = clip_.Intersect(r);
}

RECT Canvas::ToTarget(const RECT& logical) const {
    RECT r = logical;
    r.Offset(origin_.x, origin_.y);
    return r.Intersect(clip_);
}

// A point must lie inside clip_ and, when a region is set, inside the region as well.
bool Canvas::Visible(int tx, int ty) const {
    if (!clip_.Contains(POINT{tx, ty}))
        return false;
    return !clipRegion_ || clipRegion_->Contains(POINT{tx, ty});
}

void Canvas::SetPixel(int x, int y, COLORREF c) {
    int tx = x + origin_.x, ty = y + origin_.y;
    if (Visible(tx, ty))
        target_->SetPixel(tx, ty, ArgbFromColor(c));
}

// Reads check only the bitmap bounds and ignore clip_ and the region; outside the bounds the
// result is 0xFFFFFFFF.
COLORREF Canvas::GetPixel(int x, int y) const {
    int tx = x + origin_.x, ty = y + origin_.y;
    if (tx < 0 || ty < 0 || tx >= target_->Width() || ty >= target_->Height())
        return 0xFFFFFFFF;
    return target_->PixelColor(tx, ty);
}

// ToTarget has already clipped t to clip_, so only the region is checked per pixel.
void Canvas::FillRect(const RECT& r, COLORREF color) {
    RECT t = ToTarget(r);
    uint32_t argb = ArgbFromColor(color);
    for (int y = t.top; y < t.bottom; ++y) {
        uint32_t* row = target_->Row(y);
        for (int x = t.left; x < t.right; ++x)
            if (!clipRegion_ || clipRegion_->Contains(POINT{x, y}))
                row[x] = argb;
    }
}

// Draws four one-pixel strips just inside r; an empty r draws nothing.
void Canvas::FrameRect(const RECT& r, COLORREF color) {
    if (r.IsEmpty())
        return;
    FillRect(RECT{r.left, r.top, r.right, r.top + 1}, color);
    FillRect(RECT{r.left, r.bottom - 1, r.right, r.bottom}, color);
    FillRect(RECT{r.left, r.top, r.left + 1, r.bottom}, color);
    FillRect(RECT{r.right - 1, r.top, r.right, r.bottom}, color);
}

void Canvas::DrawEdge(RECT r, UINT edge, UINT flags) {
    // Outer then inner ring: light colours on the lit sides (top, left).
    struct Ring {
        UINT raised, sunken;
        int lit, shadow; // colours for a raised ring
        int sunkLit, sunkShadow;
    } rings[2] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW,
         COLOR_BTNHIGHLIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW,
         COLOR_3DLIGHT},
    };
    // Each ring drawn shrinks r by one pixel, and a ring whose bits are absent from edge is
    // skipped without shrinking. E.g. EDGE_SUNKEN on (0,0,10,10) draws the outer ring at the
    // border with COLOR_BTNSHADOW on top and left and COLOR_BTNHIGHLIGHT on bottom and right, then
    // the inner ring inside (1,1,9,9).
    for (const Ring& ring : rings) {
        int lit, shadow;
        // Raised is tested first, so a ring with both of its bits set is drawn raised.
        if (edge & ring.raised) {
            lit = ring.lit;
            shadow = ring.shadow;
        } else if (edge & ring.sunken) {
            lit = ring.sunkLit;
            shadow = ring.sunkShadow;
        } else {
            continue;
        }
        // Bottom and right are drawn after top and left, so the two shared corners end up in the
        // shadow colour.
        if (flags & BF_TOP)
            FillRect(RECT{r.left, r.top, r.right, r.top + 1}, GetSysColor(lit));
        if (flags & BF_LEFT)
            FillRect(RECT{r.left, r.top, r.left + 1, r.bottom}, GetSysColor(lit));
        if (flags & BF_BOTTOM)
            FillRect(RECT{r.left, r.bottom - 1, r.right, r.bottom}, GetSysColor(shadow));
        if (flags & BF_RIGHT)
            FillRect(RECT{r.right - 1, r.top, r.right, r.bottom}, GetSysColor(shadow));
        r.Inflate(-1, -1);
    }
}

void Canvas::DrawFocusRect(const RECT& r) {
    // A dotted frame drawn by inverting every other pixel.
    auto invert = [&](int x, int y) {
        int tx = x + origin_.x, ty = y + origin_.y;
        if (Visible(tx, ty))
            target_->Row(ty)[tx] ^= 0x00FFFFFF;
    };
    // Horizontal edges invert every second pixel from r.left. The vertical pass skips the first
    // and last rows so corner pixels are not inverted twice, which would undo them. The XOR leaves
    // the alpha byte untouched.
    for (int x = r.left; x < r.right; x += 2) {
        invert(x, r.top);
        invert(x, r.bottom - 1);
    }
    for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
        invert(r.left, y);
        invert(r.right - 1, y);
    }
}

// A same-size copy: StretchBlt with equal source and destination sizes maps pixels one to one.
void Canvas::BitBlt(int x, int y, int w, int h, const Bitmap& src, int sx, int sy, DWORD rop) {
    StretchBlt(x, y, w, h, src, sx, sy, w, h, rop);
}

void Canvas::StretchBlt(int x, int y, int w, int h, const Bitmap& src, int sx, int sy, int sw,
                        int sh, DWORD rop) {
    // Non-positive sizes draw nothing.
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return;
    RECT t = ToTarget(RECT{x, y, x + w, y + h});
    for (int ty = t.top; ty < t.bottom; ++ty) {
        int dy = ty - origin_.y - y;
        // Nearest-neighbour row choice: e.g. h 20, sh 10 and dy 7 pick source row sy + 70 / 20 =
        // sy + 3. Rows and columns that fall outside the source leave the destination pixel
        // unchanged.
        int srcY = sy + static_cast<int>(static_cast<int64_t>(dy) * sh / h);
        if (srcY < 0 || srcY >= src.Height())
            continue;
        const uint32_t* srcRow = src.Row(srcY);
        uint32_t* dstRow = target_->Row(ty);
        for (int tx = t.left; tx < t.right; ++tx) {
            if (clipRegion_ && !clipRegion_->Contains(POINT{tx, ty}))
                continue;
            int dx = tx - origin_.x - x;
            int srcX = sx + static_cast<int>(static_cast<int64_t>(dx) * sw / w);
            if (srcX < 0 || srcX >= src.Width())
                continue;
            uint32_t s = srcRow[srcX];
            uint32_t& d = dstRow[tx];
            // SRCINVERT and SRCAND force the alpha byte opaque. Any other code copies, keeping the
            // source alpha only when src.hasAlpha.
            switch (rop) {
            case SRCINVERT:
                d = (d ^ s) | 0xFF000000u;
                break;
            case SRCAND:
                d = (d & s) | 0xFF000000u;
                break;
            default:
                d = src.hasAlpha ? s : (s | 0xFF000000u);
                break;
            }
        }
    }
}

// Tiles start at area's top-left. The last column and row are cut by shortening w and h, e.g.
// width 25 with a 10-pixel tile copies 10, 10 and 5.
void Canvas::TileBitmap(const Bitmap& tile, const RECT& area) {
    if (tile.IsEmpty())
        return;
    for (int y = area.top; y < area.bottom; y += tile.Height())
        for (int x = area.left; x < area.right; x += tile.Width())
            BitBlt(x, y, std::min(tile.Width(), area.right - x),
                   std::min(tile.Height(), area.bottom - y), tile, 0, 0, SRCCOPY);
}

void Canvas::DrawImage(const Bitmap& src, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || src.IsEmpty())
        return;
    // cairo's ARGB32 format uses premultiplied alpha, hence the premultiplied copy. Both surfaces
    // wrap existing pixel memory starting at Row(0) with a stride of width * 4 bytes.
    std::unique_ptr<Bitmap> pre = src.Premultiplied();
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pre->Row(0)), CAIRO_FORMAT_ARGB32, pre->Width(),
        pre->Height(), pre->Width() * 4);
    cairo_surface_t* dest = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(target_->Row(0)), CAIRO_FORMAT_ARGB32, target_->Width(),
        target_->Height(), target_->Width() * 4);
    cairo_t* cr = cairo_create(dest);
    RECT t = ToTarget(RECT{x, y, x + w, y + h});
    cairo_rectangle(cr, t.left, t.top, t.Width(), t.Height());
    cairo_clip(cr);
    // Translating then scaling puts source (0,0) at the target position and stretches by w / src
    // width and h / src height; e.g. a 16-pixel-wide image drawn at w 32 doubles each pixel, with
    // nearest filtering.
    cairo_translate(cr, x + origin_.x, y + origin_.y);
    cairo_scale(cr, static_cast<double>(w) / src.Width(), static_cast<double>(h) / src.Height());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Flushing makes cairo's writes land in the target memory before the wrapping surface is
    // destroyed.
    cairo_surface_flush(dest);
    cairo_surface_destroy(dest);
    cairo_surface_destroy(source);
    // The target is marked premultiplied because cairo wrote premultiplied pixels into it.
    target_->premultiplied = true;
}

// Only the origin is applied; clip_ and the region don't limit what is copied.
std::unique_ptr<Bitmap> Canvas::CopyArea(const RECT& r) const {
    return target_->Crop(r.left + origin_.x, r.top + origin_.y, r.Width(), r.Height());
}

SIZE Canvas::MeasureText(const std::wstring& text) const {
    // A 1x1 surface per thread exists only so cairo has a context to measure with, and it lives
    // until its thread ends.
    struct Scratch {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        ~Scratch() { cairo_surface_destroy(surface); }
    };
    thread_local Scratch scratch;
    TextContext tc(scratch.surface, font_);
    std::string utf8 = text::WideToUtf8(text);
    cairo_text_extents_t te;
    cairo_text_extents(tc.cr, utf8.c_str(), &te);
    cairo_font_extents_t fe;
    cairo_font_extents(tc.cr, &fe);
    // Width is the advance rounded up. Height is the font's ascent plus descent, so it is the same
    // for any text; e.g. ascent 9.2 and descent 2.3 give 12.
    return SIZE{static_cast<int>(std::ceil(te.x_advance)),
                static_cast<int>(std::ceil(fe.ascent + fe.descent))};
}

void Canvas::PutText(int x, int y, const std::wstring& text, SIZE size) {
    // Empty text or a zero-sized box draws nothing, not even the opaque background.
    if (text.empty() || size.cx <= 0 || size.cy <= 0)
        return;
    if (bkMode_ == OPAQUE)
        FillRect(RECT{x, y, x + size.cx, y + size.cy}, bkColor_);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, size.cx, size.cy);
    {
        TextContext tc(mask, font_);
        cairo_font_extents_t fe;
        cairo_font_extents(tc.cr, &fe);
        // The baseline is placed one ascent below the mask top so the glyphs fall inside the
        // measured box.
        cairo_move_to(tc.cr, 0, fe.ascent);
        std::string utf8 = text::WideToUtf8(text);
        cairo_show_text(tc.cr, utf8.c_str());
    }
    cairo_surface_flush(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    int stride = cairo_image_surface_get_stride(mask);
    uint32_t argb = ArgbFromColor(textColor_);
    for (int row = 0; row < size.cy; ++row)
        for (int col = 0; col < size.cx; ++col) {
            // Mask pixels with coverage below 128 are dropped; the rest get exactly textColor_.
            if (data[row * stride + col] < 128)
                continue;
            // Each kept pixel is mapped to the target and written only where clip_ and the region
            // allow.
            int tx = x + col + origin_.x, ty = y + row + origin_.y;
            if (Visible(tx, ty))
                target_->SetPixel(tx, ty, argb);
        }
    cairo_surface_destroy(mask);
}

void Canvas::TextOut(int x, int y, const std::wstring& text) {
    PutText(x, y, text, MeasureText(text));
}

// DT_CENTER is checked before DT_RIGHT, and with neither set the text starts at r.left. E.g. r 100
// wide with text 40 wide, centred, starts at left + 30; text wider than r gets a negative offset
// and is clipped on both sides.
void Canvas::DrawText(const std::wstring& text, const RECT& r, UINT format) {
    SIZE size = MeasureText(text);
    int x = r.left;
    if (format & DT_CENTER)
        x = r.left + (r.Width() - size.cx) / 2;
    else if (format & DT_RIGHT)
        x = r.right - size.cx;
    int y = r.top;
    if (format & DT_VCENTER)
        y = r.top + (r.Height() - size.cy) / 2;
    // Drawing through a copy narrows the clip to r for this call only; the copy shares
    // clipRegion_.
    Canvas clipped = *this;
    clipped.IntersectClip(r);
    clipped.PutText(x, y, text, size);
}

} // namespace platform
