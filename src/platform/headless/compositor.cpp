/*
 * Composes a screen picture on the CPU. It starts from a background-filled bitmap and paints each
 * shown, non-minimised window in the given order, so later windows cover earlier ones. Each pixel
 * is clipped to the screen, the window's image, its region and its colour key. It is then either
 * copied opaque or blended with per-pixel or constant alpha through Over.
 */
#include "platform/headless/compositor.h"

#include <algorithm>

#include "platform/window.h"

namespace platform {
namespace {

// Source over destination; s is premultiplied with alpha a.
uint32_t Over(uint32_t s, uint32_t a, uint32_t d) {
    // Each channel is s plus d scaled by 255 - a with rounding. For example, s red 128, a 128, d
    // red 255 gives 128 + (255*127+127)/255 = 128 + 127 = 255. std::min keeps a rounded sum from
    // overflowing a byte.
    uint32_t inv = 255 - a;
    uint32_t r8 = ((s >> 16) & 0xFF) + (((d >> 16) & 0xFF) * inv + 127) / 255;
    uint32_t g8 = ((s >> 8) & 0xFF) + (((d >> 8) & 0xFF) * inv + 127) / 255;
    uint32_t b8 = (s & 0xFF) + ((d & 0xFF) * inv + 127) / 255;
    return 0xFF000000u | (std::min(r8, 255u) << 16) | (std::min(g8, 255u) << 8) |
           std::min(b8, 255u);
}

// Constant opacity over straight colour: premultiplied first.
uint32_t Premultiply(uint32_t s, uint32_t a) {
    // For example, red 200 at a = 128 gives (25600+127)/255 = 100.
    uint32_t r8 = (((s >> 16) & 0xFF) * a + 127) / 255;
    uint32_t g8 = (((s >> 8) & 0xFF) * a + 127) / 255;
    uint32_t b8 = ((s & 0xFF) * a + 127) / 255;
    return (a << 24) | (r8 << 16) | (g8 << 8) | b8;
}

void ComposeWindow(Bitmap& out, const Window& top) {
    // A layered image, when present, is used instead of the surface, and only it carries per-pixel
    // alpha.
    const Bitmap* image = top.HasLayeredImage() ? top.LayeredImage() : top.Surface();
    if (!image)
        return;
    RECT r = top.GetWindowRect();
    const Region* region = top.GetWindowRgn();
    bool keyed = top.IsColorKeyed();
    bool alpha = top.HasLayeredImage();
    uint32_t constant = top.HasConstantAlpha() ? top.ConstantAlpha() : 255;
    int screenW = out.Width(), screenH = out.Height();
    // Rows and columns are clipped to the screen and to the window rectangle. Rows or columns
    // beyond the image end the loop, so a window larger than its image shows what lies below
    // there.
    for (int y = std::max(0, r.top); y < std::min(screenH, r.bottom); ++y) {
        int ly = y - r.top;
        if (ly >= image->Height())
            break;
        uint32_t* dst = out.Row(y);
        const uint32_t* src = image->Row(ly);
        for (int x = std::max(0, r.left); x < std::min(screenW, r.right); ++x) {
            int lx = x - r.left;
            if (lx >= image->Width())
                break;
            // The region is tested in window coordinates, so its origin is the window's top-left
            // corner.
            if (region && !region->Contains(POINT{lx, ly}))
                continue;
            uint32_t s = src[lx];
            if (keyed && ColorFromArgb(s) == top.ColorKey())
                continue;
            // A layered pixel's top byte is its premultiplied alpha. Without one, constant 255
            // copies the pixel with alpha forced opaque.
            if (alpha)
                dst[x] = Over(s, s >> 24, dst[x]);
            else if (constant == 255)
                dst[x] = s | 0xFF000000u;
            else
                dst[x] = Over(Premultiply(s, constant), constant, dst[x]);
        }
    }
}

} // namespace

std::unique_ptr<Bitmap> ComposeScreen(const std::vector<Window*>& bottomToTop, SIZE screen,
                                      COLORREF background) {
    auto out = std::make_unique<Bitmap>(screen.cx, screen.cy, ArgbFromColor(background));
    for (const Window* top : bottomToTop)
        if (top->IsShown() && !top->IsIconic())
            ComposeWindow(*out, *top);
    return out;
}

} // namespace platform
