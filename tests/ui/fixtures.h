#pragma once

#include <memory>

#include "platform/bitmap.h"
#include "platform/dialog.h"

namespace ui_fixtures {

inline std::unique_ptr<platform::Bitmap> Solid(int w, int h, platform::COLORREF color) {
    return std::make_unique<platform::Bitmap>(w, h, platform::ArgbFromColor(color));
}

inline platform::DialogTemplate Popup(int x, int y, int w, int h) {
    platform::DialogTemplate t;
    t.style = platform::WS_POPUP | platform::WS_VISIBLE;
    t.x = x;
    t.y = y;
    t.cx = w;
    t.cy = h;
    return t;
}

// True when some pixel of the rectangle on the composed screen has the colour.
bool AnyPixel(const platform::Bitmap& screen, platform::RECT r, platform::COLORREF color);

} // namespace ui_fixtures
